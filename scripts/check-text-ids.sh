#!/usr/bin/env bash
# Texts are named through the registry (core/textids.def): a text number
# written anywhere else in the code is an error. Two checks on the code of
# core/, engine/, app/, TCPIPDll/ and platform/ (tests excluded, since they build
# their own ids), with comments and string literals left out:
#  1. every number the registry names, as a whole word;
#  2. any number where an id goes: resString(N), putsLog(N, ...),
#     printfLog(level, N, ...), formatText(N, ...), TextId{N, ...},
#     IResourceId(N).
# Exit 0 when clean, 1 with the offending lines listed.
set -euo pipefail
cd "$(dirname "$0")/.."

registry=core/textids.def
numbers=$(grep -oE '^[[:space:]]*QV_TEXT\([[:space:]]*[A-Za-z_][A-Za-z0-9_]*[[:space:]]*,[[:space:]]*[0-9]+' "$registry" |
          grep -oE '[0-9]+$' | sort -u | paste -sd' ' -)
if [ -z "$numbers" ]; then
  echo "check-text-ids: no entries found in $registry"; exit 1
fi

mapfile -d '' files < <(find core engine app TCPIPDll platform \
  \( -name tests -o -name fuzz -o -name bench \) -prune -o \
  -type f \( -name '*.cpp' -o -name '*.cc' -o -name '*.h' -o -name '*.hpp' -o -name '*.def' -o -name '*.inc' \) \
  ! -path "$registry" -print0)
wait $! || { echo "check-text-ids: the search for source files failed"; exit 1; }
# A check of nothing is no check.
if [ "${#files[@]}" -eq 0 ]; then
  echo "check-text-ids: no source files found in $(pwd)"; exit 1
fi

QV_NUMBERS="$numbers" perl -e '
  use strict; use warnings;
  my %reg = map { $_ => 1 } split / /, $ENV{QV_NUMBERS};
  my $calls = qr/\b(?:resString|putsLog|formatText|IResourceId)\s*\(\s*(\d+)\b|\bprintfLog\s*\(\s*[^(),]*,\s*(\d+)\b|\bTextId\s*\{\s*(\d+)/;
  my $bad = 0;
  for my $file (@ARGV) {
    open(my $fh, "<", $file) or next;
    local $/; my $src = <$fh>; close $fh;
    # Blank out comments and literals but keep the line breaks, so line
    # numbers stay right.
    $src =~ s{ (/\*.*?\*/) | (//[^\n]*) | ("(?:\\.|[^"\\\n])*") | (\x27(?:\\.|[^\x27\\\n])*\x27) }
             { my $m = $&; $m =~ s/[^\n]/ /g; $m }gsex;
    my @lines = split /\n/, $src, -1;
    for my $i (0 .. $#lines) {
      my $l = $lines[$i];
      my @hits;
      push @hits, "text id $+" if $l =~ $calls;
      while ($l =~ /(?<![\w.])(\d{3,5})(?![\w.])/g) { push @hits, "registered text number $1" if $reg{$1}; }
      next unless @hits;
      print "$file:", $i + 1, ": ", join(", ", @hits), "\n";
      $bad = 1;
    }
  }
  exit $bad;
' "${files[@]}" > /tmp/check-text-ids.$$ || {
  echo "numeric text ids outside the registry (use txt::<name>, see core/textids.def):"
  cat /tmp/check-text-ids.$$; rm -f /tmp/check-text-ids.$$; exit 1; }
rm -f /tmp/check-text-ids.$$
