#!/bin/bash
# The remux benchmark's input, $1: 10 min of 1080p HEVC in an 'hev1' MP4 whose hvcC has no arrays
# (parameter sets in-band, every 2 s). One minute is encoded and repeated ten times by stream copy.
set -euo pipefail

out="$1"
ffmpeg_bin="${FFMPEG:-/usr/bin/ffmpeg}"
work="$out.work"
rm -rf "$work"
mkdir -p "$work"
ff() { "$ffmpeg_bin" -nostdin -hide_banner -loglevel error -y "$@"; }

ff -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=60" -c:v libx265 -preset ultrafast -pix_fmt yuv420p \
   -x265-params "log-level=error:keyint=50:min-keyint=50:scenecut=0:repeat-headers=1:bitrate=6000:pools=3" "$work/minute.mp4"
for i in 1 2 3 4 5 6 7 8 9 10; do echo "file 'minute.mp4'"; done > "$work/list.txt"
ff -f concat -safe 0 -i "$work/list.txt" -c copy "$work/ten.mp4"
"$EMPTY_HVCC" "$work/ten.mp4" "$out"
rm -rf "$work"
