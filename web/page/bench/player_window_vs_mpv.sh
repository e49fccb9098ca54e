#!/bin/sh
# The program playing a generated 60 s 1080p30 file (H.264 and AAC) in its player window against
# mpv with its X11 output (--vo=x11, no audio output) playing the same file in a window of the same
# size, with a bare GTK + WebKitGTK window showing a minimal static page (static_page_anchor.c) open
# beside it: the least a player under a web view takes. Not run by CI. Interleaved rounds on one
# virtual display; each round measures the same span of steady playback (after 3 s of playing):
# CPU seconds per playback second of the whole process tree, and of the X server beside it, the
# tree's peak PSS (and at that peak each process's, by kind: the UI process, each WebKit web
# process, the network process, the others; the anchor's PSS is mpv's and the bare page's trees
# summed, by kind too; beside each its anonymous part, which pages of files other programs on the
# machine map do not move), and dropped frames (the program's native view counters over the span, and
# over its whole playback the pictures its presenter was given but never drew; mpv's output and
# decoder drops). Prints every round, then
# min / median / max of each figure, of the per-round PSS ratio (and of its anonymous part), and
# the ratios of the medians.
# player_window_in_program.js drives the program's page.
#   player_window_vs_mpv.sh <ovidra> [rounds, default 5] [seconds, default 30] [WxH window, default 1280x720]
#                           [GTK renderer, default cairo as in the program's checks; gl for GTK's own choice here]
#                           [picture: sdr (default) or hdr10] [size: opened (default) or full]
# With full every window is full-screen (under a window manager): the player window from its page,
# mpv with --fs, the bare page's window too.
# With OVIDRA_MEASURE_COMPOSITED set, the program and the bare page run in WebKit's compositing mode
# under a compositing manager, the mode the program runs in on a desktop; otherwise that mode is off.
# With hdr10 the file is HEVC Main 10, PQ with BT.2020 primaries and HDR10 metadata, and the anchor is
# mpv tone-mapping it on its GPU output over software GL (--vo=gpu --gpu-sw=yes).
# Use an uninstrumented build (build/release).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../tests/program_run.sh"
in_display 1920x1200 "$0" "$@"
program=$1
rounds=${2:-5}
seconds=${3:-30}
window=${4:-1280x720}
renderer=${5:-cairo}
picture=${6:-sdr}
size=${7:-opened}
run_begin '' $((rounds * (seconds + 60) * 2 + 600))
check_mark='\[measure\]'
program_environment ${OVIDRA_MEASURE_COMPOSITED:+composited}
export GSK_RENDERER="$renderer"
export OVIDRA_WEBVIEW_CHECK_SCRIPT="$work/measure.js"
{
  printf 'globalThis.OVIDRA_MEASURE_SECONDS = %d;\n' "$seconds"
  [ "$size" != full ] || printf 'globalThis.OVIDRA_MEASURE_FULLSCREEN = true;\n'
  cat "$here/player_window_in_program.js"
} > "$work/measure.js"
cc -O2 -o "$work/page" "$here/static_page_anchor.c" $(pkg-config --cflags --libs gtk4 webkitgtk-6.0)
page_options=--stay
if [ "$picture" = hdr10 ]; then
  video="-c:v libx265 -preset ultrafast -pix_fmt yuv420p10le -x265-params log-level=error:keyint=30:hdr10=1:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:master-display=G(8500,39850)B(6550,2300)R(35400,14600)WP(15635,16450)L(10000000,50):max-cll=1000,400"
  anchor="--vo=gpu --gpu-sw=yes"
else
  video="-c:v libx264 -preset veryfast -g 30 -pix_fmt yuv420p"
  anchor="--vo=x11"
fi
if [ "$size" = full ]; then
  anchor="$anchor --fs"
  page_options="--stay --fullscreen"
  # Full-screen windows need a window manager.
  openbox --sm-disable > "$work/openbox.out" 2>&1 &
  fake_pids="$fake_pids $!"
  wait_for 'the window manager' 20 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'
