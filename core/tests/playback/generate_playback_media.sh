#!/bin/bash
# Media the playback tests need beyond the shared fixtures, generated into the folder given as $1
# with the ffmpeg CLI: stereo sound, two audio tracks (and a 2 s cut of them), a longer network
# stream, a video stream whose decoder cannot open (its codec record fails its checksum), B-frame
# streams whose timestamps start late or lost their presentation times, a transport stream whose clock jumps, and
# HEVC in SDR, HDR10 and HLG, HEVC RGB and 4:4:4 and H.264 4:2:2 pictures, a PQ HEVC MP4 with sound
# (and its transport stream copy), MPEG-2 interlaced and progressive, transport streams with a
# keyframe every 2 s and every 6 s (one of them with its bytes spread unevenly over its time),
# video without sound in three codings, and a transport stream whose last pictures were lost.
set -euo pipefail

out="$1"
ffmpeg_bin="${FFMPEG:-/usr/bin/ffmpeg}"
mkdir -p "$out"

ff() { "$ffmpeg_bin" -nostdin -hide_banner -loglevel error -y "$@"; }

h264=(-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -keyint_min 25 -sc_threshold 0)

# 4 s H.264 with stereo AAC at 48 kHz.
ff -f lavfi -i "testsrc2=size=320x240:rate=25:duration=4" \
   -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=4" -ac 2 \
   "${h264[@]}" -c:a aac -b:a 128k -movflags +faststart "$out/stereo.mp4"

# The same cut short where its 50th picture begins: every packet before the cut is whole, while
# the sample index still names the bytes after it.
cut=$("${ffmpeg_bin%ffmpeg}ffprobe" -v error -select_streams v:0 -show_entries packet=pos -of csv=p=0 \
      "$out/stereo.mp4" | sed -n 50p)
head -c "$cut" "$out/stereo.mp4" > "$out/stereo_cut_at_packet.mp4"

# 8 s Matroska with two audio tracks that differ in rate and channels: mono 48 kHz, stereo 44.1 kHz.
ff -f lavfi -i "testsrc2=size=320x240:rate=25:duration=8" \
   -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=8" \
   -f lavfi -i "sine=frequency=660:sample_rate=44100:duration=8" \
   -map 0:v -map 1:a -map 2:a "${h264[@]}" -c:a aac -b:a 96k -ac:a:1 2 \
   -metadata:s:a:0 language=eng -metadata:s:a:1 language=jpn -disposition:a:0 default -disposition:a:1 0 \
   "$out/two_audio.mkv"
# Its first 2 s: with both decode threads held, the reader gets to the end of it.
ff -i "$out/two_audio.mkv" -t 2 -map 0 -c copy "$out/two_audio_2s.mkv"

# 20 s 720p MP4 at about 4 Mbit/s, index in front: long enough that a network reader must keep
# fetching while it plays.
ff -f lavfi -i "testsrc2=size=1280x720:rate=25:duration=20" \
   -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=20" \
   "${h264[@]}" -b:v 4M -maxrate 4M -bufsize 2M -c:a aac -b:a 96k -movflags +faststart "$out/network.mp4"

# FFV1 version 3 keeps a checksummed codec record in the container; flipping one of its bytes
# makes the video decoder refuse to open while the audio stays intact.
ff -f lavfi -i "testsrc2=size=320x240:rate=25:duration=4" \
   -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=4" \
   -c:v ffv1 -level 3 -c:a aac -b:a 96k "$out/.ffv1.mkv"
perl -e '
  local $/; open(my $in, "<", $ARGV[0]) or die; binmode $in; my $d = <$in>;
  my $at = index($d, "\x63\xA2");  # Matroska CodecPrivate of the first track
  die "no codec record" if $at < 0;
  my $size = ord(substr($d, $at + 2, 1)) & 0x7f;
  my $pos = $at + 3 + int($size / 2);
  substr($d, $pos, 1) = chr(ord(substr($d, $pos, 1)) ^ 0xff);
  open(my $o, ">", $ARGV[1]) or die; binmode $o; print $o $d;' "$out/.ffv1.mkv" "$out/broken_video_decoder.mkv"
rm -f "$out/.ffv1.mkv"

# 6 s H.264 with two B-frames between references (decode order differs from output order) in
# MPEG-TS whose timestamps start at 10 s, and the same starting at 0.8 s.
h264_bframes=(-c:v libx264 -preset veryfast -bf 2 -pix_fmt yuv420p -g 25 -keyint_min 25 -sc_threshold 0)
for start in 10 0.8; do
  ff -f lavfi -i "testsrc2=size=320x240:rate=25:duration=6" \
     -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=6" \
     "${h264_bframes[@]}" -c:a aac -b:a 96k -muxdelay 0 -muxpreload 0 -output_ts_offset "$start" \
     "$out/bframes_start_${start}s.ts"
done

