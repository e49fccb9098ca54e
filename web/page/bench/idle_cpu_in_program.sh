#!/bin/sh
# Idle CPU of the main window's pages inside the program, not run by CI: home, cloud (signed
# out), film library and music library, each opened through the sidebar with a fresh data folder,
# then 20 s without input, and home once more at the end; the CPU of the program's whole process
# tree (the web processes included) over those 20 s, as a share of one core, with each process's
# clock ticks. Anchor, in the same run: a bare GTK + WebKitGTK window showing a minimal static page
# (static_page_anchor.c), idle over the same 20 s. The page script (idle_cpu_in_program.js) also
# lists what an idle page still does: running animations, animation frames, timers and commands.
# With OVIDRA_MEASURE_PLAYING naming a media file, the program starts with it, so a player window
# plays it all along: the main window's web process (the first one started) then shows what its
# pages still do while a player plays.
#   idle_cpu_in_program.sh <ovidra> [composited]   (use the release build)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../tests/program_run.sh"
in_display 1400x900 "$0" "$@"
program=$1
seconds=20
run_begin "${OVIDRA_MEASURE_SHOTS:-}" 600
check_mark='\[measure\]'
cc -O2 -o "$work/anchor" "$here/static_page_anchor.c" $(pkg-config --cflags --libs gtk4 webkitgtk-6.0)
program_environment "${2:-}"
export OVIDRA_WEBVIEW_CHECK_SCRIPT="$work/measure.js"
{ printf 'globalThis.OVIDRA_MEASURE_HOLD_MS = %d;\n' $(((seconds + 3) * 1000)); cat "$here/idle_cpu_in_program.js"; } > "$work/measure.js"
hz=$(getconf CLK_TCK)

tree_ticks() { for p in $(process_tree "$pid"); do process_ticks "$p"; done | awk '{ s += $1 } END { print s }'; }
# Prints "<name> <share of a core>" and each process's ticks (indented) over $seconds of idle.
idle_figure() {
  for p in $(process_tree "$pid"); do echo "$p $(process_ticks "$p")"; done > "$work/begin"
  sleep "$seconds"
  for p in $(process_tree "$pid"); do echo "$p $(process_ticks "$p") $(cat /proc/"$p"/comm)"; done > "$work/end"
  awk -v hz="$hz" -v s="$seconds" -v name="$1" 'NR == FNR { b[$1] = $2; next }
    { t = $2 - b[$1]; sum += t; if (t > 0) line = line sprintf(" %s/%s %d", $3, $1, t) }
    END { printf "%-11s %5.1f %% of a core  (ticks:%s)\n", name, sum * 100 / hz / s, line }' "$work/begin" "$work/end"
}

# The anchor first, on its own.
start_program "$work/anchor.out" "$work/anchor" --stay
wait_for 'the anchor page' 60 grep -q 'minimal static page' "$work/anchor.out"
sleep 5
idle_figure anchor | tee "$work/figures"
stop_program

start_program "$work/program.out" "$program" ${OVIDRA_MEASURE_PLAYING:+"$OVIDRA_MEASURE_PLAYING"}
for page in home cloud library music home-later; do
  follow_check "^\\(idle $page start\\|FAIL\\)" 90
  if check_lines | grep -q '^FAIL'; then check_failed 'the page script failed'; fi
  idle_figure "$page" | tee -a "$work/figures"
done
follow_check '^\(done\|FAIL\)' 90
stop_program
check_lines | sed -n 's/^idle \([a-z-]*\) \(sent\|animations\|frames\) /\1 \2: /p'
awk 'NR == 1 { anchor = $2 } NR > 1 { printf "%-11s %.1f × the anchor\n", $1, (anchor > 0 ? $2 / anchor : 0) }' "$work/figures"
