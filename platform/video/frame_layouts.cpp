/*
 * Maps the core's pixel format codes to layouts, and layouts to FFmpeg names. Both are plain
 * switches, so a new layout needs a case in each.
 */
#include "platform/video/frame_layouts.h"

#include "core/include/ovidra_core_frames.h"

namespace ovidra::video {

std::optional<FrameLayout> frame_layout(std::int32_t pixel_format) {
  switch (pixel_format) {
    case OVRA_PIX_FMT_YUV420P:
      return FrameLayout::kYuv420p;
    case OVRA_PIX_FMT_NV12:
      return FrameLayout::kNv12;
    case OVRA_PIX_FMT_NV21:
      return FrameLayout::kNv21;
    case OVRA_PIX_FMT_YUV420P10LE:
      return FrameLayout::kYuv420p10le;
    case OVRA_PIX_FMT_VIDEOTOOLBOX:
      return FrameLayout::kHardware;
    // An unlisted code gives nothing, so callers must test the result before using it.
    default:
      return std::nullopt;
  }
}

const char* ffmpeg_layout_name(FrameLayout layout) {
  switch (layout) {
    case FrameLayout::kYuv420p:
      return "yuv420p";
    case FrameLayout::kNv12:
      return "nv12";
    case FrameLayout::kNv21:
      return "nv21";
    case FrameLayout::kYuv420p10le:
      return "yuv420p10le";
    case FrameLayout::kHardware:
      return nullptr;
  }
  // Reached only by a value outside the enumerators, since the switch has no default.
  return nullptr;
}

}  // namespace ovidra::video
