#!/usr/bin/env bash
# A header of this tree is included by its path in the tree (docs/engine.md,
# "Includes"): "engine/framing.h", never "framing.h", "soup/x.h" or "../x.h".
# The compiler finds those from the including file's own folder, so the
# build alone does not refuse them. Exit 0 when clean, 1 with the lines listed.
set -euo pipefail
cd "$(dirname "$0")/.."

bad=0
while IFS=: read -r file line path; do
  if [[ ! -f $path || $path == *..* ]]; then
    echo "$file:$line: \"$path\" is not a path in the tree"
    bad=1
  fi
done < <(git grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' -- '*.c' '*.cpp' '*.h' '*.def' |
         sed -E 's/^([^:]*):([0-9]+):[^"]*"([^"]*)".*/\1:\2:\3/')
exit $bad
