#!/usr/bin/env bash
# One SOUP cycle, for cron or a systemd timer, run in the folder of the SOUP
# packets:
#
#   soup-cycle.sh [-I profile]
#
#  1. quorvane OUT: sends what the user wrote; with SOUP it adds the replies
#     to REPLIES, MAIL.MSG and NEWS.MSG, which the packer sends and removes.
#     This script never touches those three.
#  2. quorvane -S IN: fetches the packet lying here (SOUP for this run,
#     whatever the profile says, so that both mail and news are read from it).
#  3. Removes the packet that fetch imported: AREAS and the message files it
#     names, found as the program finds them (the name itself, else the first
#     in byte order that matches in any letter case). The program leaves a
#     packet where it is, so without this every run stores it again.
#
# The packet goes only when the fetch did its import:
#  - its exit code has none of the bits 0x01 to 0x08: 0x04 and 0x08 are the
#    import errors (a rejected AREAS line, a store that failed); with SOUP,
#    0x01 and 0x02 come only from a start that did not run (exit code 1) or a
#    run ended by a signal: the shell shows 128 + its number, which it cannot
#    tell from the bit 0x80, and for every signal from 1 to 31 but the unused
#    16 that number sets one of the bits 0x01 to 0x08;
#  - an exit code of 0 comes with nothing on standard error: a run that did
#    not happen (the window program is open, no profile or no area) ends
#    with 0 and says so there;
#  - only the files that were there before the fetch began, each still the
#    same file (device, inode, size, change times): a packet that arrives
#    during the run stays for the next one. When AREAS itself changed, it is
#    not known which AREAS the fetch read, and everything stays.
# Sending and fetching are two runs, as OUT IN runs them in this order: in one
# run a failed send (an area that cannot be opened) stops the run before the
# fetch, and its exit code would show no import error.
#
# A news area that the profile does not fetch loses its file with the packet.
# Standard output and standard error are the program's; the exit code is
# both runs' codes together (bitwise or).
set -u
shopt -s nullglob dotglob   # a folder's every name, or none

usage() {
  echo "Usage: soup-cycle.sh [-I profile]   (in the folder of the SOUP packets)" >&2
  exit 1
}
profile=()
case $# in
  0) ;;
  2) case $1 in -I|-i|/I|/i) profile=("$1" "$2") ;; *) usage ;; esac ;;
  *) usage ;;
esac

# The file the program opens for a name, in found; 1 when there is none.
find_no_case() {
  local LC_ALL=C want=$1 n
  found=
  if [ -f "$want" ]; then found=$want; return 0; fi
  for n in *; do
    if [ "${n^^}" = "${want^^}" ] && [ -f "$n" ]; then found=$n; return 0; fi
  done
  return 1
}

# Device, inode, size, modification and change time.
identity() { stat -L -c '%d:%i:%s:%.9Y:%.9Z' -- "$1" 2>/dev/null; }

here=$(pwd)
# A file the program cannot open it passes over without a word: such a file
# is not imported, so it stays.
unreadable() { echo "soup-cycle: $here/$1 cannot be read; it stays" >&2; }

# What is here before the fetch: AREAS (in areas) and the file of each area
# it names (in files), with their identities (in before). A later line for
# the same area replaces an earlier one, as in the import; a line the import
# rejects makes the fetch fail, and then nothing goes anyway. Bytes and ASCII
# letter case, as the program compares names.
areas=
declare -A before=()
declare -a files=()
note_packet() {
  local LC_ALL=C line last prefix rest name encoding
  local -A prefix_of=()
  find_no_case AREAS || return 0
  [ -r "$found" ] || { unreadable "$found"; return 0; }
  areas=$found
  before[$areas]=$(identity "$areas")
  while IFS= read -r line || [ -n "$line" ]; do
    last=0
    if [[ $line == *$'\x1a'* ]]; then line=${line%%$'\x1a'*}; last=1; fi
    line=${line%$'\r'*}
    if [[ $line == *$'\t'*$'\t'* ]]; then
      prefix=${line%%$'\t'*}
      rest=${line#*$'\t'}
      name=${rest%%$'\t'*}
      encoding=${rest#*$'\t'}
      encoding=${encoding%%$'\t'*}
      case $encoding in
        un|uc) prefix_of["news $name"]=$prefix ;;
        bn|mn) prefix_of[mail]=$prefix ;;
      esac
    fi
    [ "$last" -eq 0 ] || break
  done <"$areas"
  for prefix in "${prefix_of[@]}"; do
    # An empty prefix is read by neither import; a path is refused.
    case $prefix in ""|..|*/*|*\\*) continue ;; esac
    find_no_case "$prefix.msg" || continue
    case ${found^^} in REPLIES|MAIL.MSG|NEWS.MSG) continue ;; esac
    [ -z "${before[$found]+set}" ] || continue
    [ -r "$found" ] || { unreadable "$found"; continue; }
    before[$found]=$(identity "$found")
    files+=("$found")
  done
}
note_packet

out_rc=0
quorvane "${profile[@]}" OUT || out_rc=$?

in_rc=0
exec 3>&1
errors=$(quorvane "${profile[@]}" -S IN 2>&1 >&3 3>&-) || in_rc=$?
exec 3>&-
[ -z "$errors" ] || printf '%s\n' "$errors" >&2
rc=$((out_rc | in_rc))

[ -n "$areas" ] || exit "$rc"
if [ $((in_rc & 0x0F)) -ne 0 ]; then
  echo "soup-cycle: the fetch ended with $in_rc; the packet stays in $here" >&2
  exit "$rc"
fi
if [ "$in_rc" -eq 0 ] && [ -n "$errors" ]; then
  echo "soup-cycle: the fetch ended with 0 but wrote the lines above, as a run that did not happen does; the packet stays in $here" >&2
  exit "$rc"
fi
if [ "$(identity "$areas")" != "${before[$areas]}" ]; then
  echo "soup-cycle: $areas changed during the fetch; the packet stays in $here" >&2
  exit "$rc"
fi
# AREAS first: once it is gone no run can store this packet again.
rm -f -- "$areas" || echo "soup-cycle: $here/$areas could not be removed" >&2
for f in "${files[@]}"; do
  if [ "$(identity "$f")" != "${before[$f]}" ]; then
    echo "soup-cycle: $f changed during the fetch; it stays in $here" >&2
  else
    rm -f -- "$f" || echo "soup-cycle: $here/$f could not be removed" >&2
  fi
done
exit "$rc"
