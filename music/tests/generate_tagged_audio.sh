#!/bin/bash
# Generates the music library's tagged audio fixtures into the folder given as $1 with the ffmpeg CLI:
#   tagged.mp3 / tagged.flac / tagged.m4a  title, artist, album, track "N/12", disc "1/2" and a JPEG cover
#   plain.mp3                              no tags at all
#   cover.jpg                              the cover picture the tagged files carry
set -euo pipefail

out="$1"
ffmpeg_bin="${FFMPEG:-/usr/bin/ffmpeg}"
mkdir -p "$out"
ff() { "$ffmpeg_bin" -nostdin -hide_banner -loglevel error -y "$@"; }

tone=(-f lavfi -i "sine=frequency=440:sample_rate=44100:duration=1")
ff -f lavfi -i "color=c=red:size=64x64" -frames:v 1 "$out/cover.jpg"
cover=(-i "$out/cover.jpg" -map 0:a -map 1:v -c:v copy -disposition:v attached_pic)
tags() { echo -metadata "title=$1" -metadata "artist=$2" -metadata "album=$3" -metadata "track=$4/12" -metadata disc=1/2; }

# shellcheck disable=SC2046
ff "${tone[@]}" "${cover[@]}" -c:a libmp3lame -b:a 64k -id3v2_version 3 $(tags 晴天 周杰伦 叶惠美 3) "$out/tagged.mp3"
# shellcheck disable=SC2046
ff "${tone[@]}" "${cover[@]}" -c:a flac $(tags 东风破 周杰伦 叶惠美 4) "$out/tagged.flac"
# shellcheck disable=SC2046
ff "${tone[@]}" "${cover[@]}" -c:a aac -b:a 64k $(tags Blue Ocean Tides 7) "$out/tagged.m4a"
ff "${tone[@]}" -c:a libmp3lame -b:a 64k -map_metadata -1 "$out/plain.mp3"
touch "$out/.stamp"
