// VideoFormatFallback: software pictures in a layout the host does not take become one it does.
//
// The host takes 8-bit 4:2:0 (planar, NV12, NV21) and 10-bit planar 4:2:0 pictures
// (pixel_format_from_av, ffmpeg_compat.h). A software decoder also gives 4:2:2 and 4:4:4 YUV,
// planar and packed RGB (HEVC and H.264 RGB 4:4:4), grey and deeper samples; those are converted with
// swscale: to 8-bit 4:2:0 when every sample has 8 bits or fewer, else to 10-bit 4:2:0. A YUV
// picture keeps its matrix and range; an RGB one becomes YUV with the BT.709 matrix (BT.2020
// non-constant luminance for BT.2020 primaries), limited range. Primaries, transfer, HDR side data
// and timing are copied from the decoded frame.
//
// Threads: the video decode thread only. The converted picture is owned here and stays valid
// until the next convert or reset.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
}

struct SwsContext;

namespace ovra::decoding {

class VideoFormatFallback {
  public:
    VideoFormatFallback() = default;
    ~VideoFormatFallback() { reset(); }
    VideoFormatFallback(const VideoFormatFallback&) = delete;
    VideoFormatFallback& operator=(const VideoFormatFallback&) = delete;

    // The OVRA_PIX_FMT_* a software frame of an unaccepted format is converted to; -1 when it is
    // accepted as it is, is a hardware surface, or has no picture.
    static int32_t target_format(const AVFrame* frame);

    // `frame` in its target format, or null (no target, no memory, the conversion failed; logged
    // once per source description).
    AVFrame* convert(const AVFrame* frame);

    // Frees the converter and the picture.
    void reset();

  private:
    SwsContext* scaler_ = nullptr;
    AVFrame* picture_ = nullptr;
    int32_t noted_format_ = -1;  // the source format whose first conversion was logged
};

}  // namespace ovra::decoding