fi
# shellcheck disable=SC2086
ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=60" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=60" $video -c:a aac -shortest -movflags +faststart \
  "$work/media.mp4"
# mpv's drop counters (output and decoder), the last values seen, when it quits.
cat > "$work/drops.lua" <<'LUA'
local seen = { ["frame-drop-count"] = 0, ["decoder-frame-drop-count"] = 0 }
for name in pairs(seen) do
  mp.observe_property(name, "number", function(_, value) if value then seen[name] = value end end)
end
mp.register_event("shutdown", function()
  mp.msg.warn("drops " .. seen["frame-drop-count"] .. " " .. seen["decoder-frame-drop-count"])
end)
LUA
hz=$(getconf CLK_TCK)
display_number=${DISPLAY#:}
server=$(ps -eo pid=,args= | awk -v d=":$display_number" '$2 ~ /Xvfb$/ && $3 == d { print $1 }' | head -n 1)

tree_ticks() { for p in $(process_tree "$1"); do process_ticks "$p"; done | awk '{ s += $1 } END { print s + 0 }'; }
# One line per process of the trees of the roots $1: "<PSS KiB> <kind> <anonymous PSS KiB>" (the
# rest maps files, whose pages other programs on the machine may share), the kind from its command
# name (the UI process is the first root; WebKit's web processes numbered in the order they started).
tree_pss_by_process() {
  local web=0 kind name
  for p in $(for root in $1; do process_tree "$root"; done); do
    name=$(cat /proc/"$p"/comm 2>/dev/null) || continue
    case $name in
      WebKitWebProces*) web=$((web + 1)) kind="web-process-$web" ;;
      WebKitNetworkPr*) kind=network-process ;;
      *) kind="other:$name" ;;
    esac
    [ "$p" != "${1%% *}" ] || kind=ui-process
    awk -v kind="$kind" '/^Pss:/ { p = $2 } /^Pss_Anon:/ { a = $2 } END { if (p != "") print p, kind, a + 0 }' \
      /proc/"$p"/smaps_rollup 2>/dev/null || true
  done
}
# Samples the PSS of the trees of the roots $1 every second until the file $2 appears; prints the
# largest total and keeps that sample's processes in $2.processes.
peak_pss() {
  local peak=0 now
  while [ ! -e "$2" ]; do
    tree_pss_by_process "$1" > "$2.sample"
    now=$(awk '{ s += $1 } END { print s + 0 }' "$2.sample")
    [ "$now" -le "$peak" ] || { peak=$now; mv "$2.sample" "$2.processes"; }
    sleep 1
  done
  echo "$peak"
}

