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
here=$(cd "$(dirname "$0")" && pwd)
. "$here/program_run.sh"
run_begin "$4" 400
program_environment
mkdir -p "$work/音乐"

check_step='making the song'
# A song whose pitch steps every second and whose loudness beats twice a second, so its spectrum
# moves; tagged, with a gradient cover embedded as the front picture.
song="$work/音乐/晴天.mp3"
ffmpeg -v error -f lavfi -i "gradients=s=320x320:c0=0x2f8cff:c1=0xff6a3d:x0=0:y0=0:x1=320:y1=320:d=1" -frames:v 1 "$work/cover.png"
ffmpeg -v error -f lavfi -i "aevalsrc='0.5*sin(2*PI*t*(180+160*mod(floor(t),5)))*(0.55+0.45*sin(2*PI*2*t))':s=44100:d=40" \
  -i "$work/cover.png" -map 0:a -map 1:v -c:a libmp3lame -b:a 128k -c:v mjpeg -disposition:v attached_pic -id3v2_version 3 \
  -metadata title=晴天 -metadata artist=测试艺人 -metadata album=测试专辑 -metadata track=1 -metadata:s:v comment="Cover (front)" "$song"
# The album's second song, shorter and without a cover, for the bar's next and previous.
ffmpeg -v error -f lavfi -i "sine=f=330:d=30" -c:a libmp3lame -b:a 96k -id3v2_version 3 \
  -metadata title=雨天 -metadata artist=测试艺人 -metadata album=测试专辑 -metadata track=2 "$work/音乐/雨天.mp3"
# Its lyric beside it: a line every two seconds, more lines than the panel shows at once.
for second in $(seq 0 2 38); do
  printf '[00:%02d.00]第%d句歌词\n' "$second" $((second / 2 + 1))
done > "$work/音乐/晴天.lrc"

# What two screenshots show that differ: fails when fewer than 500 pixels changed.
#   moved <first> <second> <what>
moved() {
  local changed
  changed=$(compare -metric AE "$1" "$2" null: 2>&1 || true)
  changed=${changed%% *}
  echo "pixels changed between the two $3 screenshots: $changed"
  [ "${changed%.*}" -ge 500 ] || { echo "FAIL: the $3 did not move"; return 1; }
}

# The command-line part: the check script only watches the player window play.
check_step='the song from the command line'
{ printf 'globalThis.OVIDRA_CHECK_PART = "command-line";\n'; cat "$here/music_program_check.js"; } > "$work/command-line.js"
export OVIDRA_WEBVIEW_CHECK_SCRIPT="$work/command-line.js"
start_program "$artefacts/program.out" "$1" "$song"
follow_check '^\(done\|FAIL\)' 90
stop_program
check_lines | sed 's/^/  /'

failed=0
check_lines | grep -q '^done' || failed=1
console_clean "$program_log" || failed=1
if [ -f "$artefacts/music-playing-1.png" ] && [ -f "$artefacts/music-playing-2.png" ]; then
  moved "$artefacts/music-playing-1.png" "$artefacts/music-playing-2.png" 'playing music window' || failed=1
else
  echo "FAIL: no screenshots of the playing music window"; failed=1
fi

# The library part, driven by the check script.
check_step='the music library'
start_fakes "$2" "$3"
{ printf 'globalThis.OVIDRA_CHECK_PART = "library"; globalThis.OVIDRA_CHECK_MUSIC = "%s";\n' "$work/音乐"; cat "$here/music_program_check.js"; } > "$work/check.js"
export OVIDRA_WEBVIEW_CHECK_SCRIPT="$work/check.js"
start_program "$artefacts/library.out" "$1"
# The main window may still be on its last view when the player window is done.
follow_check '^\(FAIL\|main done\)' 90
check_lines | grep -q '^FAIL' || follow_check '^\(FAIL\|done\)' 90
stop_program
check_lines | sed 's/^/  /'

check_lines | grep -q '^done' || failed=1
check_lines | grep -q '^main done' || failed=1
if check_lines | grep -q '^FAIL'; then failed=1; fi
console_clean "$program_log" || failed=1
for name in albums bar-next bar spectrum-1 spectrum-2 lyrics; do
  [ -f "$artefacts/$name.png" ] || { echo "FAIL: no screenshot of $name"; failed=1; }
done
if [ -f "$artefacts/spectrum-1.png" ] && [ -f "$artefacts/spectrum-2.png" ]; then
  moved "$artefacts/spectrum-1.png" "$artefacts/spectrum-2.png" 'spectrum visualiser' || failed=1
fi
check_result "$failed"
