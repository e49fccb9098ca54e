#!/bin/bash
# Decodes one file with audio and video as fast as possible: once through libOvidraCore
# (core_playback_decode_to_end, given THREADS CPUs) and with `ffmpeg -i FILE -f null -`, each under
# /usr/bin/time -v, and prints wall time, CPU time (user + system) and peak resident memory with
# the ratio core / ffmpeg. ffmpeg runs with the video decoder thread count the core chose (the
# engine's thread policy caps it below the CPU count), which is the comparison the ratio is for,
# and once more with THREADS for reference. Meaningful only with a release build.
#
#   compare_with_ffmpeg.sh DECODER FILE [THREADS]
set -euo pipefail

decoder="$1"
file="$2"
threads="${3:-$(nproc)}"
ffmpeg_bin="${FFMPEG:-/usr/bin/ffmpeg}"
time_bin=/usr/bin/time
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Runs a command under time -v; prints "wall_seconds cpu_seconds peak_rss_kb".
measure() {
  local report="$work/report"
  "$time_bin" -v -o "$report" "$@" > "$work/stdout" 2> "$work/stderr" || {
    echo "failed: $*" >&2
    cat "$work/stdout" "$work/stderr" >&2
    exit 1
  }
  awk -F': ' '
    /User time \(seconds\)/ { user = $2 }
    /System time \(seconds\)/ { sys = $2 }
    /Elapsed \(wall clock\) time/ {
      n = split($2, t, ":"); wall = 0
      for (i = 1; i <= n; i++) wall = wall * 60 + t[i]
    }
    /Maximum resident set size/ { rss = $2 }
    END { printf "%.3f %.3f %d\n", wall, user + sys, rss }' "$report"
}

read -r core_wall core_cpu core_rss < <(measure "$decoder" "$file" "$threads")
core_summary="$(cat "$work/stdout")"
decoder_threads="$(sed -n 's/.*video_decoder_threads=\([0-9]*\).*/\1/p' <<< "$core_summary")"
decoder_threads="${decoder_threads:-$threads}"
ffmpeg_at() {
  measure "$ffmpeg_bin" -nostdin -hide_banner -loglevel error -threads "$1" -i "$file" -f null -
}
read -r ff_wall ff_cpu ff_rss < <(ffmpeg_at "$decoder_threads")
read -r all_wall all_cpu all_rss < <(ffmpeg_at "$threads")

echo "file: $file, CPUs: $threads, video decoder threads: $decoder_threads"
echo "libOvidraCore: $core_summary"
awk -v cw="$core_wall" -v cc="$core_cpu" -v cr="$core_rss" -v fw="$ff_wall" -v fc="$ff_cpu" -v fr="$ff_rss" \
    -v aw="$all_wall" -v ac="$all_cpu" -v ar="$all_rss" -v dt="$decoder_threads" -v t="$threads" 'BEGIN {
  printf "%-20s %12s %12s %14s\n", "", "wall s", "cpu s", "peak rss MB"
  printf "%-20s %12.2f %12.2f %14.1f\n", "libOvidraCore", cw, cc, cr / 1024
  printf "%-20s %12.2f %12.2f %14.1f\n", "ffmpeg -threads " dt, fw, fc, fr / 1024
  printf "%-20s %12.2f %12.2f %14.2f\n", "ratio", cw / fw, cc / fc, cr / fr
  printf "%-20s %12.2f %12.2f %14.1f\n", "ffmpeg -threads " t, aw, ac, ar / 1024
}'
