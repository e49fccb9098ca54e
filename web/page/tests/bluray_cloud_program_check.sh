#!/bin/sh
# The generated Blu-ray disc image as a file of the fake cloud, whose download link has no
# extension, in the player window inside the real program under a virtual display, with the real
# core: the main window signs in and opens the file from the cloud browser, the main title plays
# with its test pattern while its clock runs, and the title is read through the core's range
# cache, whose requests each name their end (a plain HTTP read asks for everything from an offset).
# The driver (player-check/player-check.js) does the steps; the fake prints each Range it answered.
#   bluray_cloud_program_check.sh <program with the driver> <ovidra_fake_cloud> <Blu-ray disc image>
#                                 <artefact folder>   (inside xvfb-run and dbus-run-session)
set -eu
. "$(dirname "$0")/program_run.sh"
run_begin "$4" 240

program_environment composited
check_step='starting the fake cloud'
start_fake_cloud "$2" '' "$3"
# The driver's main window takes the file's name from this script.
printf 'globalThis.OVIDRA_CHECK_CLOUD_DISC = "bluray-原盘.iso";\n' > "$work/cloud-disc.js"
export OVIDRA_WEBVIEW_CHECK_SCRIPT="$work/cloud-disc.js"

check_step='the driver playing the cloud disc'
start_program "$artefacts/program.out" "$1"
follow_check '^\(closing\|cloud failed\)' 150
stop_program
check_lines | tee "$artefacts/steps.txt"
sed -n 's/^disc range //p' "$work/fake_cloud.out" > "$artefacts/ranges.txt"

check_step='judging the steps'
failed=0
for step in 'cloud signed in' 'cloud opened' 'bluray playing ok' 'bluray view ok'; do
  if ! grep -q "^$step" "$artefacts/steps.txt"; then
    echo "FAIL: step '$step' missing"; failed=1
  fi
done
# The router reads the image's volume descriptors and directories through plain HTTP from its
# start; from then on libbluray reads through the cache, whose requests each name their end, and
# the title's own fill asks for more than the 4 MiB a disc-metadata fill may.
bounded=$(grep -c '^bytes=[0-9][0-9]*-[0-9][0-9]*$' "$artefacts/ranges.txt" || true)
others=$(grep -v '^bytes=[0-9][0-9]*-[0-9][0-9]*$' "$artefacts/ranges.txt" | grep -vc '^bytes=0-$' || true)
largest=$(awk -F'[=-]' '$3 != "" && $3 - $2 + 1 > most { most = $3 - $2 + 1 } END { print most + 0 }' "$artefacts/ranges.txt")
echo "NOTE: the disc link answered $(grep -c . "$artefacts/ranges.txt" || true) requests, $bounded of them the cache's" \
  "(the largest $largest bytes)"
if [ "$others" -ne 0 ]; then
  echo "FAIL: $others requests to the disc link were neither the cache's nor the router's reads from the start"; failed=1
fi
if [ "$largest" -le 4194304 ]; then
  echo "FAIL: no fill of the title through the cache (the largest range asked for is $largest bytes)"; failed=1
fi
console_clean "$program_log" || failed=1
check_result "$failed"
