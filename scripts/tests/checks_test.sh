#!/usr/bin/env bash
# No check passes on nothing. On a copy of the tree with no git on PATH,
# check-includes.sh checks every source file (a bad include planted in each
# is reported, file by file, as the sources git knows of); check-includes.sh
# and check-text-ids.sh fail on a tree without sources, fuzz.sh on a build
# without fuzz targets.
#   checks_test.sh SOURCE-FOLDER
set -euo pipefail
src=$(cd "$1" && pwd -P)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
fail() { echo "FAILED: $*" >&2; failed=1; }

# git as a missing command answers.
mkdir "$tmp/bin"
printf '#!/bin/sh\necho "git: command not found" >&2\nexit 127\n' >"$tmp/bin/git"
chmod +x "$tmp/bin/git"
nogit() { env PATH="$tmp/bin:/usr/bin:/bin" "$@"; }

# The sources as git lists them (tracked, and new files not ignored); without
# git or outside a checkout, as find lists them.
if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -C "$src" ls-files --cached --others --exclude-standard -- '*.c' '*.cpp' '*.h' '*.def' |
    while IFS= read -r f; do [ -f "$src/$f" ] && echo "$f"; done | LC_ALL=C sort -u >"$tmp/expected"
else
  (cd "$src" && find . \( -path './build*' -type d -o -name .git \) -prune -o -type f \
     \( -name '*.c' -o -name '*.cpp' -o -name '*.h' -o -name '*.def' \) -printf '%P\n') | LC_ALL=C sort >"$tmp/expected"
fi
[ -s "$tmp/expected" ] || { echo "FAILED: no sources in $src"; exit 1; }

mkdir "$tmp/copy"
for e in "$src"/* "$src"/.[!.]*; do
  case ${e##*/} in build*|.git|'.[!.]*') continue ;; esac
  cp -a "$e" "$tmp/copy/"
done
while IFS= read -r f; do printf '\n#include "no/such/header.h"\n' >>"$tmp/copy/$f"; done <"$tmp/expected"
rc=0
nogit bash "$tmp/copy/scripts/check-includes.sh" >"$tmp/out" 2>&1 || rc=$?
[ "$rc" -eq 1 ] || fail "check-includes.sh without git ended with $rc on planted includes"
{ grep -F '"no/such/header.h" is not a path in the tree' "$tmp/out" || true; } |
  sed 's/:[0-9]*: .*//' | LC_ALL=C sort -u >"$tmp/found"
if ! cmp -s "$tmp/expected" "$tmp/found"; then
  fail "check-includes.sh without git did not check the sources git knows of: $(diff "$tmp/expected" "$tmp/found" | head -5)"
fi

# A tree without sources (check-text-ids.sh: only its registry): nothing to
# check is a failure.
empty=$tmp/empty
mkdir -p "$empty/core" "$empty/engine" "$empty/app" "$empty/TCPIPDll" "$empty/platform"
cp -a "$src/scripts" "$empty/"
for check in check-includes.sh check-text-ids.sh; do
  [ "$check" = check-includes.sh ] || cp "$src/core/textids.def" "$empty/core/"
  rc=0
  nogit bash "$empty/scripts/$check" >"$tmp/out" 2>&1 || rc=$?
  [ "$rc" -ne 0 ] && grep -q "no source files" "$tmp/out" ||
    fail "$check on a tree without sources ended with $rc: $(cat "$tmp/out")"
done
mkdir "$tmp/nofuzz"
: >"$tmp/nofuzz/fuzz-targets.txt"
rc=0
bash "$src/scripts/fuzz.sh" "$tmp/nofuzz" 1 >"$tmp/out" 2>&1 || rc=$?
[ "$rc" -ne 0 ] || fail "fuzz.sh on a build without targets ended with 0: $(cat "$tmp/out")"

exit $failed
