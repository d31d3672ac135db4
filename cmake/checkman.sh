#!/bin/sh
# Formats each manual page as man would show it; any warning of man or groff
# fails the check.
command -v man >/dev/null 2>&1 || { echo "man is not installed (scripts/install-deps.sh)"; exit 77; }
rc=0
for page in "$@"; do
  out=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings=w -l "$page" 2>&1 >/dev/null)
  if [ -n "$out" ]; then
    echo "$page:"
    echo "$out"
    rc=1
  fi
  out=$(groff -ww -z -man -t "$page" 2>&1)
  if [ -n "$out" ]; then
    echo "$page (groff):"
    echo "$out"
    rc=1
  fi
done
exit $rc