# Prints "<CPU s per s> <X server CPU s per s> <peak PSS MiB> <dropped frames> <processes>
# <pictures not drawn>".
program_round() {
  start_program "$work/program.out" "$program" "$work/media.mp4"
  follow_check '^\(start\|FAIL\)' 120
  if check_lines | grep -q '^FAIL'; then check_failed "the round failed: $(check_lines | grep '^FAIL')"; fi
  local t0 x0 t1 x1 dropped0 dropped1 count
  t0=$(tree_ticks "$pid") x0=$(process_ticks "$server")
  rm -f "$work/ended" "$work/ended.processes"
  peak_pss "$pid" "$work/ended" > "$work/pss" &
  local sampler=$!
  follow_check '^\(end\|FAIL\)' 120
  t1=$(tree_ticks "$pid") x1=$(process_ticks "$server")
  count=$(process_tree "$pid" | wc -l)
  : > "$work/ended"
  wait "$sampler"
  # The peak sample's PSS per kind of process (the helpers summed as "others"), one line each.
  awk '{ k = $2 ~ /^other:/ ? "others" : $2; s[k] += $1; s[k ",anonymous"] += $3 }
    END { for (k in s) printf "%s %.1f\n", k, s[k] / 1024 }' \
    "$work/ended.processes" | sort >> "$work/program.kinds"
  awk '{ s += $3 } END { printf "%.1f\n", s / 1024 }' "$work/ended.processes" >> "$work/program.anonymous"
  awk '{ printf " %s=%.0f(%.0f)", $2, $1 / 1024, $3 / 1024 }' "$work/ended.processes" > "$work/program.processes"
  if check_lines | grep -q '^FAIL'; then check_failed "the round failed: $(check_lines | grep '^FAIL')"; fi
  dropped0=$(check_lines | sed -n 's/^start [0-9]* [0-9]* \([0-9]*\).*/\1/p' | tail -n 1)
  dropped1=$(check_lines | sed -n 's/^end [0-9]* [0-9]* \([0-9]*\).*/\1/p' | tail -n 1)
  # The presenter reports as the player window closes (a build without the report: 20 s, then on).
  local waited=0
  while [ "$waited" -lt 200 ] && ! grep -q 'presenter pictures' "$program_log"; do
    sleep 0.1
    waited=$((waited + 1))
  done
  stop_program
  local undrawn
  undrawn=$(sed -n 's/.*presenter pictures shown=\([0-9]*\) converted=[0-9]* drawn=\([0-9]*\).*/\1 \2/p' "$program_log" |
    awk '{ print $1 - $2 }' | head -n 1)
  echo "$t0 $t1 $x0 $x1 $(cat "$work/pss") $((dropped1 - dropped0)) $count ${undrawn:-?}" |
    awk -v hz="$hz" -v s="$seconds" '{ printf "%.3f %.3f %.1f %d %d %s\n", ($2 - $1) / hz / s, ($4 - $3) / hz / s, $5 / 1024, $6, $7, $8 }'
}

# mpv ends by itself a second after the span, so that it reports its counters. The bare page opens
# first and stays until mpv has ended.
mpv_round() {
  # shellcheck disable=SC2086
  "$work/page" $page_options > "$work/page.out" 2>&1 &
  local page_pid=$!
  fake_pids="$fake_pids $page_pid"
  wait_for 'the bare page' 60 grep -q 'minimal static page' "$work/page.out"
  # shellcheck disable=SC2086
  mpv --no-config $anchor --ao=null --geometry="$window" --script="$work/drops.lua" --end=$((seconds + 4)) \
    --msg-level=all=warn,vo=error "$work/media.mp4" > "$work/mpv.out" 2>&1 &
  local mpv_pid=$! t0 x0 t1 x1
  sleep 3
  t0=$(tree_ticks "$mpv_pid") x0=$(process_ticks "$server")
  rm -f "$work/ended"
  peak_pss "$mpv_pid $page_pid" "$work/ended" > "$work/pss" &
  local sampler=$!
  sleep "$seconds"
  t1=$(tree_ticks "$mpv_pid") x1=$(process_ticks "$server")
  : > "$work/ended"
  wait "$sampler"
  wait "$mpv_pid" || true
  kill "$page_pid"
  wait "$page_pid" || true
  # mpv is the first root: the peak sample's PSS of mpv and of the bare page's processes by kind.
  awk '{ k = $2 == "ui-process" ? "mpv" : $2 == "other:page" ? "page-ui-process" : $2 ~ /^other:/ ? "page-others" : "page-" $2
      s[k] += $1; s[k ",anonymous"] += $3 }
    END { for (k in s) printf "%s %.1f\n", k, s[k] / 1024 }' "$work/ended.processes" | sort >> "$work/mpv.kinds"
  awk '{ s += $3 } END { printf "%.1f\n", s / 1024 }' "$work/ended.processes" >> "$work/mpv.anonymous"
  awk '{ printf " %s=%.0f(%.0f)", $2 == "ui-process" ? "mpv" : $2 == "other:page" ? "page-ui-process" : $2, $1 / 1024,
      $3 / 1024 }' \
    "$work/ended.processes" > "$work/mpv.processes"
  local drops
  drops=$(sed -n 's/.*drops \([0-9?]*\) \([0-9?]*\).*/\1 \2/p' "$work/mpv.out" | awk '{ print $1 + $2 }')
  echo "$t0 $t1 $x0 $x1 $(cat "$work/pss") ${drops:-0}" |
    awk -v hz="$hz" -v s="$seconds" '{ printf "%.3f %.3f %.1f %d 1\n", ($2 - $1) / hz / s, ($4 - $3) / hz / s, $5 / 1024, $6 }'
}

