#!/bin/bash
# HEVC media of the colour, Dolby Vision record and remux tests, generated into the folder given
# as $1 with the ffmpeg CLI and two fixture tools of this folder (ADD_DOVI, EMPTY_HVCC):
#   dovi_p5.mp4 / dovi_p5.mkv     HEVC Main 10 with a Dolby Vision profile 5 level 6 record
#   dovi_p81.mkv                  the same with a profile 8.1 (compatibility 1) level 4 record
#   hev1_inband.mp4               'hev1' whose hvcC has no arrays: VPS/SPS/PPS in-band only,
#                                 the movie box after the media data
#   hev1_inband_truncated.mp4     the same with the movie box in front, cut at 70 % of its bytes
#   hev1_arrays.mp4               'hev1' with the parameter sets in its hvcC (FFmpeg's default)
#   hvc1_inband.mp4               the in-band stream tagged 'hvc1'
set -euo pipefail

out="$1"
ffmpeg_bin="${FFMPEG:-/usr/bin/ffmpeg}"
work="$out/.work"
rm -rf "$work"
mkdir -p "$out" "$work"

ff() { "$ffmpeg_bin" -nostdin -hide_banner -loglevel error -y "$@"; }

# 12 frames of 10-bit HEVC, two keyframes, every keyframe carrying VPS/SPS/PPS.
ff -f lavfi -i "testsrc2=size=192x108:rate=25:duration=0.48" \
   -c:v libx265 -preset ultrafast -pix_fmt yuv420p10le \
   -x265-params "log-level=error:keyint=6:min-keyint=6:scenecut=0:repeat-headers=1" "$out/hev1_arrays.mp4"

"$ADD_DOVI" "$out/hev1_arrays.mp4" "$out/dovi_p5.mp4" 5 6 0
"$ADD_DOVI" "$out/hev1_arrays.mp4" "$out/dovi_p5.mkv" 5 6 0
"$ADD_DOVI" "$out/hev1_arrays.mp4" "$out/dovi_p81.mkv" 8 4 1

"$EMPTY_HVCC" "$out/hev1_arrays.mp4" "$out/hev1_inband.mp4"
ff -i "$out/hev1_inband.mp4" -c copy -tag:v hvc1 "$out/hvc1_inband.mp4"
ff -i "$out/hev1_inband.mp4" -c copy -movflags +faststart "$work/faststart.mp4"
size=$(stat -c %s "$work/faststart.mp4")
head -c $((size * 70 / 100)) "$work/faststart.mp4" > "$out/hev1_inband_truncated.mp4"

rm -rf "$work"
touch "$out/.stamp"
