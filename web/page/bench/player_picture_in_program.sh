#!/bin/sh
# What the player window's picture costs in the real program under a virtual display: CPU seconds
# per playback second of the whole process tree (WebKit processes included) over the same span of
# steady playback, and the frames dropped over it (the native view's counter, and the pictures
# its presenter was given but never drew over the whole playback), for
#   sdr             a generated 1080p30 H.264 file, neutral colours
#   sdr-adjusted    the same with brightness, contrast, saturation and hue set as the page does
#   dovi-constant   a 1080p30 Dolby Vision profile 5 file, one RPU on every picture
#   dovi-frames     the same pictures, the RPU's source peak changing on every picture
#   dovi-scenes     the same again, and its reshaping changing every 2 s
# in interleaved rounds, then the median of each and the ratios adjusted / neutral and changing /
# constant (OVIDRA_MEASURE_CASES may name fewer cases). Not run by CI; use an uninstrumented build
# (build/release).
#   player_picture_in_program.sh <ovidra> <picture_patches tool> [rounds, default 3] [seconds, default 30]
#                                [folder holding the five files already made, at least seconds + 15 s long]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../tests/program_run.sh"
in_display 1920x1200 "$0" "$@"
program=$1
tool=$2
rounds=${3:-3}
seconds=${4:-30}
cases=${OVIDRA_MEASURE_CASES:-"sdr sdr-adjusted dovi-constant dovi-frames dovi-scenes"}
run_begin '' $((rounds * 5 * (seconds + 60) + 1200))
check_mark='\[measure\]'
program_environment

check_step='making the files'
length=$((seconds + 15))
if [ -n "${5:-}" ]; then
  for file in "$5/sdr.mp4" "$5"/dovi-*.mkv; do ln -s "$(cd "$(dirname "$file")" && pwd)/$(basename "$file")" "$work/"; done
else
  ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=$length" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$length" -c:v libx264 -preset veryfast -g 30 \
    -pix_fmt yuv420p -c:a aac -shortest -movflags +faststart "$work/sdr.mp4"
  for rpu in constant frames scenes; do "$tool" sequence "$rpu" "$work/dovi-$rpu.mkv" "$length"; done
fi

hz=$(getconf CLK_TCK)
# "<pid> <ticks>" for each process of the tree; ticks_between sums, over the processes in both
# samples, what each spent between them (one that ended meanwhile would take its ticks with it).
tree_ticks() { for p in $(process_tree "$1"); do echo "$p $(process_ticks "$p")"; done; }
ticks_between() { awk 'NR == FNR { t[$1] = $2; next } ($1 in t) { s += $2 - t[$1] } END { print s + 0 }' "$1" "$2"; }

# Prints "<CPU s per s> <dropped frames> <pictures not drawn> <presented fps> <page size>".
round() {
  local name=$1 media adjustments=
  case $name in
    sdr) media="$work/sdr.mp4" ;;
    sdr-adjusted)
      media="$work/sdr.mp4"
      adjustments='{ brightness: 0.1, contrast: 1.2, saturation: 1.3, hueDegrees: 15 }'
      ;;
    *) media="$work/$name.mkv" ;;
  esac
  {
    printf 'globalThis.OVIDRA_MEASURE_SECONDS = %d;\n' "$seconds"
    [ -z "$adjustments" ] || printf 'globalThis.OVIDRA_MEASURE_ADJUSTMENTS = %s;\n' "$adjustments"
    cat "$here/player_picture_in_program.js"
  } > "$work/measure.js"
  export OVIDRA_WEBVIEW_CHECK_SCRIPT="$work/measure.js"
  # A fresh home each round: the program would resume the file where the round before left it.
  export HOME="$work/home-$name-$2" XDG_DATA_HOME="$work/data-$name-$2"
  mkdir -p "$HOME"
  check_step="playing $name"
  start_program "$work/program-$name.out" "$program" "$media"
  follow_check '^\(start\|FAIL\)' 120
  if check_lines | grep -q '^FAIL'; then check_failed "the round failed: $(check_lines | grep '^FAIL')"; fi
  tree_ticks "$pid" > "$work/ticks-start"
  follow_check '^\(end\|FAIL\)' $((seconds + 60))
  tree_ticks "$pid" > "$work/ticks-end"
  if check_lines | grep -q '^FAIL'; then check_failed "the round failed: $(check_lines | grep '^FAIL')"; fi
  local start end waited=0
  start=$(check_lines | sed -n 's/^start //p' | tail -n 1)
  end=$(check_lines | sed -n 's/^end //p' | tail -n 1)
  while [ "$waited" -lt 200 ] && ! grep -q 'presenter pictures' "$program_log"; do
    sleep 0.1
    waited=$((waited + 1))
  done
  stop_program
  local undrawn
  undrawn=$(sed -n 's/.*presenter pictures shown=\([0-9]*\) converted=[0-9]* drawn=\([0-9]*\).*/\1 \2/p' "$program_log" |
    awk '{ print $1 - $2 }' | head -n 1)
  echo "0 $(ticks_between "$work/ticks-start" "$work/ticks-end") $start $end ${undrawn:-?}" | awk -v hz="$hz" -v s="$seconds" \
    '{ printf "%.3f %d %s %s %s\n", ($2 - $1) / hz / s, $10 - $5, $13, $11, $12 }'
}

for name in $cases; do : > "$work/$name.rounds"; done
r=1
while [ "$r" -le "$rounds" ]; do
  for name in $cases; do
    line=$(round "$name" "$r")
    echo "round $r $name: $line (CPU s/s, dropped, not drawn, presented fps, page)"
    echo "$line" >> "$work/$name.rounds"
  done
  r=$((r + 1))
done
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
for name in $cases; do
  cut -d' ' -f1 "$work/$name.rounds" | median > "$work/$name.median"
  printf '%-14s median %.3f CPU s/s, dropped %s, not drawn %s\n' "$name" "$(cat "$work/$name.median")" \
    "$(cut -d' ' -f2 "$work/$name.rounds" | paste -sd, -)" "$(cut -d' ' -f3 "$work/$name.rounds" | paste -sd, -)"
done
ratio() {
  [ -f "$work/$1.median" ] && [ -f "$work/$2.median" ] || { echo '-'; return; }
  awk -v a="$(cat "$work/$1.median")" -v b="$(cat "$work/$2.median")" 'BEGIN { printf "%.2f", a / b }'
}
echo "adjusted / neutral SDR: $(ratio sdr-adjusted sdr)x"
echo "RPU per frame / constant RPU: $(ratio dovi-frames dovi-constant)x"
echo "RPU per frame and reshaping every 2 s / constant RPU: $(ratio dovi-scenes dovi-constant)x"
