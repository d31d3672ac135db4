#!/usr/bin/env bash
# Configures the build folder and builds what the install rules take (the
# programs, the libraries with the TCP/IP library, the catalogues): the build
# of the README's first command, and the first step of the test run.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target installed-set
