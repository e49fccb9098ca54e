#!/bin/sh
# Visualiser figures inside the program, not run by CI: the player window plays a generated song
# (a second one beside it, so that the queue's album carousel can be chosen) under a virtual
# display; for each immersive style, the animation frames the page gets per second and the CPU of
# the WebKit web processes and of the whole program (all its processes) over the same 10 s window,
# as a share of one core, and the web processes' CPU time per animation frame; the player window's
# web process is also given alone.
# visualizers_in_program.js drives the page.
#   visualizers_in_program.sh <ovidra> [seconds per style] [phases...]   (use the release build)
# The phases are 空页, 静止, 小元素旋转 and the style ids; all of them without a list.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../tests/program_run.sh"
in_display 1400x900 "$0" "$@"
program=$1
seconds=${2:-10}
shift $(($# < 2 ? $# : 2))
run_begin '' 3600
check_mark='\[measure\]'
program_environment
export OVIDRA_WEBVIEW_CHECK_SCRIPT="$work/measure.js"
mkdir -p "$work/音乐"
ffmpeg -v error -f lavfi -i "gradients=s=320x320:c0=0x2f8cff:c1=0xff6a3d:x0=0:y0=0:x1=320:y1=320:d=1" -frames:v 1 "$work/cover.png"
for name in 晴天 雨天; do
  ffmpeg -v error -f lavfi -i "aevalsrc='0.5*sin(2*PI*t*(180+160*mod(floor(t),5)))*(0.55+0.45*sin(2*PI*2*t))':s=44100:d=$((seconds * 5 + 60))" \
    -i "$work/cover.png" -map 0:a -map 1:v -c:a libmp3lame -b:a 128k -c:v mjpeg -disposition:v attached_pic -id3v2_version 3 \
    -metadata title=$name -metadata artist=测试艺人 -metadata album=测试专辑 "$work/音乐/$name.mp3"
done
phases=
[ $# -eq 0 ] || phases=$(printf '"%s",' "$@")
{ printf 'globalThis.OVIDRA_MEASURE_SECONDS = %d;\nglobalThis.OVIDRA_MEASURE_STYLES = [%s];\n' "$seconds" "${phases%,}"; cat "$here/visualizers_in_program.js"; } > "$work/measure.js"

start_program "$work/program.out" "$program" "$work/音乐/晴天.mp3" "$work/音乐/雨天.mp3"
# Clock ticks of the program's process tree, of its WebKit web processes, and of the player
# window's web process alone (the one started last; the main window has its own).
sample() {
  all=0 web=0 player=0 newest=0
  for p in $(process_tree "$pid"); do
    t=$(process_ticks "$p")
    all=$((all + t))
    case "$(cat /proc/"$p"/comm 2>/dev/null)" in
      WebKitWebProces*)
        web=$((web + t))
        born=$(sed 's/.*) //' /proc/"$p"/stat | cut -d' ' -f20)
        if [ "$born" -gt "$newest" ]; then newest=$born player=$t; fi ;;
    esac
  done
  echo "$all $web $player $(date +%s%N)"
}
hz=$(getconf CLK_TCK)
line=0
last_progress= moved_at=$(date +%s)
while :; do
  text=$(check_lines | grep '^\(start\|end\|skip\|done\|FAIL\)' | sed -n "$((line + 1))p")
  case "$text" in
    done* | FAIL*) break ;;
    "skip "*) echo "${text#skip }"; line=$((line + 1)) ;;
    "start "*) started=$(sample); line=$((line + 1)) ;;
    "end "*)
      ended=$(sample)
      set -- ${text#end }
      echo "$started $ended" | awk -v style="$1" -v frames="$2" -v span="$3" -v hz="$hz" '{
        wall = ($8 - $4) / 1e9
        if (frames < 1) frames = 1
        printf "%s: %.1f animation frames/s; web processes %.1f %% of one core (%.1f ms a frame; of them the player window %.1f %%, %.1f ms), whole program %.1f %%\n",
          style, frames / span, ($6 - $2) / hz / wall * 100, ($6 - $2) / hz * 1000 / frames, ($7 - $3) / hz / wall * 100, ($7 - $3) / hz * 1000 / frames, ($5 - $1) / hz / wall * 100 }'
      line=$((line + 1)) ;;
    *) wait_round 'the next measure line' 120 ;;
  esac
done
case "$text" in FAIL*) check_failed "the figure failed: $text" ;; esac
