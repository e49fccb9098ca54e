#!/bin/sh
# A generated Blu-ray disc image opened from a local path in the player window inside the real
# program under a virtual display, with the real core: the main title plays with its test
# pattern, the sound view lists the disc's audio tracks by language, and the second track changes
# the tone. The driver (player-check/player-check.js, its "bluray " steps) reads the view's
# picture, the track list and the output's spectrum.
#   bluray_program_check.sh <program with the driver> <Blu-ray disc image> <artefact folder>
#   (inside xvfb-run and dbus-run-session)
set -eu
. "$(dirname "$0")/program_run.sh"
run_begin "$3" 240

check_step='placing the disc image'
# The driver picks its steps by the name.
media="$work/bluray-check.iso"
cp "$2" "$media"

program_environment composited
# The core's log, kept for this check: a failed step shows what the core did about it.
export OVIDRA_CORE_LOG_FILE="$artefacts/core.log"
: > "$OVIDRA_CORE_LOG_FILE"

check_step='the driver playing the disc'
start_program "$artefacts/program.out" "$1" "$media"
follow_check '^session ' 150
stop_program
check_lines | tee "$artefacts/steps.txt"

check_step='judging the steps'
failed=0
for step in 'bluray playing ok' 'bluray view ok' 'bluray tracks ok' 'bluray tone ok' 'bluray pgs after seek ok' 'session freed'; do
  if ! grep -q "^$step" "$artefacts/steps.txt"; then
    echo "FAIL: step '$step' missing"; failed=1
  fi
done
if [ "$failed" = 1 ]; then
  echo "  the core's seeks and track switches (from $artefacts/core.log):"
  grep -E 'seek|audio track switched|state: ' "$artefacts/core.log" | tail -n 80 | sed 's/^/    /'
fi
if [ ! -f "$artefacts/bluray-playing.png" ]; then
  echo "FAIL: no screenshot"; failed=1
else
  # As in the player check: the virtual display does not always show the native view under the
  # page; the view's own capture (step "bluray view") stands for the picture.
  colours=$(convert "$artefacts/bluray-playing.png" -format %k info:)
  echo "NOTE: the screenshot shows $colours colours"
fi
console_clean "$program_log" || failed=1
check_result "$failed"
