#!/bin/sh
# Start-up figures inside the program, not run by CI: navigation start, and process start, to the
# first painted home view of the embedded page in the real program, beside the same two spans to
# the first painted frame of a minimal static page in a bare GTK + WebKitGTK window (its load
# event too), alternating in one run (medians of warm runs, and the median, min and max of each
# round's ratio program/minimal). Both marks are the second animation frame after the view is in
# the document: the frame that painted it has ended. The program's home view is then painted under
# the start-up splash, whose minimum time on screen delays only its dismissal. The third span,
# process start to navigation start, is what both pay before their page: the loader, GTK, the
# window and the web process. Further builds of the program (a change against its base) take their
# turns in the same rounds; each round starts at another one, so no build always runs right after
# the same other. With OVIDRA_MEASURE_COMPOSITED set, both run in WebKit's compositing mode under a
# compositing manager, the mode the program runs in on a desktop; otherwise that mode is off, as in
# the page's in-program checks.
#   startup_in_program.sh <ovidra> [runs [<other ovidra>...]]     (use release builds)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../tests/program_run.sh"
in_display 1400x900 "$0" "$@"
runs=${2:-9}
# The programs are the positional parameters from here on.
first=$1
shift $(($# > 1 ? 2 : 1))
set -- "$first" "$@"
run_begin '' 3600

cc -O2 -o "$work/anchor" "$here/static_page_anchor.c" $(pkg-config --cflags --libs gtk4 webkitgtk-6.0)

program_environment ${OVIDRA_MEASURE_COMPOSITED:+composited}

epoch_ms() { echo $(($(date +%s%N) / 1000000)); }

# Prints "<from navigation start> <from process start> <process start to navigation start> <page
# received> <script run> <first paint> <committed> <first frame>" in ms; the last five count from
# navigation start ("?" for a step a page does not report).
program_once() {
  launched=$(epoch_ms)
  # A log of its own each run: the web process of the run before may still be writing into its file.
  start_program "$work/program.$run.$2.out" "$1"
  wait_for 'the first render' 60 grep -q '\[ovidra\] first render after' "$program_log"
  stop_program
  grep -a -m 1 '\[ovidra\] first render after' "$program_log" | awk -v at="$launched" '
    function step(name) { return match($0, name " [0-9?.]+ ms") ? substr($0, RSTART + length(name) + 1, RLENGTH - length(name) - 4) : "?" }
    {
      match($0, /first render after [0-9.]+ ms \(epoch [0-9]+/)
      split(substr($0, RSTART, RLENGTH), f, " ")
      print f[4], f[7] - at, f[7] - at - f[4], step("page received"), step("script run"), step("first paint"), step("committed"), step("first frame")
    }'
}

# Prints "<shown from navigation start> <shown from process start> <process start to navigation
# start> <load event from navigation start> <first paint from navigation start>" in ms.
anchor_once() {
  launched=$(epoch_ms)
  "$work/anchor" 2>/dev/null |
    sed -n 's/^minimal static page load event after \([0-9]*\) ms (epoch [0-9]* ms), shown after \([0-9]*\) ms (epoch \([0-9]*\) ms), first paint \([0-9?]*\) ms$/\1 \2 \3 \4/p' |
    awk -v at="$launched" '{ print $2, $3 - at, $3 - at - $2, $1, $4 }'
}

load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)
: > "$work/anchor.ms"
for slot in $(seq 1 $#); do : > "$work/program$slot.ms"; done
run=0
while [ "$run" -le "$runs" ]; do
  # Slot 0 is the anchor's, slot n the n-th program's.
  for turn in $(seq 0 $#); do
    slot=$(((turn + run) % ($# + 1)))
    if [ "$slot" -eq 0 ]; then
      figures=$(anchor_once)
      file="$work/anchor.ms"
    else
      eval "program=\${$slot}"
      figures=$(program_once "$program" "$slot")
      file="$work/program$slot.ms"
    fi
    # The first round fills the caches.
    if [ "$run" -gt 0 ]; then echo "$figures" >> "$file"; fi
  done
  run=$((run + 1))
done

# spread <file> <column>: "median ms (min–max)"
spread() { awk -v c="$2" '$c != "?" { print $c }' "$1" | sort -n | awk '{ v[NR] = $1 } END { printf "%s ms (%s–%s)", v[int((NR + 1) / 2)], v[1], v[NR] }'; }
median() { awk -v c="$2" '$c != "?" { print $c }' "$1" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# The steps between, each the median of its own span in every run: the render (script run to
# commit), style and layout (commit to the frame), the paint (the frame to the next one).
span() { awk -v a="$2" -v b="$3" '$a != "?" && $b != "?" { print $b - $a }' "$1" | sort -n | awk '{ v[NR] = $1 } END { print NR ? v[int((NR + 1) / 2)] : "?" }'; }
# ratios <file> <column>: the program's span over the anchor's in the same round, "median (min–max)".
ratios() {
  paste -d' ' "$1" "$anchor" | awk -v c="$2" -v n="$(head -n 1 "$1" | wc -w)" '$c != "?" && $(n + c) > 0 { printf "%.3f\n", $c / $(n + c) }' |
    sort -n | awk '{ v[NR] = $1 } END { printf "%.2f (%.2f–%.2f)", v[int((NR + 1) / 2)], v[1], v[NR] }'
}
anchor="$work/anchor.ms"
echo "minimal static page's first painted frame (medians of $runs warm runs, min–max): from navigation start $(spread "$anchor" 1), from process start $(spread "$anchor" 2); process start to navigation start $(spread "$anchor" 3); load event $(median "$anchor" 4) ms, first contentful paint $(median "$anchor" 5) ms from navigation start"
slot=1
for program in "$@"; do
  f="$work/program$slot.ms"
  echo "program $program:"
  for span in 1 2 3; do
    case $span in
      1) what="first painted home view from navigation start" ;;
      2) what="first painted home view from process start" ;;
      3) what="process start to navigation start" ;;
    esac
    echo "  $what: $(spread "$f" "$span"), per-round ratio program/minimal $(ratios "$f" "$span")"
  done
  echo "  from navigation start: received $(median "$f" 4) ms, script run $(median "$f" 5) ms, first view committed $(median "$f" 7) ms, its frame began $(median "$f" 8) ms, first render $(median "$f" 1) ms"
  echo "  steps: script run to commit $(span "$f" 5 7) ms, commit to its frame $(span "$f" 7 8) ms, that frame to the next $(span "$f" 8 1) ms"
  # The splash is the program's own static content: its first paint against the minimal page's.
  echo "  first contentful paint (the splash) from navigation start: $(spread "$f" 6)"
  slot=$((slot + 1))
done
echo "load average: $load_at_start at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end"
