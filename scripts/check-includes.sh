#!/usr/bin/env bash
# A header of this tree is included by its path in the tree (docs/engine.md,
# "Includes"): "engine/framing.h", never "framing.h", "soup/x.h" or "../x.h".
# The compiler finds those from the including file's own folder, so the
# build alone does not refuse them. Exit 0 when clean, 1 with the lines listed,
# and 1 when no source file is found: a check of nothing is no check.
# Needs no git: the sources are found in the tree, without the build folders
# (/build*/, as in .gitignore) and .git.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -d '' files < <(find . -mindepth 1 \( -path './build*' -type d -o -name .git \) -prune -o \
  -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' -o -name '*.def' \) -printf '%P\0' | LC_ALL=C sort -z)
wait $! || { echo "check-includes: the search for source files failed"; exit 1; }
if [ "${#files[@]}" -eq 0 ]; then
  echo "check-includes: no source files found in $(pwd)"; exit 1
fi

hits=$(grep -nHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' -- "${files[@]}") ||
  [ $? -eq 1 ] || { echo "check-includes: the sources could not be read"; exit 1; }
bad=0
[ -n "$hits" ] || exit 0
while IFS=: read -r file line path; do
  if [[ ! -f $path || $path == *..* ]]; then
    echo "$file:$line: \"$path\" is not a path in the tree"
    bad=1
  fi
done < <(sed -E 's/^([^:]*):([0-9]+):[^"]*"([^"]*)".*/\1:\2:\3/' <<<"$hits")
exit $bad
