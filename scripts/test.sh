#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the normal
# build, the tests against real servers, the sanitizer build without Qt, the
# thread sanitizer build of the engine and the run control's core, and a
# bounded fuzz run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/install-deps.sh --tests
# Every step fails when it finds nothing to check: ctest with no test of its
# label or name, the source checks with no source file, the fuzz run with
# no target.

echo "== build of the README's first command, and its install"
# The install rules must name nothing that build leaves out: the install test
# runs on what it built before anything else is.
bash scripts/build.sh
ctest --test-dir build --output-on-failure --no-tests=error --timeout 300 -L install

echo "== build"
cmake --build build -j"$jobs"
cmake --build build -j"$jobs" --target bench
bash scripts/check-text-ids.sh
bash scripts/check-includes.sh

echo "== tests"
ctest --test-dir build --output-on-failure --no-tests=error -j"$jobs" --timeout 600 -LE 'peers|install'

echo "== tests against real servers (Dovecot, aiosmtpd, Postfix, INN; needs root)"
# Each test runs its servers in its own network namespace, so they can run in
# parallel; with CI set a missing server or missing rights fail them.
ctest --test-dir build --output-on-failure --no-tests=error -j"$jobs" --timeout 300 -L peers

echo "== sanitizer build (no Qt)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON -DQV_WITH_QT=OFF >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure --no-tests=error -j"$jobs" --timeout 900 -L unit

echo "== thread sanitizer build (engine, run control core)"
# Without Qt: an uninstrumented Qt library gives false reports. A report
# fails its test (TSan's exit code).
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_TSAN=ON -DQV_WITH_QT=OFF >/dev/null
cmake --build build-tsan -j"$jobs"
TSAN_OPTIONS="second_deadlock_stack=1" \
  ctest --test-dir build-tsan --output-on-failure --no-tests=error -j"$jobs" --timeout 900 -L unit -R '^(engine|app_runcore|TCPIPDll)\.'

echo "== fuzz (bounded)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_FUZZ=ON -DQV_WITH_QT=OFF >/dev/null
cmake --build build-fuzz -j"$jobs"
bash scripts/fuzz.sh build-fuzz "${QV_FUZZ_SECONDS:-30}"
