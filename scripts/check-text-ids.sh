#!/usr/bin/env bash
# Texts are named through the registry (core/textids.def); a numeric text id
# written anywhere else in the code is an error.
set -euo pipefail
cd "$(dirname "$0")/.."
hits=$(grep -rnE '(resString|putsLog|printfLog|formatText)\s*\(\s*[0-9]|(resString|putsLog|printfLog|formatText)\s*\([^)]*,\s*[0-9]{4}\b' \
  --include='*.cpp' --include='*.h' core app TCPIPDll platform 2>/dev/null | grep -v '/tests/' || true)
if [ -n "$hits" ]; then
  echo "numeric text ids outside the registry:"; echo "$hits"; exit 1
fi
