#!/usr/bin/env bash
# Writes the media fuzz target's seeds into media_open_fuzz/: tiny files (a fraction of a second,
# 64x36) in the containers and codecs the player meets most, each well under 20 KB. The seeds are
# checked in; run this again only to change them. FFMPEG may name the ffmpeg CLI.
set -euo pipefail
cd "$(dirname "$0")/media_open_fuzz"
ffmpeg=${FFMPEG:-ffmpeg}
run() { "$ffmpeg" -nostdin -hide_banner -loglevel error -y -fflags +bitexact "$@"; }

video=(-f lavfi -i "testsrc=size=64x36:rate=10:duration=0.5")
tone=(-f lavfi -i "sine=frequency=440:sample_rate=8000:duration=0.5")
tone48=(-f lavfi -i "sine=frequency=440:sample_rate=48000:duration=0.2")

run "${video[@]}" "${tone[@]}" -c:v libx264 -preset ultrafast -g 5 -c:a aac -b:a 16k -movflags +faststart h264_aac.mp4
run "${video[@]}" "${tone[@]}" -f lavfi -i "sine=frequency=880:sample_rate=8000:duration=0.5" \
  -c:v mpeg4 -q:v 20 -c:a libvorbis -c:a:1 flac -map 0 -map 1 -map 2 \
  -metadata:s:a:0 language=eng -metadata:s:a:1 language=chi tracks.mkv
run "${video[@]}" "${tone[@]}" -c:v mpeg2video -q:v 20 -c:a mp2 -b:a 32k -t 0.3 mpeg2_mp2.ts
run "${tone48[@]}" -ac 6 -c:a ac3 -b:a 96k surround.ac3
run "${tone[@]}" -c:a aac -b:a 16k tone.aac
run "${tone[@]}" -c:a libmp3lame -b:a 16k tone.mp3
run "${tone[@]}" -c:a flac tone.flac
run "${tone[@]}" -t 0.2 -c:a pcm_s16le tone.wav
run -f lavfi -i "testsrc=size=64x36:rate=10:duration=0.3" -c:v libvpx-vp9 -b:v 20k vp9.webm
