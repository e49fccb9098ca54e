#!/bin/sh
# The real program under a virtual display playing a generated, tagged song with an embedded cover
# handed to it on the command line: the player window must show the music artwork without console
# errors, and two screenshots a few seconds apart must differ (the disc turns, the position runs).
#   music_program_check.sh <ovidra> <artefact folder>     (run inside xvfb-run and dbus-run-session)
set -eu
program=$1
artefacts=$2
mkdir -p "$artefacts"
work=$(mktemp -d)
pid=
stop_program() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=
  fi
}
trap 'stop_program; rm -rf "$work"' EXIT

export HOME="$work/home" XDG_DATA_HOME="$work/data" OVIDRA_SECRET_STORE=file GTK_A11Y=none
export OVIDRA_WEBVIEW_CONSOLE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
mkdir -p "$HOME" "$work/音乐"

# A song whose pitch steps every second and whose loudness beats twice a second, so its spectrum
# moves; tagged, with a gradient cover embedded as the front picture.
song="$work/音乐/晴天.mp3"
ffmpeg -v error -f lavfi -i "gradients=s=320x320:c0=0x2f8cff:c1=0xff6a3d:x0=0:y0=0:x1=320:y1=320:d=1" -frames:v 1 "$work/cover.png"
ffmpeg -v error -f lavfi -i "aevalsrc='0.5*sin(2*PI*t*(180+160*mod(floor(t),5)))*(0.55+0.45*sin(2*PI*2*t))':s=44100:d=40" \
  -i "$work/cover.png" -map 0:a -map 1:v -c:a libmp3lame -b:a 128k -c:v mjpeg -disposition:v attached_pic -id3v2_version 3 \
  -metadata title=晴天 -metadata artist=测试艺人 -metadata album=测试专辑 -metadata:s:v comment="Cover (front)" "$song"

"$program" "$song" > "$artefacts/program.out" 2>&1 &
pid=$!
waited=0
until grep -q '\[ovidra\] first render' "$artefacts/program.out" 2>/dev/null && [ "$(grep -c '\[ovidra\] first render' "$artefacts/program.out")" -ge 2 ]; do
  waited=$((waited + 1))
  if [ "$waited" -gt 900 ] || ! kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: the player window never rendered"; cat "$artefacts/program.out"; exit 1
  fi
  sleep 0.1
done
# The song opens and plays; then two pictures of the screen a few seconds apart.
sleep 4
import -window root "$artefacts/music-playing-1.png"
sleep 3
import -window root "$artefacts/music-playing-2.png"
stop_program

failed=0
if grep -E 'CONSOLE [A-Z ]*ERROR|Refused to' "$artefacts/program.out"; then
  echo "FAIL: the page's console reported errors"; failed=1
fi
changed=$(compare -metric AE "$artefacts/music-playing-1.png" "$artefacts/music-playing-2.png" null: 2>&1 || true)
changed=${changed%% *}
echo "pixels changed between the two screenshots: $changed"
if [ "${changed%.*}" -lt 500 ]; then
  echo "FAIL: the playing music window did not move"; failed=1
fi
[ "$failed" -eq 0 ] && echo "1 passed, 0 failed"
exit "$failed"
