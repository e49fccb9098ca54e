#!/bin/bash
# Colour-segment clips for the stills tests, made by the ffmpeg CLI into the folder given as $1.
set -euo pipefail
out="$1"
ffmpeg_bin="${FFMPEG:-/usr/bin/ffmpeg}"
mkdir -p "$out"
ff() { "$ffmpeg_bin" -nostdin -hide_banner -loglevel error -y "$@"; }
h264=(-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -keyint_min 25 -sc_threshold 0 -r 25)

# 1 s: red for 0.2 s, then blue.
ff -f lavfi -i "color=c=red:s=96x64:r=25:d=0.2" -f lavfi -i "color=c=blue:s=96x64:r=25:d=0.8" \
   -filter_complex "[0][1]concat=n=2:v=1:a=0" "${h264[@]}" "$out/segments_1s.mp4"
# 20 s: red to 0.3 s, green to 0.7 s, blue to 19 s, white to the end.
ff -f lavfi -i "color=c=red:s=96x64:r=25:d=0.3" -f lavfi -i "color=c=green:s=96x64:r=25:d=0.4" \
   -f lavfi -i "color=c=blue:s=96x64:r=25:d=18.3" -f lavfi -i "color=c=white:s=96x64:r=25:d=1" \
   -filter_complex "[0][1][2][3]concat=n=4:v=1:a=0" "${h264[@]}" "$out/segments_20s.mp4"
# Landscape 96x48, red left and blue right, stored with a quarter-turn display matrix: shown as a
# 48x96 portrait with blue on top.
ff -f lavfi -i "color=c=red:s=48x48:r=25:d=1" -f lavfi -i "color=c=blue:s=48x48:r=25:d=1" \
   -filter_complex "[0][1]hstack" "${h264[@]}" "$out/.landscape.mp4"
ff -i "$out/.landscape.mp4" -c copy -metadata:s:v:0 rotate=90 "$out/rotated.mp4"
rm "$out/.landscape.mp4"
# 2 s of a moving 1920x1080 picture, coded as a camera or an encoder's default would (B-frames,
# several references): the size whose decoding holds tens of MB of pictures.
ff -f lavfi -i "testsrc2=s=1920x1080:r=30:d=2" -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 30 "$out/hd_2s.mp4"
touch "$out/.stamp"
