#!/bin/sh
# A/V offset inside the program, not run by CI: the player window plays a generated file (30 fps
# with a 48 kHz AAC track, no sound card, so the virtual audio device paces the clock) under a
# virtual display, and the program's own offset ("avDriftMs", the core's clock minus the picture's)
# is read every second, with the page's monotonic clock beside the core's clock (the media time).
# Prints the offset's min/median/max for each minute after the first 3 s; at 3 s, 1, 5 and 10 min
# the offset and how far the core's clock has moved from the page's clock since 3 s (negative: the
# core's clock runs slow); and the largest of both over the whole span. The goal is within ±20 ms.
# With <busy processes> that many CPU-bound loops run beside it, on the cores the script may use
# (they inherit its affinity; run it under taskset to pin both), for the figure under load.
# av_drift_in_program.js drives the page.
#   av_drift_in_program.sh <ovidra> [seconds, default 600] [WxH, default 1280x720] [busy processes]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../tests/program_run.sh"
in_display 1600x1000 "$0" "$@"
program=$1
seconds=${2:-600}
size=${3:-1280x720}
busy=${4:-0}
run_begin '' $((seconds * 3 + 900))
check_mark='\[measure\]'
program_environment
export OVIDRA_WEBVIEW_CHECK_SCRIPT="$work/measure.js"
{ printf 'globalThis.OVIDRA_MEASURE_SECONDS = %d;\n' "$seconds"; cat "$here/av_drift_in_program.js"; } > "$work/measure.js"
ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "testsrc2=size=$size:rate=30:duration=$((seconds + 10))" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$((seconds + 10))" -c:v libx264 -preset ultrafast -g 30 \
  -pix_fmt yuv420p -c:a aac -shortest -movflags +faststart "$work/drift.mp4"
# The busy loops end by themselves with the run's time, and at exit with the script.
busy_pids=
i=0
while [ "$i" -lt "$busy" ]; do
  timeout $((deadline - $(date +%s))) sh -c 'while :; do :; done' &
  busy_pids="$busy_pids $!"
  i=$((i + 1))
done
trap 'st=$?; for b in $busy_pids; do kill "$b" 2>/dev/null; done; (exit $st); run_end' EXIT
start_program "$work/program.out" "$program" "$work/drift.mp4"
follow_check '^\(done\|FAIL\)' 120
case "$(check_lines | grep '^FAIL' || true)" in ?*) check_failed "the figure failed: $(check_lines | grep '^FAIL')" ;; esac
check_lines | sed -n 's/^drift \([0-9.]*\) \(-\{0,1\}[0-9.]*\) \([0-9.]*\).*/\1 \2 \3/p' | awk -v busy="$busy" '
  function abs(x) { return x < 0 ? -x : x }
  $1 >= 3 {
    if (!all) { m0 = $1; p0 = $3 }
    c = ($1 - m0 - ($3 - p0)) * 1000
    m = int($1 / 60); n[m]++; v[m, n[m]] = $2
    if (abs($2) > worst) worst = abs($2)
    mag[all + 1] = abs($2)
    if (abs(c) > worst_clock) worst_clock = abs(c)
    all++
    for (k = 0; k < 4; k++) if (!(k in at) || abs($1 - mark[k]) < abs(at[k] - mark[k])) { at[k] = $1; d[k] = $2; cl[k] = c }
  }
  BEGIN { mark[0] = 3; mark[1] = 60; mark[2] = 300; mark[3] = 600; name[0] = "3 s"; name[1] = "1 min"; name[2] = "5 min"; name[3] = "10 min" }
  END {
    for (m = 0; m in n; m++) {
      k = n[m]
      for (i = 1; i <= k; i++) for (j = i + 1; j <= k; j++) if (v[m, j] < v[m, i]) { t = v[m, i]; v[m, i] = v[m, j]; v[m, j] = t }
      printf "minute %d: A/V offset min %.1f / median %.1f / max %.1f ms (%d readings)\n", m + 1, v[m, 1], v[m, int((k + 1) / 2)], v[m, k], k
    }
    for (k = 0; k < 4; k++) if (k in at && abs(at[k] - mark[k]) < 5)
      printf "at %s: A/V offset %.1f ms, core clock against the page clock %.1f ms\n", name[k], d[k], cl[k]
    for (i = 1; i <= all; i++) for (j = i + 1; j <= all; j++) if (mag[j] < mag[i]) { t = mag[i]; mag[i] = mag[j]; mag[j] = t }
    printf "over %d readings with %d busy processes: offset size median %.1f / 95th percentile %.1f / largest %.1f ms (goal: within 20 ms), largest clock offset %.1f ms\n", all, busy, mag[int((all + 1) / 2)], mag[int(all * 0.95 + 0.5)], worst, worst_clock
  }'
