#!/bin/bash
# Media the track-selection tests need beyond the shared fixtures, generated into the folder
# given as $1: a short Matroska file whose two audio tracks differ in rate and channels.
set -euo pipefail

out="$1"
ffmpeg_bin="${FFMPEG:-/usr/bin/ffmpeg}"
mkdir -p "$out"

"$ffmpeg_bin" -nostdin -hide_banner -loglevel error -y \
  -f lavfi -i "testsrc2=size=160x120:rate=25:duration=2" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=2" \
  -f lavfi -i "sine=frequency=660:sample_rate=44100:duration=2" \
  -map 0:v -map 1:a -map 2:a -c:v libx264 -preset ultrafast -pix_fmt yuv420p \
  -c:a aac -b:a 64k -ac:a:0 1 -ac:a:1 2 \
  -metadata:s:a:0 language=eng -metadata:s:a:1 language=jpn "$out/two_audio.mkv"

touch "$out/.stamp"
