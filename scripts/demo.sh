#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job on the bundled
# example: a batch fetch (quorvane IN) of the sample SOUP packet into fresh
# Squish areas in a scratch folder, then shows the log and what arrived.
#
#   bash scripts/demo.sh        fetch the sample packet
#   bash scripts/demo.sh send   then write two messages as the user and send
#                               them (quorvane OUT writes a SOUP reply packet)
set -euo pipefail
mode=${1:-fetch}
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/install-deps.sh
bash scripts/build.sh

bin=${QV_BUILD:-$top/build}/bin
demo=$top/build/demo
rm -rf "$demo"
mkdir -p "$demo/areas" "$demo/run"
chmod 700 "$demo/run"
cp share/sample/soup/* "$demo/"
bash share/sample/profile.sh "$demo/areas" > "$demo/Quorvane.ini"

cd "$demo"
set +e
# No display needed: a batch run chooses the offscreen platform itself.
env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$demo/run" \
  "$bin/quorvane" -I "$demo/Quorvane.ini" IN
rc=$?
set -e
echo "== quorvane IN ended with exit code $rc"
echo "== log"
cat Quorvane.log
echo "== what arrived"
"$bin/qvlist" areas/email areas/alt.test areas/comp.misc
[ "$mode" = send ] || exit "$rc"

echo "== the user writes a mail and a news reply"
n=$(printf 'TO: anna@example.com\n\nFriday at noon is fine.\n\nDemo\n' |
  "$bin/qvwrite" areas/email "Demo User" "Anna Sender" "Re: Lunch on Friday")
echo "stored as message $n in areas/email"
n=$(printf 'Dora wrote:\n> Just a test article.\n\nIt works here too.\n' |
  "$bin/qvwrite" areas/alt.test "Demo User" "Dora Poster" "Re: Does this group work?")
echo "stored as message $n in areas/alt.test"
rm -f Quorvane.log
set +e
env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$demo/run" \
  "$bin/quorvane" -I "$demo/Quorvane.ini" OUT
rc=$?
set -e
echo "== quorvane OUT ended with exit code $rc"
cat Quorvane.log
echo "== the reply packet: REPLIES"
cat REPLIES
for f in MAIL.MSG NEWS.MSG; do
  echo "== $f"
  # A SOUP record: 4 bytes of length, then the message.
  tail -c +5 "$f"
done
exit "$rc"
