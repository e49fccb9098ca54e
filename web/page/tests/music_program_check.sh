#!/bin/sh
# The real program under a virtual display with a generated, tagged song with an embedded cover.
# First the song is handed to it on the command line: the player window must show the music
# artwork playing, and two screenshots taken as its position runs on must differ (the record turns).
# Then, signed in to the fake cloud, the song's folder is scanned into the music library and its
# lyric file imported; music_program_check.js drives the page: the album shows its cover, the
# track plays from the album and the bar's position runs, the player window's spectrum visualiser
# moves (two screenshots differ) and the lyrics follow and scroll. No console errors throughout.
#   music_program_check.sh <ovidra> <ovidra_fake_cloud> <ovidra_fake_tmdb> <artefact folder>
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
pid=
pids=
stop_program() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=
  fi
}
stop_all() {
  stop_program
  for other in $pids; do kill "$other" 2>/dev/null || true; done
  for other in $pids; do wait "$other" 2>/dev/null || true; done
  pids=
}
trap 'stop_all; rm -rf "$work"' EXIT

export HOME="$work/home" XDG_DATA_HOME="$work/data" OVIDRA_SECRET_STORE=file GTK_A11Y=none
export OVIDRA_WEBVIEW_CONSOLE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
mkdir -p "$HOME" "$work/音乐"
. "$here/program_fakes.sh"

# A song whose pitch steps every second and whose loudness beats twice a second, so its spectrum
# moves; tagged, with a gradient cover embedded as the front picture.
song="$work/音乐/晴天.mp3"
ffmpeg -v error -f lavfi -i "gradients=s=320x320:c0=0x2f8cff:c1=0xff6a3d:x0=0:y0=0:x1=320:y1=320:d=1" -frames:v 1 "$work/cover.png"
ffmpeg -v error -f lavfi -i "aevalsrc='0.5*sin(2*PI*t*(180+160*mod(floor(t),5)))*(0.55+0.45*sin(2*PI*2*t))':s=44100:d=40" \
  -i "$work/cover.png" -map 0:a -map 1:v -c:a libmp3lame -b:a 128k -c:v mjpeg -disposition:v attached_pic -id3v2_version 3 \
  -metadata title=晴天 -metadata artist=测试艺人 -metadata album=测试专辑 -metadata:s:v comment="Cover (front)" "$song"
# Its lyric beside it: a line every two seconds, more lines than the panel shows at once.
for second in $(seq 0 2 38); do
  printf '[00:%02d.00]第%d句歌词\n' "$second" $((second / 2 + 1))
done > "$work/音乐/晴天.lrc"

# The command-line part: the check script only watches the player window play.
{ printf 'globalThis.OVIDRA_CHECK_PART = "command-line";\n'; cat "$here/music_program_check.js"; } > "$work/command-line.js"
OVIDRA_WEBVIEW_CHECK_SCRIPT="$work/command-line.js" "$program" "$song" > "$artefacts/program.out" 2>&1 &
pid=$!
take_check_shots "$artefacts/program.out" "$pid" 120 "$artefacts" music-playing-1 music-playing-2
stop_program
grep '\[check\]' "$artefacts/program.out" | sed 's/.*\[check\] /  /'

failed=0
grep -q '\[check\] done' "$artefacts/program.out" || failed=1
if grep -E 'CONSOLE [A-Z ]*ERROR|Refused to' "$artefacts/program.out"; then
  echo "FAIL: the page's console reported errors"; failed=1
fi
if [ -f "$artefacts/music-playing-1.png" ] && [ -f "$artefacts/music-playing-2.png" ]; then
  changed=$(compare -metric AE "$artefacts/music-playing-1.png" "$artefacts/music-playing-2.png" null: 2>&1 || true)
  changed=${changed%% *}
  echo "pixels changed between the two screenshots: $changed"
  if [ "${changed%.*}" -lt 500 ]; then
    echo "FAIL: the playing music window did not move"; failed=1
  fi
else
  echo "FAIL: no screenshots of the playing music window"; failed=1
fi

# The library part, driven by the check script.
start_fakes "$fake_cloud" "$fake_tmdb" "$work"
{ printf 'globalThis.OVIDRA_CHECK_PART = "library"; globalThis.OVIDRA_CHECK_MUSIC = "%s";\n' "$work/音乐"; cat "$here/music_program_check.js"; } > "$work/check.js"
export OVIDRA_WEBVIEW_CHECK_SCRIPT="$work/check.js"
"$program" > "$artefacts/library.out" 2>&1 &
pid=$!
shots="albums bar spectrum-1 spectrum-2 lyrics"
# shellcheck disable=SC2086
take_check_shots "$artefacts/library.out" "$pid" 240 "$artefacts" $shots
# The main window may still be on its last view when the player window is done.
waited=0
until grep -q '\[check\] \(main done\|FAIL\)' "$artefacts/library.out" || [ "$waited" -gt 600 ]; do
  waited=$((waited + 1))
  sleep 0.1
done
# What the screen showed when it failed, to look at beside the log.
if grep -q '\[check\] FAIL' "$artefacts/library.out"; then import -window root "$artefacts/failure.png"; fi
stop_all
grep '\[check\]' "$artefacts/library.out" | sed 's/.*\[check\] /  /'

if ! grep -q '\[check\] done' "$artefacts/library.out" || ! grep -q '\[check\] main done' "$artefacts/library.out"; then
  failed=1
fi
if grep -q '\[check\] FAIL' "$artefacts/library.out"; then failed=1; fi
if grep -E 'CONSOLE [A-Z ]*ERROR|Refused to' "$artefacts/library.out"; then
  echo "FAIL: the page's console reported errors in the library part"; failed=1
fi
for name in $shots; do
  [ -f "$artefacts/$name.png" ] || { echo "FAIL: no screenshot of $name"; failed=1; }
done
if [ -f "$artefacts/spectrum-1.png" ] && [ -f "$artefacts/spectrum-2.png" ]; then
  changed=$(compare -metric AE "$artefacts/spectrum-1.png" "$artefacts/spectrum-2.png" null: 2>&1 || true)
  changed=${changed%% *}
  echo "pixels changed between the two spectrum screenshots: $changed"
  if [ "${changed%.*}" -lt 500 ]; then
    echo "FAIL: the spectrum visualiser did not move"; failed=1
  fi
fi
[ "$failed" -eq 0 ] && echo "1 passed, 0 failed"
exit "$failed"
