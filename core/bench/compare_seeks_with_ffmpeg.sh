#!/bin/bash
# Times COUNT random seeks on FILE: through libOvidraCore from a local path and over the loopback
# HTTP server (core_seek_latency, admission to the first picture shown), and with
# `ffmpeg -ss T -i FILE -frames:v 1 -f null -` on the same targets (process start to exit), and
# prints median and 95th percentile of each with the ratio core / ffmpeg. Meaningful only with
# a release build.
#
#   compare_seeks_with_ffmpeg.sh SEEKER FILE [COUNT]
set -euo pipefail

seeker="$1"
file="$2"
count="${3:-200}"
ffmpeg_bin="${FFMPEG:-/usr/bin/ffmpeg}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

local_line="$("$seeker" "$file" "$count" "$work/targets")"
loopback_line="$("$seeker" "$file" "$count" "$work/targets_loopback" loopback)"

# Milliseconds of each ffmpeg run, one per target.
while read -r target; do
  start=$(date +%s%N)
  "$ffmpeg_bin" -nostdin -hide_banner -loglevel error -ss "$target" -i "$file" -frames:v 1 -f null - </dev/null
  end=$(date +%s%N)
  echo $(( (end - start) / 1000 ))
done < "$work/targets" > "$work/ffmpeg_us"

read -r ffmpeg_median ffmpeg_p95 < <(sort -n "$work/ffmpeg_us" | awk '
  { v[NR] = $1 }
  END { m = v[int((NR + 1) / 2)]; p = v[int(NR * 0.95 + 0.999)]; printf "%.1f %.1f\n", m / 1000, p / 1000 }')
core_median="$(sed -E 's/.*median_ms=([0-9.]+).*/\1/' <<< "$local_line")"

echo "core     $local_line"
echo "core     $loopback_line"
echo "ffmpeg   seeks=$count median_ms=$ffmpeg_median p95_ms=$ffmpeg_p95"
awk -v c="$core_median" -v f="$ffmpeg_median" 'BEGIN { printf "ratio    core/ffmpeg median=%.2f\n", c / f }'
