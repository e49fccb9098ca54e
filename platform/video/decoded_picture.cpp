/*
 * Turns a libavcodec frame into the core's frame description and renders such a description to
 * RGBA when its colours call for the table. The description borrows the plane pointers, so the
 * AVFrame has to outlive its use. HDR side data is repacked as big-endian box bytes, and the bound
 * filler, if there is one, adds the colour block last.
 */
#include "platform/video/decoded_picture.h"

#include <cmath>
#include <cstdint>

#include "platform/video/hevc_sample_decoder.h"
#include "platform/video/picture_renderer.h"
#include "platform/video/sample_from_frame.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixfmt.h>
}

namespace ovidra::video {
namespace {

std::optional<std::int32_t> view_format(int format) {
  switch (format) {
    case AV_PIX_FMT_YUV420P:
      return OVRA_PIX_FMT_YUV420P;
    case AV_PIX_FMT_NV12:
      return OVRA_PIX_FMT_NV12;
    case AV_PIX_FMT_NV21:
      return OVRA_PIX_FMT_NV21;
    case AV_PIX_FMT_YUV420P10LE:
      return OVRA_PIX_FMT_YUV420P10LE;
    default:
      return std::nullopt;
  }
}

// Writes the low `bytes` bytes, highest first: 35400 in two bytes becomes 0x8A 0x48. Higher bits
// are dropped.
void put_be(std::uint8_t* at, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i)));
}

// Counts whole units, rounded: 0.708 in steps of 0.00002 is 35400. A zero denominator gives
// infinity or NaN, which becomes 0 like any negative value.
std::uint32_t scaled(AVRational value, double unit) {
  const double v = av_q2d(value) / unit;
  return std::isfinite(v) && v > 0 ? static_cast<std::uint32_t>(std::lround(v)) : 0;
}

// The 'mdcv' box layout: primaries G, B, R and white point in 0.00002, luminance in 0.0001 cd/m².
void mastering_display(const AVFrame& frame, FfiVideoFrame& out) {
  const AVFrameSideData* side = av_frame_get_side_data(&frame, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA);
  if (!side) return;
  const auto* m = reinterpret_cast<const AVMasteringDisplayMetadata*>(side->data);
  // Without luminance the whole block counts as absent. Missing primaries alone leave their bytes
  // at zero, as the caller has cleared `out`.
  if (!m->has_luminance) return;
  if (m->has_primaries) {
    // FFmpeg stores the primaries as R, G, B, so index 1 comes first.
    const int order[3] = {1, 2, 0};  // G, B, R
    for (int i = 0; i < 3; ++i) {
      put_be(out.mastering_display + 4 * i, scaled(m->display_primaries[order[i]][0], 0.00002), 2);
      put_be(out.mastering_display + 4 * i + 2, scaled(m->display_primaries[order[i]][1], 0.00002), 2);
    }
    put_be(out.mastering_display + 12, scaled(m->white_point[0], 0.00002), 2);
    put_be(out.mastering_display + 14, scaled(m->white_point[1], 0.00002), 2);
  }
  put_be(out.mastering_display + 16, scaled(m->max_luminance, 0.0001), 4);
  put_be(out.mastering_display + 20, scaled(m->min_luminance, 0.0001), 4);
  out.mastering_display_present = 1;
}

void content_light_level(const AVFrame& frame, FfiVideoFrame& out) {
  const AVFrameSideData* side = av_frame_get_side_data(&frame, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL);
  if (!side) return;
  const auto* level = reinterpret_cast<const AVContentLightMetadata*>(side->data);
  put_be(out.content_light_level, level->MaxCLL, 2);
  put_be(out.content_light_level + 2, level->MaxFALL, 2);
  out.content_light_level_present = 1;
}

}  // namespace

bool describe_decoded_frame(const AVFrame& frame, FfiVideoFrame& out) {
  const std::optional<std::int32_t> format = view_format(frame.format);
  // Checked before `out` is touched, so a refused frame leaves the caller's description as it was.
  if (!format || !frame.data[0] || frame.width < 1 || frame.height < 1) return false;
  out = FfiVideoFrame{};
  out.pixel_format = *format;
  for (int i = 0; i < 4; ++i) {
    out.planes[i] = frame.data[i];
    out.linesizes[i] = frame.linesize[i];
  }
  out.width = frame.width;
  out.height = frame.height;
  out.color_primaries = frame.color_primaries;
  out.color_transfer = frame.color_trc;
  out.color_matrix = frame.colorspace;
  out.color_range = frame.color_range;
  out.chroma_location = frame.chroma_location;
  mastering_display(frame, out);
  content_light_level(frame, out);
  out.dolby_vision_metadata_present = av_frame_get_side_data(&frame, AV_FRAME_DATA_DOVI_METADATA) ? 1 : 0;
  // Has to follow the reset of `out` above, which would wipe the block. With no filler bound, the
  // block stays zeroed.
  if (const ColorBlockFiller fill = current_color_block_filler()) fill(&frame, &out.color);
  return true;
}

std::optional<RgbaImage> render_shown_picture(const FfiVideoFrame& frame, ImageSize size) {
  // Hardware pictures are turned away by the pointer or by either format code, as only planes in
  // memory are handled here.
  if (frame.hardware_picture || frame.pixel_format == OVRA_PIX_FMT_VIDEOTOOLBOX ||
      frame.pixel_format == OVRA_PIX_FMT_HW_SURFACE)
    return std::nullopt;
  const FrameSample sample = sample_from_frame(frame);
  if (!sample.sample || !sample.sample->image_buffer()) return std::nullopt;
  // A reference into `sample`, which must stay in scope until the render is done.
  const PixelBuffer& buffer = *sample.sample->image_buffer();
  if (!needs_color_table(buffer)) return std::nullopt;
  PictureRenderer renderer;
  RgbaImage image;
  if (!renderer.render(buffer, image, ChannelOrder::kRgba, size, {})) return std::nullopt;
  return image;
}

}  // namespace ovidra::video
