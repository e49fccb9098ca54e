#!/bin/sh
# CPU of the program (WebKit processes included) while a player window plays a generated 1080p30
# file for 30 s with the page shown, against the same playback with the page's root hidden, using
# the player check's program and driver (tests/player-check). Prints both figures and the share
# the page adds.
#   player_cpu_in_program.sh <build dir>   (an uninstrumented build, e.g. build/release)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../tests/program_run.sh"

# One playback, on a display of its own: clock ticks of the program and all its descendants
# between the driver's marks, printed as the last line (the session bus may print before it).
if [ "${1:-}" = --playback ]; then
  run_begin '' 600
  program_environment
  start_program "$work/program.log" "$2" "$3"
  follow_check '^measure \(start\|failed\)' 120
  if check_lines | grep -q '^measure failed'; then check_failed 'the playback did not start'; fi
  tree_ticks() { for p in $(process_tree "$pid"); do process_ticks "$p"; done | awk '{ s += $1 } END { print s }'; }
  start=$(tree_ticks)
  follow_check '^measure end' 120
  end=$(tree_ticks)
  stop_program
  echo $((end - start))
  exit 0
fi

program="$(cd "$1" && pwd)/testbin/ovidra_player_check_program"
run_begin '' 1200
ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=45" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=45" -c:v libx264 -preset veryfast -g 30 \
  -pix_fmt yuv420p -c:a aac -shortest -movflags +faststart "$work/measure-visible.mp4"
cp "$work/measure-visible.mp4" "$work/measure-hidden.mp4"
hz=$(getconf CLK_TCK)
for mode in visible hidden; do
  xvfb-run -a -s "-noreset -screen 0 1920x1200x24" dbus-run-session -- "$0" --playback "$program" "$work/measure-$mode.mp4" \
    > "$work/$mode.ticks"
done
awk -v v="$(tail -n 1 "$work/visible.ticks")" -v h="$(tail -n 1 "$work/hidden.ticks")" -v hz="$hz" 'BEGIN {
  printf "page shown:  %.3f CPU s per playback second (30 s of 1080p30)\n", v / hz / 30
  printf "page hidden: %.3f CPU s per playback second\n", h / hz / 30
  printf "the page adds %.1f %%\n", (v - h) * 100 / h }'