# The 0.8 s stream entered half a second in, between two keyframes, as a broadcast tuned in
# mid-picture-group: whole 188-byte packets cut from its front.
size=$(stat -c %s "$out/bframes_start_0.8s.ts")
tail -c +$(( size / 12 / 188 * 188 + 1 )) "$out/bframes_start_0.8s.ts" > "$out/bframes_mid_gop.ts"

# 4 s H.264 with B-frames and AAC in MP4, and a copy whose presentation timestamps were replaced
# by its decode timestamps: pictures decode in order but no longer carry their display times.
ff -f lavfi -i "testsrc2=size=320x240:rate=25:duration=4" \
   -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=4" \
   "${h264_bframes[@]}" -c:a aac -b:a 96k -movflags +faststart "$out/bframes.mp4"
ff -i "$out/bframes.mp4" -c copy -bsf:v setts=pts=DTS -movflags +faststart "$out/bframes_pts_from_dts.mp4"

# MPEG-TS whose clock restarts: 3 s starting at 10 s followed by 3 s starting at 100 s, as a live
# stream whose clock reference jumps.
for start in 10 100; do
  ff -f lavfi -i "testsrc2=size=320x240:rate=25:duration=3" \
     -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=3" \
     "${h264[@]}" -c:a aac -b:a 96k -muxdelay 0 -muxpreload 0 -output_ts_offset "$start" "$out/.clock_$start.ts"
done
cat "$out/.clock_10.ts" "$out/.clock_100.ts" > "$out/clock_jump.ts"
rm -f "$out/.clock_10.ts" "$out/.clock_100.ts"

# HEVC colour variants, 1 s at 25 fps: HDR10 (10-bit PQ, BT.2020, mastering display, MaxCLL 1000)
# in MP4 and Matroska, HLG (10-bit, no content light level), SDR (8-bit BT.709).
hevc_frames=(-f lavfi -i "testsrc2=size=320x180:rate=25:duration=1" -c:v libx265 -preset ultrafast)
ff "${hevc_frames[@]}" -pix_fmt yuv420p10le -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc \
   -x265-params "log-level=error:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:hdr10=1:master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1):max-cll=1000,400" \
   "$out/hevc_hdr10.mp4"
ff -i "$out/hevc_hdr10.mp4" -c copy "$out/hevc_hdr10.mkv"
ff "${hevc_frames[@]}" -pix_fmt yuv420p10le -color_primaries bt2020 -color_trc arib-std-b67 -colorspace bt2020nc \
   -x265-params "log-level=error:colorprim=bt2020:transfer=arib-std-b67:colormatrix=bt2020nc" "$out/hevc_hlg.mp4"
ff "${hevc_frames[@]}" -pix_fmt yuv420p -color_primaries bt709 -color_trc bt709 -colorspace bt709 \
   -x265-params "log-level=error" "$out/hevc_sdr.mp4"
# Pictures in layouts a host does not take as they are, 1 s of a flat colour (R 192, G 48, B 96)
# with sound: HEVC RGB 4:4:4 (planar GBR), HEVC 4:4:4 10-bit and H.264 4:2:2.
ff -f lavfi -i "color=c=0xC03060:size=320x240:rate=25:duration=1" \
   -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=1" -ac 2 \
   -c:v libx265 -preset ultrafast -pix_fmt gbrp -x265-params "log-level=error" -c:a aac -b:a 96k "$out/hevc_rgb444.mkv"
ff -f lavfi -i "color=c=0xC03060:size=320x240:rate=25:duration=1" \
   -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=1" -ac 2 \
   -c:v libx265 -preset ultrafast -pix_fmt yuv444p10le -x265-params "log-level=error" -c:a aac -b:a 96k \
   "$out/hevc_yuv444p10.mkv"
ff -f lavfi -i "color=c=0xC03060:size=320x240:rate=25:duration=1" \
   -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=1" -ac 2 \
   -c:v libx264 -preset ultrafast -pix_fmt yuv422p -c:a aac -b:a 96k "$out/h264_yuv422p.mkv"

# 6 s of HEVC Main 10 in PQ (320x180, 25 fps, a keyframe every second) with AAC in MP4, index in
# front: served over loopback it is a remote HDR MP4, the medium of the backlog trim and the output
# catch-up floor.
ff -f lavfi -i "testsrc2=size=320x180:rate=25:duration=6" -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=6" \
   -c:v libx265 -preset ultrafast -pix_fmt yuv420p10le -color_primaries bt2020 -color_trc smpte2084 \
   -colorspace bt2020nc -tag:v hvc1 \
   -x265-params "log-level=error:keyint=25:min-keyint=25:scenecut=0:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:hdr10=1:master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1):max-cll=1000,400" \
   -c:a aac -b:a 96k -movflags +faststart "$out/hevc_pq_aac.mp4"
# The same in a transport stream: a keyframe-gated seek, also for the compressed video lane.
ff -i "$out/hevc_pq_aac.mp4" -c copy -f mpegts "$out/hevc_pq_aac.ts"

