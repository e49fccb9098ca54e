#!/bin/sh
# A Dolby Vision profile 5 file in the player window inside the real program under a virtual
# display, with the real core: the core hands the compressed access units to the window's native
# view (slot 12), which decodes and shows its base layer. The driver (player-check/player-check.js,
# its "dovi-" steps) reads the view's statistics and picture and seeks to 1 s.
#   dovi_program_check.sh <program with the driver> <record tool> <artefact folder>
#   (inside xvfb-run and dbus-run-session)
set -eu
. "$(dirname "$0")/program_run.sh"
run_begin "$3" 300

check_step='making the media'
media="$work/dovi-check.mkv"
# HEVC Main 10 with parameter sets on every keyframe (one a second) and AAC, then the record.
ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "testsrc2=size=640x360:rate=25:duration=30" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=30" -c:v libx265 -preset ultrafast -pix_fmt yuv420p10le \
  -x265-params "log-level=error:keyint=25:min-keyint=25:scenecut=0:repeat-headers=1" -c:a aac "$work/base.mp4"
"$2" "$work/base.mp4" "$media" 5 1 0 rpu

program_environment composited

check_step='the driver playing the file'
start_program "$artefacts/program.out" "$1" "$media"
follow_check '^session ' 150
stop_program
check_lines | tee "$artefacts/steps.txt"

check_step='judging the steps'
failed=0
for step in 'dovi playing ok' 'dovi view ok' 'dovi named ok' 'dovi seek ok' 'session freed'; do
  if ! grep -q "^$step" "$artefacts/steps.txt"; then
    echo "FAIL: step '$step' missing"; failed=1
  fi
done
# The core logs to the system log, not to the program's output; the view's own line shows the lane.
for line in '\[OVRANativeVideo\] compressed Dolby Vision lane active size=640x360'; do
  if ! grep -q "$line" "$program_log"; then
    echo "FAIL: no line '$line' in the program's log"; failed=1
  fi
done
if [ ! -f "$artefacts/dovi-playing.png" ]; then
  echo "FAIL: no screenshot"; failed=1
else
  # As in the player check: the virtual display does not always show the native view under the
  # page; the view's own capture (step "dovi view") stands for the picture.
  colours=$(convert "$artefacts/dovi-playing.png" -format %k info:)
  echo "NOTE: the screenshot shows $colours colours"
fi
console_clean "$program_log" || failed=1
check_result "$failed"
