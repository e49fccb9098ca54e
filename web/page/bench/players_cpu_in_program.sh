#!/bin/sh
# CPU of the whole program (WebKit processes included) while three player windows play a 720p30
# file each, against one player window playing one, on a virtual display, with the real page and
# core (the shipped program). Prints the CPU of each run in cores, the web process's share, and the
# ratio of three players to three times one (the goal: at most 1.2).
#   players_cpu_in_program.sh <build dir> [seconds]   (an uninstrumented build, e.g. build/release)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../tests/program_run.sh"

# One run, on a display of its own: "<tree ticks> <web process ticks>" between the marks.
if [ "${1:-}" = --run ]; then
  program=$2 seconds=$3
  shift 3
  run_begin '' 600
  program_environment ${OVIDRA_MEASURE_COMPOSITED:+composited}
  {
    printf 'globalThis.OVIDRA_MEASURE_SECONDS = %s; globalThis.OVIDRA_MEASURE_FILES = [' "$seconds"
    for file in "$@"; do printf '"%s",' "$file"; done
    printf '];\nglobalThis.OVIDRA_MEASURE_FOLDER = ['
    for file in "$(dirname "$1")"/measure-*.mp4; do printf '"%s",' "$file"; done
    printf '];\n'
    cat "$here/players_cpu_in_program.js"
  } > "$work/measure.js"
  export OVIDRA_WEBVIEW_CHECK_SCRIPT="$work/measure.js"
  check_mark='\[measure\]'
  start_program "$work/program.log" "$program"
  follow_check '^\(start\|FAIL\)' 180
  if check_lines | grep -q '^FAIL'; then check_failed "$(check_lines | grep '^FAIL')"; fi
  tree_ticks() { for p in $(process_tree "$pid"); do process_ticks "$p"; done | awk '{ s += $1 } END { print s }'; }
  web_ticks() {
    for p in $(process_tree "$pid"); do
      case "$(cat /proc/"$p"/comm 2>/dev/null)" in WebKitWebProces*) process_ticks "$p" ;; esac
    done | awk '{ s += $1 } END { print s + 0 }'
  }
  tree0=$(tree_ticks) web0=$(web_ticks)
  follow_check '^\(end\|FAIL\)' 180
  tree1=$(tree_ticks) web1=$(web_ticks)
  stop_program
  echo "$((tree1 - tree0)) $((web1 - web0))"
  exit 0
fi

program="$(cd "$1" && pwd)/app/ovidra"
seconds=${2:-20}
run_begin '' 1500
# OVIDRA_MEASURE_SILENT=1: files without sound, played on the video clock.
for n in 1 2 3; do
  if [ -n "${OVIDRA_MEASURE_SILENT:-}" ]; then sound=; else sound="-f lavfi -i sine=frequency=$((300 + 100 * n)):sample_rate=48000:duration=90 -c:a aac"; fi
  # shellcheck disable=SC2086
  ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "testsrc2=size=1280x720:rate=30:duration=90" $sound \
    -c:v libx264 -preset veryfast -g 30 -pix_fmt yuv420p -shortest -movflags +faststart "$work/measure-$n.mp4"
done
hz=$(getconf CLK_TCK)
xvfb-run -a -s "-noreset -screen 0 1920x1200x24" dbus-run-session -- "$0" --run "$program" "$seconds" \
  "$work/measure-1.mp4" > "$work/one.out"
xvfb-run -a -s "-noreset -screen 0 1920x1200x24" dbus-run-session -- "$0" --run "$program" "$seconds" \
  "$work/measure-1.mp4" "$work/measure-2.mp4" "$work/measure-3.mp4" > "$work/three.out"
set -- $(tail -n 1 "$work/one.out") $(tail -n 1 "$work/three.out")
awk -v one="$1" -v oneweb="$2" -v three="$3" -v threeweb="$4" -v hz="$hz" -v s="$seconds" 'BEGIN {
  printf "one player:    %.2f cores (web process %.2f)\n", one / hz / s, oneweb / hz / s
  printf "three players: %.2f cores (web process %.2f)\n", three / hz / s, threeweb / hz / s
  printf "three players / three times one: %.2f\n", three / (3 * one) }'
