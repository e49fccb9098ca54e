#!/bin/bash
# Solid-colour cover pictures in the four formats the accent reads, generated with the ffmpeg CLI.
set -euo pipefail
out="$1"
ffmpeg_bin="${FFMPEG:-/usr/bin/ffmpeg}"
mkdir -p "$out"
for ext in png jpg gif webp; do
  "$ffmpeg_bin" -nostdin -hide_banner -loglevel error -y -f lavfi -i "color=c=0x3366cc:s=64x48" -frames:v 1 \
    "$out/blue.$ext"
done
"$ffmpeg_bin" -nostdin -hide_banner -loglevel error -y -f lavfi -i "color=c=0x808080:s=40x40" -frames:v 1 "$out/grey.png"
"$ffmpeg_bin" -nostdin -hide_banner -loglevel error -y -f lavfi -i "color=c=black:s=40x40" -frames:v 1 "$out/black.png"
touch "$out/.stamp"
