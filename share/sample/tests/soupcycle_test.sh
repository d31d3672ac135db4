#!/usr/bin/env bash
# The SOUP cycle script (share/sample/soup-cycle.sh) against a stand-in
# quorvane that ends each case as a real run can: which packet files go, and
# which stay. The README's crontab line with the real program is run by
# cmake/installtest.sh.
#   soupcycle_test.sh SOURCE-FOLDER
set -euo pipefail
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# A copy, which another user can read wherever the tree is.
script=$tmp/soup-cycle.sh
cp "$1/share/sample/soup-cycle.sh" "$script"
failed=0
fail() { echo "FAILED: $*" >&2; failed=1; }

# The stand-in: notes its arguments; as IN, runs FAKE_DURING (a packet
# arriving), writes FAKE_ERR on standard error, then ends with FAKE_RC or by
# the signal FAKE_SIGNAL.
mkdir "$tmp/bin"
cat >"$tmp/bin/quorvane" <<'FAKE'
#!/usr/bin/env bash
echo "$*" >>"$FAKE_CALLS"
[ "${*: -1}" = IN ] || exit 0
eval "${FAKE_DURING:-}"
[ -z "${FAKE_ERR:-}" ] || echo "quorvane: $FAKE_ERR" >&2
[ -z "${FAKE_SIGNAL:-}" ] || kill -s "$FAKE_SIGNAL" $$
exit "${FAKE_RC:-0}"
FAKE
chmod +x "$tmp/bin/quorvane"

# A packet as a DOS program makes it (upper-case names, CR LF), with a second
# line for the e-mail area, which replaces the first, a line naming the reply
# file MAIL.MSG, and a line after a Ctrl-Z, which the import never reads;
# beside it the reply files of the last send and a file of the user's.
deliver() {
  rm -rf "$tmp/soup" && mkdir "$tmp/soup" && cd "$tmp/soup"
  printf '0000001\tEmail\tbn\r\n0000002\talt.test\tun\tTest group\r\n0000009\tEmail\tbn\r\n' >AREAS
  printf 'MAIL\tcomp.misc\tun\r\n\x1a0000005\talt.test\tun\r\n' >>AREAS
  for f in 0000001.MSG 0000002.msg 0000005.MSG 0000009.Msg; do echo "$f" >"$f"; done
  printf 'MAIL\tmail\tb\n' >REPLIES
  echo "reply" >MAIL.MSG
  echo "reply" >NEWS.MSG
  echo "mine" >notes.txt
}

# case: expected exit code; files left (sorted, blank separated); settings
cycle() {
  local want_rc=$1 want_left=$2 name=$3
  shift 3
  deliver
  : >"$tmp/calls"
  local rc=0
  env "$@" FAKE_CALLS="$tmp/calls" PATH="$tmp/bin:/usr/bin:/bin" bash "$script" >"$tmp/out" 2>"$tmp/err" || rc=$?
  local left
  left=$(LC_ALL=C ls | paste -sd' ' -)
  [ "$rc" -eq "$want_rc" ] || fail "$name: exit code $rc, not $want_rc ($(cat "$tmp/err"))"
  [ "$left" = "$want_left" ] || fail "$name: left '$left', not '$want_left'"
  [ "$(cat REPLIES MAIL.MSG NEWS.MSG notes.txt 2>/dev/null)" = "$(printf 'MAIL\tmail\tb\nreply\nreply\nmine')" ] ||
    fail "$name: a reply file or the user's file changed"
  [ "$(cat "$tmp/calls")" = "$(printf 'OUT\n-S IN')" ] || fail "$name: ran $(cat "$tmp/calls")"
}

all="0000001.MSG 0000002.msg 0000005.MSG 0000009.Msg AREAS MAIL.MSG NEWS.MSG REPLIES notes.txt"
gone="0000001.MSG 0000005.MSG MAIL.MSG NEWS.MSG REPLIES notes.txt"
cycle 0 "$gone" "a fetch that went well"
cycle 128 "$gone" "errors of the fetch outside the import" FAKE_RC=128 FAKE_ERR="Cannot link replies"
cycle 8 "$all" "a mail import error" FAKE_RC=8 FAKE_ERR="The SOUP AREAS file has a bad line"
cycle 4 "$all" "a news import error" FAKE_RC=4
cycle 1 "$all" "a start that did not run" FAKE_RC=1 FAKE_ERR="cannot load the catalogue"
cycle 130 "$all" "a fetch stopped by SIGINT" FAKE_SIGNAL=INT
cycle 129 "$all" "a fetch stopped by SIGHUP" FAKE_SIGNAL=HUP
cycle 0 "$all" "a fetch that did not happen" FAKE_ERR="the program is running with its window"
cycle 0 "0000001.MSG 0000005.MSG 0000009.Msg MAIL.MSG NEWS.MSG REPLIES notes.txt" \
  "a message file rewritten during the fetch" FAKE_DURING='echo new >>0000009.Msg'
cycle 0 "$all" "a new AREAS during the fetch" FAKE_DURING='cp AREAS A.new && mv A.new AREAS'

# A file the import cannot open it passes over without a word: such a file
# stays. Root reads everything, so as root these cases run as nobody.
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
  chmod 755 "$tmp"
fi
for unreadable in AREAS 0000002.msg; do
  deliver
  [ ${#as_user[@]} -eq 0 ] || chown -R nobody:nogroup "$tmp/soup"
  chmod 000 "$unreadable"
  rc=0
  "${as_user[@]}" env FAKE_CALLS=/dev/null PATH="$tmp/bin:/usr/bin:/bin" bash "$script" 2>"$tmp/err" || rc=$?
  left=$(LC_ALL=C ls | paste -sd' ' -)
  case $unreadable in
    AREAS) want=$all ;;
    *) want="0000001.MSG 0000002.msg 0000005.MSG MAIL.MSG NEWS.MSG REPLIES notes.txt" ;;
  esac
  [ "$rc" -eq 0 ] && [ "$left" = "$want" ] || fail "$unreadable unreadable: exit $rc, left '$left'"
  grep -qF "$unreadable cannot be read" "$tmp/err" || fail "$unreadable unreadable: said $(cat "$tmp/err")"
done

# Another profile goes to both runs; other arguments are refused.
deliver
: >"$tmp/calls"
FAKE_CALLS="$tmp/calls" PATH="$tmp/bin:/usr/bin:/bin" bash "$script" -I my.ini
[ "$(cat "$tmp/calls")" = "$(printf -- '-I my.ini OUT\n-I my.ini -S IN')" ] || fail "-I: ran $(cat "$tmp/calls")"
rc=0; FAKE_CALLS="$tmp/calls" PATH="$tmp/bin:/usr/bin:/bin" bash "$script" IN 2>"$tmp/err" || rc=$?
[ "$rc" -eq 1 ] && grep -q "Usage: soup-cycle.sh" "$tmp/err" || fail "an argument not taken: exit $rc"

exit $failed
