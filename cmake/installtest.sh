#!/usr/bin/env bash
# The installed program: installs the build with DESTDIR into a temporary
# folder and runs what was installed with the build and source trees hidden
# (tmpfs over them in a private mount namespace), a fresh HOME and an
# environment as bare as cron's: a batch fetch of the sample SOUP packet,
# checked with the installed qvlist; a mail written as the user and sent
# with OUT; a run with TCP/IP in all four directions loading the TCP/IP
# library and telling its errors on standard error; the installed example
# text configuration converted into a first profile; --help of each
# program; haltexc ending a sleep; the README's SOUP crontab line, run as
# cron runs it with the install seen at /usr/local: twice over one delivered
# packet, and once over a packet the import rejects.
#   installtest.sh BUILD-FOLDER SOURCE-FOLDER     (root; exit 77: skipped)
set -euo pipefail
build=$(cd "$1" && pwd -P)
src=$(cd "$2" && pwd -P)
fail() { echo "FAILED: $*" >&2; exit 1; }

if [ "$(id -u)" -ne 0 ] || ! unshare -m true 2>/dev/null; then
  echo "a private mount namespace needs root here; skipped"
  exit 77
fi
command -v readelf >/dev/null || fail "readelf is missing (binutils)"

tmp=$(mktemp -d /tmp/qvinstall.XXXXXX)
case "$tmp/" in "$build"/*|"$src"/*) rm -rf "$tmp"; fail "the temporary folder is inside a tree it must hide" ;; esac
trap 'rm -rf "$tmp"' EXIT
prefix=/usr/local
root=$tmp/dest$prefix
DESTDIR=$tmp/dest cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" ||
  { cat "$tmp/install.log"; fail "cmake --install"; }

# Every program reachable from PREFIX/bin; the pages where man finds them.
for p in quorvane quorvane-window haltexc qvlist qvwrite; do
  [ -x "$root/bin/$p" ] || fail "$prefix/bin/$p is not there"
done
for page in quorvane haltexc qvlist qvwrite; do
  [ -f "$root/share/man/man1/$page.1" ] || fail "$prefix/share/man/man1/$page.1 is not there"
done
[ -f "$root/share/doc/quorvane/example.cfg" ] || fail "$prefix/share/doc/quorvane/example.cfg is not there"
[ -x "$root/share/doc/quorvane/soup-cycle.sh" ] || fail "$prefix/share/doc/quorvane/soup-cycle.sh is not there"
pkg=$(dirname "$(readlink -f "$root/bin/quorvane")")
for f in libqvane.so libqvengine.so libqvtcpip.so QVaneLEN.txt quorvane-window; do
  [ -e "$pkg/$f" ] || fail "$f is not beside the installed program"
done

# A run path relative to the program only, never a folder of the build.
elves=0
for f in "$pkg"/* ; do
  [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
  elves=$((elves + 1))
  dyn=$(readelf -d "$f")
  if grep -q '(RPATH)' <<<"$dyn"; then fail "$(basename "$f") has an RPATH: $(grep '(RPATH)' <<<"$dyn")"; fi
  runpath=$(sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p' <<<"$dyn")
  [ "$runpath" = '$ORIGIN' ] || fail "$(basename "$f"): RUNPATH is '$runpath', not \$ORIGIN"
  if strings -a "$f" | grep -qF "$build/bin"; then fail "$(basename "$f") names the build folder"; fi
done
[ "$elves" -ge 8 ] || fail "only $elves programs and libraries installed"

# The run's folder, its profile and a fresh home, outside both trees.
mkdir -p "$tmp/soup" "$tmp/home" "$tmp/areas"
cp "$src"/share/sample/soup/* "$tmp/soup/"
bash "$src"/share/sample/profile.sh "$tmp/areas" > "$tmp/Quorvane.ini"

# The README's crontab block of the SOUP cycle, as written: its variable
# lines and its one command line.
awk '/^```/ { if (inblock && block ~ /soup-cycle[.]sh/) { printf "%s", block; exit }
              inblock = !inblock; block = ""; next }
     inblock { block = block $0 "\n" }' "$src/README.md" >"$tmp/crontab"
grep -qE '^([^ ]+ ){5}.*soup-cycle[.]sh' "$tmp/crontab" || fail "README.md shows no crontab line of the SOUP cycle"
cp -r "$src"/share/sample/soup "$tmp/packet"

cat >"$tmp/run.sh" <<'RUN'
set -euo pipefail
build=$1 src=$2 tmp=$3 root=$4
fail() { echo "FAILED: $*" >&2; exit 1; }
mount -t tmpfs none "$build"
mount -t tmpfs none "$src"
[ ! -e "$build/bin/quorvane" ] && [ ! -e "$src/share" ] || fail "the trees are still in sight"
run() { env -i HOME="$tmp/home" PATH="$root/bin:/usr/bin:/bin" "$@"; }
cd "$tmp/soup"

for p in quorvane haltexc qvlist qvwrite; do
  run "$p" --help >"$tmp/help.out" 2>&1 || fail "$p --help ended with $?"
  grep -q "Usage: " "$tmp/help.out" || fail "$p --help said: $(cat "$tmp/help.out")"
done

rc=0; run quorvane -I "$tmp/Quorvane.ini" IN >"$tmp/in.out" 2>"$tmp/in.err" || rc=$?
[ "$rc" -eq 0 ] || { cat "$tmp/in.err" Quorvane.log; fail "quorvane IN ended with $rc"; }
[ ! -s "$tmp/in.err" ] && [ ! -s "$tmp/in.out" ] || fail "a run that went well wrote: $(cat "$tmp/in.out" "$tmp/in.err")"
run qvlist -n 1 "$tmp/areas/email" "$tmp/areas/alt.test" "$tmp/areas/comp.misc" >"$tmp/list" ||
  fail "qvlist"
for want in "areas/email: 3 messages" "areas/alt.test: 2 messages" "areas/comp.misc: 1 message" \
            "subject: Lunch on Friday"; do
  grep -qF "$want" "$tmp/list" || { cat "$tmp/list"; fail "qvlist does not show '$want'"; }
done

n=$(printf 'TO: anna@example.com\n\nFriday at noon is fine.\n' |
  run qvwrite "$tmp/areas/email" "Demo User" "Anna Sender" "Re: Lunch on Friday") || fail "qvwrite"
[ "$n" = 4 ] || fail "qvwrite printed '$n', not the new message's number 4"
rc=0; run quorvane -I "$tmp/Quorvane.ini" OUT 2>"$tmp/out.err" || rc=$?
[ "$rc" -eq 0 ] || { cat "$tmp/out.err" Quorvane.log; fail "quorvane OUT ended with $rc"; }
[ -s REPLIES ] || fail "no reply packet"
grep -qaF "Friday at noon is fine." MAIL.MSG || fail "the mail is not in the reply packet"
grep -qaF "anna@example.com" MAIL.MSG || fail "the mail has not its recipient"

# TCP/IP in all four directions, in a network namespace of its own with
# nothing listening: the library loads and each connection fails plainly.
sed 's/^\(import\|export\)\(Mail\|News\) = i 1$/\1\2 = i 0/' "$tmp/Quorvane.ini" >"$tmp/Tcpip.ini"
printf '\n[TCP/IP]\nPOP3server = s "127.0.0.1"\nPOP3user = s "demo"\nSMTPserver = s "127.0.0.1"\nNNTPserver = s "127.0.0.1"\ntimeout = i 5\n' >>"$tmp/Tcpip.ini"
grep -q '^importMail = i 0' "$tmp/Tcpip.ini" || fail "the TCP/IP profile keeps SOUP"
mkdir "$tmp/tcpip" && cd "$tmp/tcpip"
log=$tmp/Quorvane.log   # a relative log name is taken from the profile's folder
rm -f "$log"
rc=0; unshare -n env -i HOME="$tmp/home" PATH="$root/bin:/usr/bin:/bin" quorvane -I "$tmp/Tcpip.ini" OUT IN 2>"$tmp/tcpip.err" || rc=$?
if grep -qF "Cannot load the TCP/IP transfer library" "$log" || [ $((rc & 0x80)) -ne 0 ]; then
  cat "$tmp/tcpip.err" "$log"; fail "the installed program did not load the TCP/IP library (exit $rc)"
fi
[ $((rc & 0x02)) -ne 0 ] || { cat "$log"; fail "a mail server nobody runs gave exit $rc, not the session bit"; }
grep -qF "quorvane: Cannot connect to the POP3 server 127.0.0.1" "$tmp/tcpip.err" ||
  { cat "$tmp/tcpip.err"; fail "the failed run did not tell its errors on standard error"; }
cd "$tmp/soup"

# A first profile without a display, from the installed example.
mkdir "$tmp/newhome"
rc=0; env -i HOME="$tmp/newhome" PATH="$root/bin:/usr/bin:/bin" quorvane -C "$root/share/doc/quorvane/example.cfg" \
  >"$tmp/convert.out" 2>&1 || rc=$?
[ "$rc" -eq 0 ] || { cat "$tmp/convert.out"; fail "quorvane -C of the example ended with $rc"; }
grep -qF 'POP3server = s "pop.example.net"' "$tmp/newhome/.config/quorvane/Quorvane.ini" ||
  fail "the example made no profile: $(cat "$tmp/convert.out")"

sleep 300 &
sleeper=$!
run haltexc "$sleeper" >"$tmp/haltexc.out" || fail "haltexc ended with $?"
rc=0; wait "$sleeper" || rc=$?
[ "$rc" -eq 143 ] || { cat "$tmp/haltexc.out"; fail "the sleep ended with $rc, not by SIGTERM"; }
grep -qF "Found pid $sleeper and Killed it" "$tmp/haltexc.out" || fail "haltexc said: $(cat "$tmp/haltexc.out")"
# The README's SOUP crontab line, run as cron runs it (from HOME, with
# cron's environment and the crontab's variables, through /bin/sh), with the
# install where the line expects it. The manual page shows the same line.
mount --bind "$root" /usr/local
cronenv=() croncmd=
while IFS= read -r line; do
  case $line in
    "") ;;
    [A-Za-z_]*=*) cronenv+=("$line") ;;
    *) read -r _ _ _ _ _ croncmd <<<"$line" ;;
  esac
done <"$tmp/crontab"
sed 's/\\-/-/g' /usr/local/share/man/man1/quorvane.1 | grep -qxF -- "$(tail -n 1 "$tmp/crontab")" ||
  fail "the manual page does not show the README's SOUP crontab line"
home=$tmp/cronhome
mkdir -p "$home/.config/quorvane" "$home/soup"
cp "$tmp/Quorvane.ini" "$home/.config/quorvane/Quorvane.ini"
sed -i "s|$tmp/areas/|$tmp/cronareas/|" "$home/.config/quorvane/Quorvane.ini"
cronrun() {
  local rc=0
  (cd "$home" && env -i HOME="$home" LOGNAME=root SHELL=/bin/sh PATH=/usr/bin:/bin "${cronenv[@]}" \
     /bin/sh -c "$croncmd") >"$tmp/cron.out" 2>"$tmp/cron.err" || rc=$?
  echo "$rc"
}
# One delivered packet, as DOS makes it, beside the replies of an earlier
# send that the packer has not taken yet, and a mail the user wrote.
cp "$tmp/packet"/* "$home/soup/"
printf 'NEWS\tnews\tB\n' >"$home/soup/REPLIES"
printf 'earlier reply' >"$home/soup/NEWS.MSG"
printf 'TO: anna@example.com\n\nSee you there.\n' |
  run qvwrite "$tmp/cronareas/email" "Demo User" "Anna Sender" "Re: Lunch on Friday" >/dev/null || fail "qvwrite"
for turn in 1 2; do
  rc=$(cronrun)
  [ "$rc" -eq 0 ] && [ ! -s "$tmp/cron.err" ] && [ ! -s "$tmp/cron.out" ] ||
    { cat "$tmp/cron.out" "$tmp/cron.err" "$home/.config/quorvane/Quorvane.log"; fail "cycle $turn ended with $rc"; }
  left=$(cd "$home/soup" && LC_ALL=C ls | paste -sd' ' -)
  [ "$left" = "Files MAIL.MSG NEWS.MSG REPLIES" ] || fail "after cycle $turn the SOUP folder holds: $left"
  [ "$(ls "$home/soup/Files")" = figures.txt ] || fail "after cycle $turn the attachments are: $(ls "$home/soup/Files")"
  run qvlist -n 0 "$tmp/cronareas/email" "$tmp/cronareas/alt.test" "$tmp/cronareas/comp.misc" >"$tmp/list"
  for want in "email: 4 messages" "alt.test: 2 messages" "comp.misc: 1 message"; do
    grep -qF "$want" "$tmp/list" || { cat "$tmp/list"; fail "after cycle $turn qvlist does not show '$want'"; }
  done
  [ "$(cat "$home/soup/NEWS.MSG")" = "earlier reply" ] || fail "cycle $turn changed NEWS.MSG"
  [ "$(cat "$home/soup/REPLIES")" = "$(printf 'NEWS\tnews\tB\nMAIL\tmail\tb')" ] ||
    fail "cycle $turn: REPLIES holds $(cat "$home/soup/REPLIES")"
  [ "$(grep -caF "See you there." "$home/soup/MAIL.MSG")" -eq 1 ] || fail "cycle $turn: the mail is not once in MAIL.MSG"
done
# A packet with a line for a newsgroup that has no area: the import fails,
# and the packet stays as it came.
cp "$tmp/packet"/* "$home/soup/"
printf '0000004\tno.such.group\tun\n' >>"$home/soup/AREAS"
sums=$(cd "$home/soup" && md5sum AREAS 0000001.MSG 0000002.MSG 0000003.MSG)
rc=$(cronrun)
[ $((rc & 0x08)) -ne 0 ] || { cat "$tmp/cron.err"; fail "a packet the import rejects ended the cycle with $rc"; }
grep -qF "the packet stays in $home/soup" "$tmp/cron.err" || fail "the cycle said: $(cat "$tmp/cron.err")"
[ "$(cd "$home/soup" && md5sum AREAS 0000001.MSG 0000002.MSG 0000003.MSG)" = "$sums" ] ||
  fail "a packet the import rejects did not stay as it came"
umount /usr/local
echo "the installed programs ran with the build and source trees hidden"
RUN
unshare -m --propagation private bash "$tmp/run.sh" "$build" "$src" "$tmp" "$root"
