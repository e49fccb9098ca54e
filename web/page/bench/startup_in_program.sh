#!/bin/sh
# Start-up figures inside the program, not run by CI: navigation start, and process start, to the
# first painted home view of the embedded page in the real program, beside the same two spans to
# the first painted frame of a minimal static page in a bare GTK + WebKitGTK window (its load
# event too), alternating in one run (medians of warm runs). Both marks are the second animation
# frame after the view is in the document. The third span, process start to navigation start, is
# what both pay before their page: the loader, GTK, the window and the web process.
#   startup_in_program.sh <ovidra> [runs]     (use the release build)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../tests/program_run.sh"
in_display 1400x900 "$0" "$@"
program=$1
runs=${2:-9}
run_begin '' 3600

cc -O2 -o "$work/anchor" "$here/static_page_anchor.c" $(pkg-config --cflags --libs gtk4 webkitgtk-6.0)

program_environment

epoch_ms() { echo $(($(date +%s%N) / 1000000)); }

# Prints "<from navigation start> <from process start> <process start to navigation start> <page
# received> <script run> <first paint> <committed> <first frame>" in ms; the last five count from
# navigation start ("?" for a step a page does not report).
program_once() {
  launched=$(epoch_ms)
  # A log of its own each run: the web process of the run before may still be writing into its file.
  start_program "$work/program.$run.out" "$program"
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
: > "$work/program.ms"
: > "$work/anchor.ms"
run=0
while [ "$run" -le "$runs" ]; do
  p=$(program_once)
  a=$(anchor_once)
  # The first round fills the caches.
  if [ "$run" -gt 0 ]; then
    echo "$p" >> "$work/program.ms"
    echo "$a" >> "$work/anchor.ms"
  fi
  run=$((run + 1))
done

# median <file> <column>
median() { awk -v c="$2" '{ print $c }' "$1" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
for span in 1 2; do
  if [ "$span" -eq 1 ]; then from="navigation start"; else from="process start"; fi
  p=$(median "$work/program.ms" "$span")
  a=$(median "$work/anchor.ms" "$span")
  echo "from $from: program's first painted home view $p ms, minimal static page's first painted frame $a ms (medians of $runs warm runs)"
  awk -v p="$p" -v a="$a" 'BEGIN { printf "  ratio program/minimal: %.2f\n", p / a }'
done
p=$(median "$work/program.ms" 3)
a=$(median "$work/anchor.ms" 3)
echo "process start to navigation start: program $p ms, minimal static page $a ms"
awk -v p="$p" -v a="$a" 'BEGIN { printf "  ratio program/minimal: %.2f\n", p / a }'
echo "the minimal static page's load event: $(median "$work/anchor.ms" 4) ms from navigation start"
echo "the program's page from navigation start: received $(median "$work/program.ms" 4) ms, script run $(median "$work/program.ms" 5) ms, first view committed $(median "$work/program.ms" 7) ms, its frame began $(median "$work/program.ms" 8) ms, first render $(median "$work/program.ms" 1) ms"
# The steps between, each the median of its own span in every run: the render (script run to
# commit), style and layout (commit to the frame), the paint (the frame to the next one).
span() { awk -v a="$1" -v b="$2" '$a != "?" && $b != "?" { print $b - $a }' "$work/program.ms" | sort -n | awk '{ v[NR] = $1 } END { print NR ? v[int((NR + 1) / 2)] : "?" }'; }
echo "  steps: script run to commit $(span 5 7) ms, commit to its frame $(span 7 8) ms, that frame to the next $(span 8 1) ms"
# The splash is the program's own static content: its first paint against the minimal page's.
echo "first contentful paint from navigation start: the program's splash $(median "$work/program.ms" 6) ms, the minimal static page $(median "$work/anchor.ms" 5) ms"
echo "load average: $load_at_start at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end"
