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
run "${video[@]}" "${tone[@]}" -c:v libx264 -preset ultrafast -c:a ac3 -b:a 64k -t 0.3 -mpegts_m2ts_mode 1 h264_ac3.m2ts
run -f lavfi -i "testsrc=size=64x36:rate=10:duration=0.4" -c:v libx265 -preset ultrafast -x265-params log-level=none \
  -pix_fmt yuv420p10le -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc hevc10.mp4

# Matroska with two subtitle languages and two chapters: the stream choice and chapter steps.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '1\n00:00:00,000 --> 00:00:00,400\n你好\n' > "$work/chi.srt"
printf '1\n00:00:00,000 --> 00:00:00,400\nHello\n' > "$work/eng.srt"
printf ';FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=250\ntitle=一\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=250\nEND=500\ntitle=二\n' \
  > "$work/chapters.txt"
run "${video[@]}" "${tone[@]}" -i "$work/eng.srt" -i "$work/chi.srt" -i "$work/chapters.txt" \
  -map 0 -map 1 -map 2 -map 3 -map_chapters 4 -c:v mpeg4 -q:v 20 -c:a libopus -b:a 16k -c:s srt \
  -metadata:s:s:0 language=eng -metadata:s:s:1 language=chi -metadata:s:s:1 title=简体中文 -disposition:s:1 default \
  subtitles_chapters.mkv