# 2 s of MPEG-2 at 25 fps with a white bar sweeping across black, 8 px per field: interlaced (each
# frame weaves two fields 1/50 s apart, top field first, so its moving edges comb) and the same
# picture coded progressive.
sweep=(-f lavfi -i "color=c=black:s=320x240:r=50:d=2" -f lavfi -i "color=c=white:s=40x240:r=50:d=2")
ff "${sweep[@]}" -filter_complex "[0][1]overlay=x='mod(t*400\,280)':y=0:eval=frame,tinterlace=mode=interleave_top,setfield=tff" \
   -c:v mpeg2video -flags +ildct+ilme -top 1 -q:v 2 "$out/mpeg2_interlaced.mkv"
ff "${sweep[@]}" -filter_complex "[0][1]overlay=x='mod(t*400\,280)':y=0:eval=frame,fps=25" \
   -c:v mpeg2video -q:v 2 "$out/mpeg2_progressive.mkv"

# 6 s of H.264 with B-frames and a keyframe every 2 s, and AAC, remuxed into MPEG-TS: the
# transport search goes by decoding times and lands after the time it is given (the first
# keyframe decodes before it is shown), so a seek near the start needs its preroll read from the
# very start.
ff -f lavfi -i "testsrc2=size=640x360:rate=25:duration=6" -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=6" \
   -c:v libx264 -preset veryfast -bf 2 -pix_fmt yuv420p -g 50 -keyint_min 50 -sc_threshold 0 -c:a aac -b:a 96k \
   "$out/.gop_2s.mp4"
ff -i "$out/.gop_2s.mp4" -c copy -f mpegts "$out/gop_2s.ts"
rm -f "$out/.gop_2s.mp4"

# 12 s of H.264 with B-frames and a keyframe every 6 s, longer than a seek's preroll and what it
# accepts after its target together, in MPEG-TS: the transport search lands between keyframes.
ff -f lavfi -i "testsrc2=size=320x240:rate=25:duration=12" -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=12" \
   -c:v libx264 -preset veryfast -bf 2 -pix_fmt yuv420p -g 150 -keyint_min 150 -sc_threshold 0 -c:a aac -b:a 96k \
   -f mpegts "$out/gop_6s.ts"

# The same keyframe spacing over 20 s whose first half is noise and second half one flat colour:
# nearly all bytes lie in the first 10 s, so the file's mean rate puts a time far from its bytes.
ff -f lavfi -i "testsrc2=size=320x240:rate=25:duration=10,noise=alls=60:allf=t+u" \
   -f lavfi -i "color=c=gray:size=320x240:rate=25:duration=10" \
   -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=20" \
   -filter_complex "[0:v][1:v]concat=n=2:v=1:a=0[v]" -map "[v]" -map 2:a \
   -c:v libx264 -preset veryfast -crf 20 -bf 2 -pix_fmt yuv420p -g 150 -keyint_min 150 -sc_threshold 0 \
   -c:a aac -b:a 96k -f mpegts "$out/gop_6s_uneven.ts"

# Video without a sound track, 6 s at 25 fps with a keyframe every second: 8-bit and 10-bit H.264
# and 10-bit HEVC in MP4, as a screen recording or a camera's silent clip.
silent=(-f lavfi -i "testsrc2=size=320x180:rate=25:duration=6" -an)
ff "${silent[@]}" "${h264[@]}" "$out/silent_h264.mp4"
ff "${silent[@]}" -c:v libx264 -preset ultrafast -pix_fmt yuv420p10le -g 25 -keyint_min 25 -sc_threshold 0 \
   "$out/silent_h264_10bit.mp4"
ff "${silent[@]}" -c:v libx265 -preset ultrafast -pix_fmt yuv420p10le -tag:v hvc1 \
   -x265-params "log-level=error:keyint=25:min-keyint=25:scenecut=0" "$out/silent_hevc_10bit.mp4"

# 6 s of H.264 and AAC in MPEG-TS whose pictures from 4 s on carry no picture data: the packets and
# their timestamps stay, so the container's video duration runs 2 s past the last picture, as in a
# recording whose end was lost.
ff -f lavfi -i "testsrc2=size=320x240:rate=25:duration=6" -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=6" \
   "${h264[@]}" -c:a aac -b:a 96k -f mpegts "$out/.video_tail_lost.ts"
perl "$(dirname "$0")/blank_video_tail.pl" "$out/.video_tail_lost.ts" "$out/video_tail_lost.ts" 4
rm -f "$out/.video_tail_lost.ts"

touch "$out/.stamp"

# 3 s of sound as PCM WAV, and as MP3 without a frame index (its duration is estimated from its size).
ff -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=3" -c:a pcm_s16le "$out/tone.wav"
ff -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=3" -c:a libmp3lame -b:a 128k -write_xing 0 \
   "$out/tone_no_index.mp3"