: > "$work/program.rounds"
: > "$work/program.kinds"
: > "$work/mpv.rounds"
: > "$work/mpv.kinds"
: > "$work/program.anonymous"
: > "$work/mpv.anonymous"
r=1
while [ "$r" -le "$rounds" ]; do
  if [ $((r % 2)) -eq 1 ]; then
    program_round >> "$work/program.rounds"
    mpv_round >> "$work/mpv.rounds"
  else
    mpv_round >> "$work/mpv.rounds"
    program_round >> "$work/program.rounds"
  fi
  echo "round $r: program $(tail -n 1 "$work/program.rounds")  mpv $(tail -n 1 "$work/mpv.rounds")"
  echo "  program PSS MiB (anonymous) by process at its peak:$(cat "$work/program.processes")"
  echo "  anchor PSS MiB (anonymous) by process at its peak:$(cat "$work/mpv.processes")"
  r=$((r + 1))
done
echo "(per round: CPU s per s, X server CPU s per s, peak PSS MiB, dropped frames, processes[, pictures not drawn])"
summary() {
  awk -v name="$1" -v col="$2" '{ v[NR] = $col }
    END {
      for (i = 1; i <= NR; i++) for (j = i + 1; j <= NR; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
      printf "%s min %s / median %s / max %s\n", name, v[1], v[int((NR + 1) / 2)], v[NR] }' "$3"
}
for who in program mpv; do
  summary "$who CPU s per s:          " 1 "$work/$who.rounds"
  summary "$who X server CPU s per s: " 2 "$work/$who.rounds"
  summary "$who peak PSS MiB:         " 3 "$work/$who.rounds"
  summary "$who dropped frames:       " 4 "$work/$who.rounds"
done
summary "program pictures not drawn:  " 6 "$work/program.rounds"
for who in program mpv; do
  for kind in $(cut -d' ' -f1 "$work/$who.kinds" | sort -u); do
    grep "^$kind " "$work/$who.kinds" | cut -d' ' -f2 > "$work/kind"
    summary "$who PSS MiB, $kind:" 1 "$work/kind"
  done
done
# Per round: the program's peak PSS over the anchor's (mpv and the bare page).
paste -d' ' "$work/program.rounds" "$work/mpv.rounds" | awk '{ printf "%.3f\n", $3 / $(NF - 2) }' > "$work/pss.ratios"
summary "PSS per round, program / anchor:" 1 "$work/pss.ratios"
# The same of the anonymous PSS at those peaks: what the processes themselves wrote.
paste -d' ' "$work/program.anonymous" "$work/mpv.anonymous" | awk '{ printf "%.3f\n", $1 / $2 }' > "$work/anonymous.ratios"
summary "anonymous PSS per round, program / anchor:" 1 "$work/anonymous.ratios"
echo "load $(cut -d' ' -f1-3 /proc/loadavg)"
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
pc=$(cut -d' ' -f1 "$work/program.rounds" | median) mc=$(cut -d' ' -f1 "$work/mpv.rounds" | median)
pp=$(cut -d' ' -f3 "$work/program.rounds" | median) mp=$(cut -d' ' -f3 "$work/mpv.rounds" | median)
goal=1.5x
[ "$picture" != hdr10 ] || goal=1.0x
awk -v pc="$pc" -v mc="$mc" -v pp="$pp" -v mp="$mp" -v anchor="$anchor" -v goal="$goal" 'BEGIN {
  printf "medians: CPU %.2fx mpv %s (goal %s), PSS %.2fx mpv and the bare page (goal 1.0x)\n", pc / mc, anchor, goal, pp / mp }'
