#!/bin/sh
# The real program under a virtual display with the fake cloud, the fake TMDB and a local tree:
# the cloud browser lists the fake's root, a local folder opens, and the library shows its scanned
# and matched films with their posters, Korean and Chinese films named in English among them. program_library_check.js drives the page; a screenshot of
# each view is kept.
#   program_library_check.sh <ovidra> <ovidra_fake_cloud> <ovidra_fake_tmdb> <artefact folder>
#   (run inside xvfb-run and dbus-run-session)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/program_run.sh"
run_begin "$4" 220

check_step='making the local tree'
# The local tree: a home video beside the film folder.
tree="$work/tree"
mkdir -p "$tree/本地" "$tree/电影"
clip() { ffmpeg -loglevel error -f lavfi -i testsrc=duration=1:size=320x180:rate=10 -c:v mpeg4 -y "$1"; }
clip "$tree/本地/家庭录像.mp4"
clip "$tree/电影/Blue.Harbor.2019.1080p.mkv"
clip "$tree/电影/Red.River.2001.mkv"
# A Korean and a Chinese film under their English release names.
clip "$tree/电影/Parasite.2019.1080p.BluRay.mkv"
clip "$tree/电影/Farewell.My.Concubine.1993.mkv"

program_environment
start_fakes "$2" "$3"
{ printf 'globalThis.OVIDRA_CHECK_TREE = "%s";\n' "$tree"; cat "$here/program_library_check.js"; } > "$work/check.js"
export OVIDRA_WEBVIEW_CHECK_SCRIPT="$work/check.js"

check_step='the cloud, local and library views'
start_program "$artefacts/program.out" "$1"
follow_check '^\(done\|FAIL\)' 90
stop_program
check_lines | sed 's/^/  /'

failed=0
check_lines | grep -q '^done' || failed=1
console_clean "$program_log" || failed=1
for name in cloud local library; do
  [ -f "$artefacts/$name.png" ] || { echo "FAIL: no screenshot of the $name view"; failed=1; }
done
check_result "$failed"
