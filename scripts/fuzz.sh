#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build: first its regression inputs (each
# once crashed it), then a bounded run from a copy of its seed corpus.
set -euo pipefail
build=${1:-build-fuzz}
seconds=${2:-30}
list="$build/fuzz-targets.txt"
# A fuzz build without targets (no clang, the wrong folder) fuzzes nothing.
[ -s "$list" ] || { echo "fuzz: no targets in $list"; exit 1; }
status=0
while read -r name dir; do
  bin="$build/fuzz/$name"
  reg="$dir/regressions/$name"
  if [ -d "$reg" ] && [ -n "$(ls -A "$reg")" ]; then
    "$bin" -runs=0 "$reg"/* >/dev/null 2>&1 || { echo "fuzz: $name fails a regression input"; "$bin" -runs=0 "$reg"/* 2>&1 | tail -30; status=1; }
  fi
  work=$(mktemp -d)
  [ -d "$dir/corpus/$name" ] && cp -r "$dir/corpus/$name/." "$work/"
  art=$(mktemp -d)
  if "$bin" -max_total_time="$seconds" -rss_limit_mb=2048 -artifact_prefix="$art/" "$work" >"$art/log" 2>&1; then
    echo "fuzz: $name ok"
    rm -rf "$art"
  else
    echo "fuzz: $name found a failure; inputs kept in $art"; tail -40 "$art/log"; status=1
  fi
  rm -rf "$work"
done < "$list"
exit $status
