#!/bin/sh
# The player window inside the real program under a virtual display, with the real core: the
# program is launched with a generated 5-minute Matroska file (chapters, an SRT track; an ASS file
# beside it), the main page opens it in "player-1", and the driver (player-check/player-check.js)
# works the page's controls there.
# The first run leaves the file finished; a second run in the same home opens it again from the
# main window's recent list, and it plays from its start.
# The driver writes its steps to the console; this script takes the screenshot when asked and
# judges the steps.
#   player_program_check.sh <program with the driver> <artefact folder>   (inside xvfb-run and dbus-run-session)
set -eu
. "$(dirname "$0")/program_run.sh"
run_begin "$2" 460

check_step='making the media'
media="$work/player-check.mkv"
# A cue of 25 s from every thirtieth second for the whole file (a seek can land far inside one),
# chapters at 0, 30 and 90 s. Five minutes at 10 frames a second: as many frames to encode as two minutes
# at 25, and the steps do not run out of media when a loaded machine makes them slow.
awk 'BEGIN { for (i = 0; i < 10; i++) {
  printf "%d\n00:%02d:%02d,000 --> 00:%02d:%02d,000\n第 %d 句字幕\n\n", i + 1, int(i / 2), (i * 30) % 60, int(i / 2), (i * 30) % 60 + 25, i + 1 } }' \
  > "$work/cues.srt"
# An external subtitle file beside it, loaded by the driver: a cue from every tenth second for
# 9.5 s, its text in italics, in GBK as most Chinese subtitle files are; and one in no encoding
# at all, which the driver is refused.
{
  printf '[Script Info]\nScriptType: v4.00+\nPlayResX: 960\nPlayResY: 540\n\n[V4+ Styles]\n'
  printf 'Format: Name, Fontname, Fontsize, PrimaryColour, Alignment\nStyle: Default,Sans,40,&H00FFFFFF,2\n\n'
  printf '[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n'
  awk 'BEGIN { for (i = 0; i < 30; i++) {
    s = i * 10; printf "Dialogue: 0,0:%02d:%02d.00,0:%02d:%02d.50,Default,,0,0,0,,{\\i1}外挂第 %d 句{\\i0}\n",
      int(s / 60), s % 60, int((s + 9) / 60), (s + 9) % 60, i + 1 } }'
} | iconv -f UTF-8 -t GBK > "$work/player-check-external.ass"
printf "1\n00:00:01,000 --> 00:00:03,000\n$(awk 'BEGIN { s = 12345; for (i = 0; i < 2000; i++) {
  s = (s * 1103515245 + 12345) % 2147483648; printf "\\%o", 128 + int(s / 65536) % 128 } }')\n" \
  > "$work/player-check-noise.srt"
cat > "$work/chapters.txt" <<'CHAPTERS'
;FFMETADATA1
[CHAPTER]
TIMEBASE=1/1000
START=0
END=30000
title=开场
[CHAPTER]
TIMEBASE=1/1000
START=30000
END=90000
title=中段
[CHAPTER]
TIMEBASE=1/1000
START=90000
END=300000
title=尾声
CHAPTERS
# A modest picture size: encoding the video is most of this check's own time otherwise.
ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "testsrc2=size=960x540:rate=10:duration=300" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=300" -i "$work/cues.srt" -i "$work/chapters.txt" \
  -map 0:v -map 1:a -map 2:s -map_metadata 3 -map_chapters 3 -c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p \
  -c:a aac -c:s srt -shortest "$media"

# WebKit draws a transparent page only on a composited display and in its compositing mode; on a
# bare virtual display, or with that mode off, the page covers the native view with black.
program_environment composited

check_step='the driver working the player'
start_program "$artefacts/program.out" "$1" "$media"
# Each step the driver reports is progress; it fails a step itself when the player stops moving.
follow_check '^shot player-playing' 150
# Where the main window and the player window lie while it plays.
window_origins > "$artefacts/window-origins.txt"
follow_check '^session ' 150
stop_program
check_lines | tee "$artefacts/steps.txt"
first_log=$program_log

# The same home again: the file the first run left finished opens from the recent list once more.
check_step='the driver reopening the finished file'
printf 'globalThis.OVIDRA_CHECK_REOPEN = true;\n' > "$work/reopen.js"
export OVIDRA_WEBVIEW_CHECK_SCRIPT="$work/reopen.js"
start_program "$artefacts/program-reopen.out" "$1"
unset OVIDRA_WEBVIEW_CHECK_SCRIPT
follow_check '^session ' 150
stop_program
check_lines | tee "$artefacts/steps-reopen.txt"

check_step='judging the steps'
failed=0
for step in 'playing ok' 'silent output notice ok' 'subtitle ok' 'cue after seek ok' 'external cue after seek ok' 'undecodable subtitle refused ok' 'view ok' 'pause ok' 'play ok' 'seek \(ok\|skipped\)' \
    'chapter \(ok\|skipped\)' 'paused seek ok' 'replay ok' 'fullscreen ok' 'finish ok' 'session freed'; do
  if ! grep -q "^$step" "$artefacts/steps.txt"; then
    echo "FAIL: step '$step' missing"; failed=1
  fi
done
# The speed and volume notices and hardware decoding shown off with its reason.
if ! grep -q '^speed volume decoding ok' "$artefacts/steps.txt"; then
  echo "FAIL: step 'speed volume decoding' missing"; failed=1
fi
for step in 'reopen finished ok' 'session freed'; do
  if ! grep -q "^$step" "$artefacts/steps-reopen.txt"; then
    echo "FAIL: step '$step' of the second run missing"; failed=1
  fi
done
# The player window opens cascaded from the main window, not over its corner.
if ! awk 'NR == 1 { x = $1; y = $2 } NR == 2 { ok = ($1 == x + 32 && $2 == y + 32) } END { exit !(NR == 2 && ok) }' \
    "$artefacts/window-origins.txt"; then
  echo "FAIL: the player window does not lie 32 px right of and below the main window: $(tr '\n' ' ' < "$artefacts/window-origins.txt")"
  failed=1
fi
grep '^\(seek\|chapter\) skipped' "$artefacts/steps.txt" | sed 's/^/NOTE: not built yet in this tree: /' || true
if [ ! -f "$artefacts/player-playing.png" ]; then
  echo "FAIL: no screenshot"; failed=1
else
  # The test picture's many colours fill the artwork under the page's controls; black there
  # means the page covers the native view. Even composited, this virtual display does not show
  # it every time, so it is reported; the view's own capture (step "view") stands for the picture.
  colours=$(convert "$artefacts/player-playing.png" -crop 800x360+160+120 +repage -format %k info:)
  echo "NOTE: the video region of the screenshot shows $colours colours"
fi
console_clean "$first_log" || failed=1
console_clean "$program_log" || failed=1
check_result "$failed"
