#!/bin/bash
# Media the timestamp authority's tests read, generated into the folder given as $1 with the
# ffmpeg CLI: 4 s of H.264 with two B-frames between references in MP4, and the same packets
# with every presentation timestamp replaced by its decode timestamp (the broken-DTS case).
set -euo pipefail

out="$1"
ffmpeg_bin="${FFMPEG:-/usr/bin/ffmpeg}"
mkdir -p "$out"

ff() { "$ffmpeg_bin" -nostdin -hide_banner -loglevel error -y "$@"; }

ff -f lavfi -i "testsrc2=size=160x120:rate=25:duration=4" \
   -c:v libx264 -preset veryfast -bf 2 -pix_fmt yuv420p -g 25 -keyint_min 25 -sc_threshold 0 "$out/bframes.mp4"
ff -i "$out/bframes.mp4" -c copy -bsf:v setts=pts=DTS "$out/bframes_pts_from_dts.mp4"

touch "$out/.stamp"
