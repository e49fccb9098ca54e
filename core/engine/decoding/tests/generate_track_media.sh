#!/bin/bash
# Media the lane tests need beyond the shared fixtures, generated into the folder given as $1: a
# short Matroska file whose two audio tracks differ in rate and channels, audio streams that
# change their channel layout, rate or sample format half-way (one second each side), and an H.264
# MP4 with non-reference pictures.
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

# A tone of its own on every channel (FL 300, FR 500, FC 700, LFE 60, BL/SL 1100, BR/SR 1300 Hz),
# so that each output channel shows which input channels reached it.
ff() { "$ffmpeg_bin" -nostdin -hide_banner -loglevel error -y "$@"; }
segment() {  # codec, output, rate, layout, channel:frequency...
  local codec="$1" file="$2" rate="$3" layout="$4" inputs=() labels="" map="" i=0
  shift 4
  for tone in "$@"; do
    inputs+=(-f lavfi -i "sine=frequency=${tone#*:}:sample_rate=$rate:duration=1")
    labels+="[$i]"
    map+="${map:+|}$i.0-${tone%%:*}"
    i=$((i + 1))
  done
  ff "${inputs[@]}" -filter_complex "${labels}join=inputs=$i:channel_layout=$layout:map=$map" \
     -c:a "$codec" -b:a 192k "$file"
}
for codec in ac3 aac; do
  # AC-3 carries 5.1 with side channels, AAC with back channels.
  if [ "$codec" = ac3 ]; then surround=("5.1(side)" FL:300 FR:500 FC:700 LFE:60 SL:1100 SR:1300)
  else surround=(5.1 FL:300 FR:500 FC:700 LFE:60 BL:1100 BR:1300); fi
  segment "$codec" "$out/$codec.s51.$codec" 48000 "${surround[@]}"
  segment "$codec" "$out/$codec.s30.$codec" 48000 3.0 FL:300 FR:500 FC:700
  segment "$codec" "$out/$codec.s20.$codec" 48000 stereo FL:300 FR:500
  segment "$codec" "$out/$codec.s20_44k.$codec" 44100 stereo FL:300 FR:500
  for change in "51_20 s51 s20" "51_30 s51 s30" "20_51 s20 s51" "48k_44k s20 s20_44k"; do
    read -r name first second <<<"$change"
    cat "$out/$codec.$first.$codec" "$out/$codec.$second.$codec" >"$out/$codec.$name.$codec"
    ff -i "$out/$codec.$name.$codec" -c copy -f mpegts "$out/$codec.$name.ts"
  done
done
# Blu-ray LPCM turns from 16 to 24 bits per sample (s16 to s32 out of the decoder) between two
# spliced transport streams; the second one's clock continues the first one's.
stereo=(-f lavfi -i "sine=frequency=300:sample_rate=48000:duration=1" -f lavfi -i "sine=frequency=500:sample_rate=48000:duration=1"
        -filter_complex "[0][1]join=inputs=2:channel_layout=stereo:map=0.0-FL|1.0-FR" -c:a pcm_bluray -f mpegts)
ff "${stereo[@]}" -sample_fmt s16 "$out/lpcm.s16.m2ts"
ff "${stereo[@]}" -sample_fmt s32 -bits_per_raw_sample 24 -output_ts_offset 1 "$out/lpcm.s24.m2ts"
cat "$out/lpcm.s16.m2ts" "$out/lpcm.s24.m2ts" >"$out/lpcm.s16_s24.m2ts"

# H.264 whose B pictures are never referenced (no pyramid): 4 s at 25 fps, a keyframe every 2 s.
ff -f lavfi -i "testsrc2=size=160x120:rate=25:duration=4" -c:v libx264 -preset ultrafast -pix_fmt yuv420p \
   -x264-params bframes=2:b-pyramid=0:keyint=50:min-keyint=50:scenecut=0 "$out/nonref_b.mp4"

touch "$out/.stamp"
