#!/bin/sh
# Memory the program keeps for each player window opened and closed: the shipped program opens a
# player window on a generated 720p file 20 times (or as many as asked), each closed through its
# own close flow after a second of playback, on a virtual display. Prints the program's resident
# memory after each window from the 3rd, after the 2nd and the last, the growth per window in
# between, and the slope over windows 3 to the last.
#   player_window_memory_in_program.sh <build dir> [cycles]   (an uninstrumented build, e.g. build/release)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../tests/program_run.sh"
in_display 1920x1200 "$0" "$@"

program="$(cd "$1" && pwd)/app/ovidra"
cycles=${2:-20}
run_begin '' 1200
ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "testsrc2=size=1280x720:rate=30:duration=30" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=30" -c:v libx264 -preset veryfast -g 30 \
  -pix_fmt yuv420p -c:a aac -shortest -movflags +faststart "$work/measure.mp4"
program_environment composited
{
  printf 'globalThis.OVIDRA_MEASURE_FILE = "%s"; globalThis.OVIDRA_MEASURE_CYCLES = %s;\n' "$work/measure.mp4" "$cycles"
  cat "$here/player_window_memory_in_program.js"
} > "$work/measure.js"
export OVIDRA_WEBVIEW_CHECK_SCRIPT="$work/measure.js"
check_mark='\[measure\]'
start_program "$work/program.log" "$program"
rss() { awk '/^VmRSS:/ { print $2 }' /proc/"$pid"/status; }
follow_check '^\(cycle 2\|FAIL\)' 180
if check_lines | grep -q '^FAIL'; then check_failed "$(check_lines | grep '^FAIL')"; fi
second=$(rss)
: > "$work/rss.txt"
n=2
while [ "$n" -lt "$cycles" ]; do
  n=$((n + 1))
  follow_check "^\\(cycle $n\$\\|FAIL\\)" 180
  if check_lines | grep -q '^FAIL'; then check_failed "$(check_lines | grep '^FAIL')"; fi
  echo "$n $(rss)" >> "$work/rss.txt"
done
last=$(rss)
stop_program
tr '\n' ' ' < "$work/rss.txt" | sed 's/^/resident kB by window: /'; echo
awk -v a="$second" -v b="$last" -v n="$cycles" 'BEGIN {
  printf "after window 2: %.1f MB, after window %d: %.1f MB, %.2f MB a window\n", a / 1024, n, b / 1024, (b - a) / 1024 / (n - 2) }'
# The growth a window as the least-squares slope over windows 3 to the last, steadier than two points.
awk '{ n += 1; sx += $1; sy += $2; sxx += $1 * $1; sxy += $1 * $2 }
  END { printf "slope over windows 3-%d: %.2f MB a window\n", $1, (n * sxy - sx * sy) / (n * sxx - sx * sx) / 1024 }' "$work/rss.txt"
