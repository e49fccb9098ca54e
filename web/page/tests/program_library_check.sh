#!/bin/sh
# The real program under a virtual display with the fake cloud, the fake TMDB and a local tree:
# the cloud browser lists the fake's root, a local folder opens, and the library shows its scanned
# and matched films with their posters. program_library_check.js drives the page; a screenshot of
# each view is kept.
#   program_library_check.sh <ovidra> <ovidra_fake_cloud> <ovidra_fake_tmdb> <artefact folder>
#   (run inside xvfb-run and dbus-run-session)
set -eu
program=$1
fake_cloud=$2
fake_tmdb=$3
artefacts=$4
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$artefacts"
rm -f "$artefacts"/*.png
work=$(mktemp -d)
pids=
stop_all() {
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  for pid in $pids; do wait "$pid" 2>/dev/null || true; done
  pids=
}
trap 'stop_all; rm -rf "$work"' EXIT

# The local tree: a home video beside the film folder.
tree="$work/tree"
mkdir -p "$tree/本地" "$tree/电影"
clip() { ffmpeg -loglevel error -f lavfi -i testsrc=duration=1:size=320x180:rate=10 -c:v mpeg4 -y "$1"; }
clip "$tree/本地/家庭录像.mp4"
clip "$tree/电影/Blue.Harbor.2019.1080p.mkv"
clip "$tree/电影/Red.River.2001.mkv"

. "$here/program_fakes.sh"
start_fakes "$fake_cloud" "$fake_tmdb" "$work"

{ printf 'globalThis.OVIDRA_CHECK_TREE = "%s";\n' "$tree"; cat "$here/program_library_check.js"; } > "$work/check.js"

export HOME="$work/home" XDG_DATA_HOME="$work/data" OVIDRA_SECRET_STORE=file GTK_A11Y=none
export OVIDRA_WEBVIEW_CHECK_SCRIPT="$work/check.js"
export OVIDRA_WEBVIEW_CONSOLE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
mkdir -p "$HOME"

# The web view writes the page's console to standard output.
"$program" > "$artefacts/program.out" 2>&1 &
pids="$pids $!"
program_pid=$!
take_check_shots "$artefacts/program.out" "$program_pid" 180 "$artefacts" cloud local library
stop_all
grep '\[check\]' "$artefacts/program.out" | sed 's/.*\[check\] /  /'

failed=0
if ! grep -q '\[check\] done' "$artefacts/program.out"; then failed=1; fi
if grep -E 'CONSOLE [A-Z ]*ERROR|Refused to' "$artefacts/program.out"; then
  echo "FAIL: the page's console reported errors"; failed=1
fi
for name in cloud local library; do
  [ -f "$artefacts/$name.png" ] || { echo "FAIL: no screenshot of the $name view"; failed=1; }
done
[ "$failed" -eq 0 ] && echo "1 passed, 0 failed"
exit "$failed"
