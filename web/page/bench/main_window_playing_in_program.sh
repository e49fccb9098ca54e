#!/bin/sh
# The main window's own CPU while a player window plays a generated 1080p30 file, not run by CI:
# the program starts with the file (its player window plays it all along, in front of the main
# window, under a window manager), and the main window shows home, cloud (signed out), film library
# and music library in turn, each held still for a while, then is minimised for as long; several
# rounds. For each hold it takes the clock ticks of the main window's web process (the first one
# the program starts), the player window's, and the program's own process (the UI process: GTK
# drawing of both windows, the player core), as a share of one core. Anchor, in the same run and
# over the same holds: a bare GTK + WebKitGTK window with a minimal static page
# (static_page_anchor.c), open beside the program. The page script
# (main_window_playing_in_program.js) lists what the main window did in each hold.
#   main_window_playing_in_program.sh <ovidra> [rounds] [hold seconds]   (use the release build)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../tests/program_run.sh"
in_display 1920x1080 "$0" "$@"
program=$1
rounds=${2:-3}
hold=${3:-20}
settle=5
pages='home cloud library music minimised'
run_begin "${OVIDRA_MEASURE_SHOTS:-}" $((300 + rounds * 5 * (hold + settle + 5)))
check_mark='\[measure\]'
hz=$(getconf CLK_TCK)
if [ -n "${OVIDRA_MEASURE_MEDIA:-}" ]; then cp "$OVIDRA_MEASURE_MEDIA" "$work/play.mp4"; else ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i testsrc2=size=1920x1080:rate=30 \
  -f lavfi -i sine=frequency=440:sample_rate=48000 -t $((120 + rounds * 5 * (hold + settle + 2))) \
  -c:v libx264 -preset veryfast -g 30 -pix_fmt yuv420p -c:a aac -shortest -movflags +faststart "$work/play.mp4"; fi
cc -O2 -o "$work/anchor" "$here/static_page_anchor.c" $(pkg-config --cflags --libs gtk4 webkitgtk-6.0)
program_environment
# Minimising needs a window manager; the player window's placement in front comes from it too.
openbox --sm-disable > "$work/openbox.out" 2>&1 &
fake_pids="$fake_pids $!"
wait_for 'the window manager' 20 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'
export OVIDRA_WEBVIEW_CHECK_SCRIPT="$work/measure.js"
{
  printf 'globalThis.OVIDRA_MEASURE = { hold: %d, settle: %d, rounds: %d };\n' $((hold * 1000)) $((settle * 1000)) "$rounds"
  cat "$here/main_window_playing_in_program.js"
} > "$work/measure.js"

"$work/anchor" --stay > "$work/anchor.out" 2>&1 &
anchor=$!
fake_pids="$fake_pids $anchor"
wait_for 'the anchor page' 60 grep -q 'minimal static page' "$work/anchor.out"

# "<role> <ticks>" for every process that counts: the program (ui), its web processes in the order
# they started (main-web first, then player-web), and the anchor's two.
roles() {
  local p web=0
  echo "ui $(process_ticks "$pid")"
  for p in $(process_tree "$pid"); do
    [ "$(cat /proc/"$p"/comm 2>/dev/null)" = WebKitWebProces ] || continue
    echo "$(cut -d' ' -f22 /proc/"$p"/stat) $p"
  done | sort -n | while read -r _ p; do
    web=$((web + 1))
    case $web in 1) echo "main-web $(process_ticks "$p")" ;; 2) echo "player-web $(process_ticks "$p")" ;; esac
  done
  echo "anchor-ui $(process_ticks "$anchor")"
  for p in $(process_tree "$anchor"); do
    [ "$(cat /proc/"$p"/comm 2>/dev/null)" != WebKitWebProces ] || echo "anchor-web $(process_ticks "$p")"
  done
}

start_program "$work/program.out" "$program" "$work/play.mp4"
follow_check '^\(ready\|FAIL\)' 120
: > "$work/figures"
for page_round in $(for r in $(seq "$rounds"); do for p in home cloud library music; do echo "$p:$r"; done; done) \
  $(for r in $(seq "$rounds"); do echo "minimised:$r"; done); do
  page=${page_round%:*} round=${page_round#*:}
  follow_check "^\\(hold $page $round start\\|FAIL\\)" 90
  if check_lines | grep -q '^FAIL'; then check_failed 'the page script failed'; fi
  roles > "$work/begin"
  began=$(date +%s.%N)
  follow_check "^\\(hold $page $round end\\|FAIL\\)" 90
  roles > "$work/end"
  ended=$(date +%s.%N)
  awk -v hz="$hz" -v s="$(echo "$ended - $began" | bc)" -v page="$page" -v round="$round" \
    'NR == FNR { b[$1] = $2; next } ($1 in b) { printf "%s %s %s %.2f\n", page, round, $1, ($2 - b[$1]) * 100 / hz / s }' \
    "$work/begin" "$work/end" >> "$work/figures"
  printf '%s\n' "$(check_lines | grep "^hold $page $round start" | tail -n 1) | load $(cut -d' ' -f1 /proc/loadavg)"
  check_lines | grep "^hold $page $round end" | tail -n 1
done
follow_check '^\(done\|FAIL\)' 90
stop_program

# Per page and process: min / median / max share of a core over the rounds, and the median as a
# multiple of the anchor's web process (its mean over the same holds).
echo
echo "share of a core (min / median / max over $rounds rounds of $hold s), load at the end $(cut -d' ' -f1-3 /proc/loadavg)"
sort -k1,1 -k3,3 -k4,4n "$work/figures" | awk -v pages="$pages" '
  { key = $1 " " $3; v[key, ++n[key]] = $4 }
  END {
    split(pages, order, " ")
    split("main-web ui player-web anchor-web anchor-ui", roles, " ")
    for (i = 1; i in order; i++) {
      page = order[i]
      anchor = 0
      for (k = 1; k <= n[page " anchor-web"]; k++) anchor += v[page " anchor-web", k] / n[page " anchor-web"]
      line = sprintf("%-10s", page)
      for (j = 1; j in roles; j++) {
        key = page " " roles[j]
        if (!(key in n)) continue
        median = v[key, int((n[key] + 1) / 2)]
        line = line sprintf("  %s %.1f/%.1f/%.1f %%", roles[j], v[key, 1], median, v[key, n[key]])
        if (roles[j] == "main-web" && anchor > 0) line = line sprintf(" (%.0f x the anchor-web mean)", median / anchor)
      }
      print line
    }
  }'
