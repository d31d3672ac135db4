#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job on the bundled
# example: a batch fetch (quorvane IN) of the sample SOUP packet into fresh
# Squish areas in a scratch folder, then shows the log and what arrived.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target quorvane qvlist

demo=${1:-$top/build/demo}
rm -rf "$demo"
mkdir -p "$demo/areas" "$demo/run"
chmod 700 "$demo/run"
cp share/sample/soup/* "$demo/"
cat > "$demo/Quorvane.ini" <<INI
[common]
name = s "Demo User"
iAddress = s "demo@example.org"
log = s "Quorvane.log"
importMail = i 1
importNews = i 1
exportMail = i 1
exportNews = i 1

[areas]
emailName = s "Email"
emailPath = s "$demo/areas/email"
areas = i 2
area1name = s "alt.test"
area1path = s "$demo/areas/alt.test"
area2name = s "comp.misc"
area2path = s "$demo/areas/comp.misc"
INI

cd "$demo"
set +e
# No display needed: a batch run chooses the offscreen platform itself.
env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$demo/run" \
  "${QV_BUILD:-$top/build}/bin/quorvane" -I "$demo/Quorvane.ini" IN
rc=$?
set -e
echo "== quorvane IN ended with exit code $rc"
echo "== log"
cat Quorvane.log
echo "== what arrived"
"${QV_BUILD:-$top/build}/bin/qvlist" areas/email areas/alt.test areas/comp.misc
