// The decoded-frame pixel formats the native view accepts, by the core's frozen OVRA_PIX_FMT_*
// code, with the FFmpeg name of the layout each stands for. Every other code is refused: the
// numbers must never be read as FFmpeg's own (in FFmpeg 5.1, 157 is a packed RGB-like layout).
#pragma once

#include <cstdint>
#include <optional>

namespace ovidra::video {

enum class FrameLayout {
  kYuv420p,      // three 8-bit planes
  kNv12,         // Y + interleaved Cb Cr
  kNv21,         // Y + interleaved Cr Cb
  kYuv420p10le,  // three planes of 10-bit samples in 16-bit little-endian words
  kHardware,     // a retained PixelBuffer in hardware_picture
};

// Nothing for a code the view refuses.
std::optional<FrameLayout> frame_layout(std::int32_t pixel_format);
// The FFmpeg name of a software layout ("yuv420p", "nv12", "nv21", "yuv420p10le"); null for kHardware.
const char* ffmpeg_layout_name(FrameLayout layout);

}  // namespace ovidra::video
