/*
 * Turns one decoded frame into a sample for the renderer, with a flag telling whether its colours
 * are resolved. The pixel format selects the path: a hardware picture is taken over as it is,
 * while software planes are copied into a new buffer, rearranged where its layout differs. Colour
 * data goes onto the buffer before the format description is made, because the description copies
 * the attachments. A step that fails returns an empty result, and the references held so far are
 * given up on the way out.
 */
#include "platform/video/sample_from_frame.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/video/frame_layouts.h"

namespace ovidra::video {
namespace {

// A negative line size means that the rows run backwards in memory; its absolute value is still
// the room each row has.
std::size_t magnitude(std::int32_t line_size) { return static_cast<std::size_t>(std::abs(line_size)); }

// Calls row(dst_row, src_row) for `rows` rows, the source stepped by its signed line size. Refuses
// (touching nothing) a null pointer, an empty row or count, a zero source line size, or a line
// size shorter than the bytes a row reads (`src_length`) or writes (`dst_length`).
template <typename RowFn>
bool for_each_row(const std::uint8_t* src, std::int32_t src_line_size, std::size_t src_length, std::uint8_t* dst,
                  std::size_t dst_bytes_per_row, std::size_t dst_length, std::size_t rows, RowFn row) {
  if (!src || !dst || src_length == 0 || dst_length == 0 || rows == 0 || src_line_size == 0) return false;
  if (magnitude(src_line_size) < src_length || dst_bytes_per_row < dst_length) return false;
  for (std::size_t r = 0; r < rows; ++r) {
    // The row number is made signed before the product so that a negative line size steps
    // backwards: with -1920, row 2 starts 3840 bytes before src.
    row(dst + r * dst_bytes_per_row, src + static_cast<std::ptrdiff_t>(r) * src_line_size);
  }
  return true;
}

bool copy_rows(const std::uint8_t* src, std::int32_t src_line_size, std::uint8_t* dst, std::size_t dst_bytes_per_row,
               std::size_t length, std::size_t rows) {
  // The length is the picture's own row, so padding on either side is neither read nor written,
  // and the two line sizes may differ.
  return for_each_row(src, src_line_size, length, dst, dst_bytes_per_row, length, rows,
                      [length](std::uint8_t* d, const std::uint8_t* s) { std::memcpy(d, s, length); });
}

// Putting the value together from single bytes makes it independent of the machine's byte order
// and of the pointer's alignment.
std::uint16_t load_le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

void store_le16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v & 0xFF);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// The ten-bit buffer keeps each sample in the upper ten bits of its 16, while the source has it in
// the lower ten: 64 becomes 4096 and 1023 becomes 65472.
std::uint16_t high_bits(std::uint16_t ten_bit) { return static_cast<std::uint16_t>(ten_bit << 6); }

struct FrameSize {
  std::size_t width;
  std::size_t height;
  std::size_t chroma_width;  // at least 1
  std::size_t chroma_rows;   // at least 1
};

FrameSize frame_size(const FfiVideoFrame& frame) {
  const auto w = static_cast<std::size_t>(frame.width);
  const auto h = static_cast<std::size_t>(frame.height);
  // Chroma sides are halved and rounded up, so an odd last column or row keeps its chroma:
  // 1919x1079 has 960x540 chroma samples. The casts rely on copy_software_frame() having refused
  // sizes below 1.
  return {w, h, std::max<std::size_t>((w + 1) / 2, 1), std::max<std::size_t>((h + 1) / 2, 1)};
}

bool copy_planar8(const FfiVideoFrame& f, PixelBuffer& dst) {
  if (dst.plane_count() < 3) return false;
  const FrameSize s = frame_size(f);
  // The chain stops at the first plane that cannot be copied. Planes already written stay in dst,
  // so the buffer must not be used after a false result.
  return copy_rows(f.planes[0], f.linesizes[0], dst.base_address(0), dst.bytes_per_row(0), s.width, s.height) &&
         copy_rows(f.planes[1], f.linesizes[1], dst.base_address(1), dst.bytes_per_row(1), s.chroma_width,
                   s.chroma_rows) &&
         copy_rows(f.planes[2], f.linesizes[2], dst.base_address(2), dst.bytes_per_row(2), s.chroma_width,
                   s.chroma_rows);
}

bool copy_biplanar8(const FfiVideoFrame& f, PixelBuffer& dst, bool swap_chroma) {
  if (dst.plane_count() < 2) return false;
  const FrameSize s = frame_size(f);
  if (!copy_rows(f.planes[0], f.linesizes[0], dst.base_address(0), dst.bytes_per_row(0), s.width, s.height)) {
    return false;
  }
  // Each chroma sample is a pair of bytes, so the length is even and the swap below can read src[i
  // + 1] for every i: a width of 5 gives 3 pairs, 6 bytes.
  const std::size_t chroma_length = s.chroma_width * 2;
  if (!swap_chroma) {
    return copy_rows(f.planes[1], f.linesizes[1], dst.base_address(1), dst.bytes_per_row(1), chroma_length,
                     s.chroma_rows);
  }
  return for_each_row(f.planes[1], f.linesizes[1], chroma_length, dst.base_address(1), dst.bytes_per_row(1),
                      chroma_length, s.chroma_rows, [chroma_length](std::uint8_t* d, const std::uint8_t* src) {
                        for (std::size_t i = 0; i < chroma_length; i += 2) {
                          // NV21 stores Cr before Cb and the buffer wants Cb first, so bytes 10 20
                          // 30 40 become 20 10 40 30.
                          d[i] = src[i + 1];
                          d[i + 1] = src[i];
                        }
                      });
}

bool copy_planar10(const FfiVideoFrame& f, PixelBuffer& dst) {
  if (dst.plane_count() < 2) return false;
  const FrameSize s = frame_size(f);
  // Samples take two bytes each. For a width of 1920 a luma row is 3840 bytes, and two chroma rows
  // of 1920 bytes are interleaved into one of 3840.
  const std::size_t luma_bytes = s.width * 2;
  const bool luma = for_each_row(f.planes[0], f.linesizes[0], luma_bytes, dst.base_address(0), dst.bytes_per_row(0),
                                 luma_bytes, s.height, [luma_bytes](std::uint8_t* d, const std::uint8_t* src) {
                                   for (std::size_t i = 0; i < luma_bytes; i += 2) {
                                     store_le16(d + i, high_bits(load_le16(src + i)));
                                   }
                                 });
  if (!luma) return false;
  // Cb and Cr come from two planes; both are checked before any chroma row is written.
  const std::size_t chroma_bytes = s.chroma_width * 2;
  const std::uint8_t* cb = f.planes[1];
  const std::uint8_t* cr = f.planes[2];
  // for_each_row() knows only the Cb plane, so Cr needs the same tests here.
  if (!cr || f.linesizes[2] == 0 || magnitude(f.linesizes[2]) < chroma_bytes) return false;
  // Finds the Cr row that belongs to each Cb row. This depends on for_each_row() calling the
  // function once per row, in ascending order.
  std::size_t row_index = 0;
  return for_each_row(cb, f.linesizes[1], chroma_bytes, dst.base_address(1), dst.bytes_per_row(1), chroma_bytes * 2,
                      s.chroma_rows, [&](std::uint8_t* d, const std::uint8_t* cb_row) {
                        const std::uint8_t* cr_row = cr + static_cast<std::ptrdiff_t>(row_index++) * f.linesizes[2];
                        for (std::size_t i = 0; i < s.chroma_width; ++i) {
                          // Each pair takes four bytes, Cb then Cr: for i = 3 both are read at
                          // offset 6 of their rows and written at 12 and 14.
                          store_le16(d + 4 * i, high_bits(load_le16(cb_row + 2 * i)));
                          store_le16(d + 4 * i + 2, high_bits(load_le16(cr_row + 2 * i)));
                        }
                      });
}

PixelLayout pixel_layout(FrameLayout layout, bool full_range) {
  // The result must match what the copy functions write. Ten-bit frames arrive in three planes but
  // get a two-plane layout because copy_planar10() interleaves their chroma, and NV21 shares the
  // NV12 layouts because its chroma is swapped during the copy.
  switch (layout) {
    case FrameLayout::kYuv420p:
      return full_range ? PixelLayout::kYuv420Planar8FullRange : PixelLayout::kYuv420Planar8VideoRange;
    case FrameLayout::kYuv420p10le:
      return full_range ? PixelLayout::kYuv420BiPlanar10FullRange : PixelLayout::kYuv420BiPlanar10VideoRange;
    default:
      return full_range ? PixelLayout::kYuv420BiPlanar8FullRange : PixelLayout::kYuv420BiPlanar8VideoRange;
  }
}

void log_copy_failure(const FfiVideoFrame& f, FrameLayout layout, std::size_t planes) {
  const int lock_status = 0;  // the layer's buffers are always addressable
  switch (layout) {
    case FrameLayout::kYuv420p:
      std::fprintf(
          stderr, "[OVRANativeVideo] yuv420p copy failed format=%d size=%dx%d stride=%d/%d/%d planes=%zu lock=%d\n",
          f.pixel_format, f.width, f.height, f.linesizes[0], f.linesizes[1], f.linesizes[2], planes, lock_status);
      return;
    case FrameLayout::kYuv420p10le:
      std::fprintf(
          stderr, "[OVRANativeVideo] p010 copy failed format=%d size=%dx%d stride=%d/%d/%d planes=%zu lock=%d\n",
          f.pixel_format, f.width, f.height, f.linesizes[0], f.linesizes[1], f.linesizes[2], planes, lock_status);
      return;
    default:
      // NV12 and NV21 share this message, which gives two strides because the copy reads two
      // planes.
      std::fprintf(stderr, "[OVRANativeVideo] nv12 copy failed format=%d size=%dx%d stride=%d/%d planes=%zu lock=%d\n",
                   f.pixel_format, f.width, f.height, f.linesizes[0], f.linesizes[1], planes, lock_status);
      return;
  }
}

Ref<PixelBuffer> copy_software_frame(const FfiVideoFrame& f, FrameLayout layout) {
  const bool three_planes = layout == FrameLayout::kYuv420p || layout == FrameLayout::kYuv420p10le;
  // Sizes are tested before frame_size() turns them into unsigned values, where a negative one
  // would become huge. The third plane is required only for the layouts that have one.
  if (f.width < 1 || f.height < 1 || !f.planes[0] || !f.planes[1] || (three_planes && !f.planes[2])) return {};
  // Every row is copied over (a failed copy drops the buffer unread).
  Ref<PixelBuffer> buffer =
      PixelBuffer::create_for_overwrite(f.width, f.height, pixel_layout(layout, f.color_range == 2));
  if (!buffer) return {};
  bool copied = false;
  switch (layout) {
    case FrameLayout::kYuv420p:
      copied = copy_planar8(f, *buffer);
      break;
    case FrameLayout::kNv12:
    case FrameLayout::kNv21:
      copied = copy_biplanar8(f, *buffer, layout == FrameLayout::kNv21);
      break;
    case FrameLayout::kYuv420p10le:
      copied = copy_planar10(f, *buffer);
      break;
    // sample_from_frame() takes hardware pictures over without coming here; if one did arrive,
    // copied would stay false and the result would be null.
    case FrameLayout::kHardware:
      break;
  }
  if (!copied) {
    log_copy_failure(f, layout, buffer->plane_count());
    return {};
  }
  return buffer;
}

// These three lists hold the same codes that color_attachments() maps. A code added in one place
// belongs in the other too, or color_resolved() will disagree with the attachments.
bool known_primaries(int code) { return code == 1 || code == 5 || code == 6 || code == 9; }
bool known_transfer(int code) { return code == 1 || code == 6 || code == 16 || code == 18; }
bool known_matrix(int code) { return code == 1 || code == 5 || code == 6 || code == 9; }

}  // namespace

ColorAttachments color_attachments(const FfiVideoFrame& f) {
  ColorAttachments a;
  // A code without a line here leaves its attachment as it was, unset. For the matrix that has a
  // visible effect, as RgbaConverter treats a missing one as BT.601.
  if (f.color_primaries == 1) a.primaries = ColorPrimaries::kItuR709_2;
  if (f.color_primaries == 5 || f.color_primaries == 6) a.primaries = ColorPrimaries::kSmpteC;
  if (f.color_primaries == 9) a.primaries = ColorPrimaries::kItuR2020;
  // Codes 1 and 6 stand for the same transfer curve, so they share one value.
  if (f.color_transfer == 1 || f.color_transfer == 6) a.transfer = TransferFunction::kItuR709_2;
  if (f.color_transfer == 16) a.transfer = TransferFunction::kSmpteSt2084Pq;
  if (f.color_transfer == 18) a.transfer = TransferFunction::kItuR2100Hlg;
  if (f.color_matrix == 1) a.matrix = YCbCrMatrix::kItuR709_2;
  if (f.color_matrix == 5 || f.color_matrix == 6) a.matrix = YCbCrMatrix::kItuR601_4;
  if (f.color_matrix == 9) a.matrix = YCbCrMatrix::kItuR2020;
  if (f.mastering_display_present == 1) {
    // emplace() must come first, since it creates the storage that the copy writes to. The byte
    // count is that of the frame's array, so the attachment's array must be at least as large.
    a.mastering_display.emplace();
    std::memcpy(a.mastering_display->data(), f.mastering_display, sizeof f.mastering_display);
  }
  if (f.content_light_level_present == 1) {
    a.content_light_level.emplace();
    std::memcpy(a.content_light_level->data(), f.content_light_level, sizeof f.content_light_level);
  }
  // A progressive frame leaves field_detail unset, whatever top_field_first says.
  if (f.interlaced != 0) {
    a.field_detail = f.top_field_first != 0 ? FieldDetail::kTemporalTopFirst : FieldDetail::kTemporalBottomFirst;
  }
  return a;
}

bool color_resolved(const FfiVideoFrame& f) {
  // Mode 0 counts as resolved whatever the codes are, mode 1 needs all three known, and other
  // modes are unresolved. In mode 1, primaries 9, transfer 16 and matrix 9 pass; the same with
  // transfer 2 does not.
  if (f.color.mode == 0) return true;
  if (f.color.mode != 1) return false;
  return known_primaries(f.color_primaries) && known_transfer(f.color_transfer) && known_matrix(f.color_matrix);
}

FrameSample sample_from_frame(const FfiVideoFrame& f) {
  const std::optional<FrameLayout> layout = frame_layout(f.pixel_format);
  if (!layout) return {};
  // adopt() adds no reference: it takes over the one that comes with the frame, and later returns
  // give it up. The caller must not release it again or pass the same frame twice. With an unknown
  // pixel format the function has already returned and the reference is untouched.
  Ref<PixelBuffer> buffer = *layout == FrameLayout::kHardware
                                ? Ref<PixelBuffer>::adopt(static_cast<PixelBuffer*>(f.hardware_picture))
                                : copy_software_frame(f, *layout);
  if (!buffer) return {};
  buffer->attachments() = color_attachments(f);
  if (f.color.mode != OVRA_COLOR_MODE_SDR) {
    // The buffer gets its own copy of the colour block, which therefore outlives the frame. An SDR
    // frame adds none.
    buffer->reconstruction().block = std::make_shared<const FfiVideoColorMetadata>(f.color);
  }
  buffer->reconstruction().dolby_vision_signalled = f.dolby_vision_metadata_present != 0;

  Ref<FormatDescription> format = FormatDescription::from_pixel_buffer(buffer.get());
  if (!format) {
    std::fprintf(stderr,
                 "[OVRANativeVideo] format description failed status=%d format=%d size=%dx%d trc=%d colorMode=%d\n", -1,
                 f.pixel_format, f.width, f.height, f.color_transfer, static_cast<int>(f.color.mode));
    return {};
  }
  SampleTiming timing;
  // A duration that is zero, negative or not finite stays invalid, so its seconds() is NaN. A
  // duration of 1/24 s becomes 2500 ticks.
  if (f.duration > 0 && std::isfinite(f.duration))
    timing.duration = MediaTime::from_seconds(f.duration, kVideoTimescale);
  // A pts that is not finite gives an invalid time, not a failure, and the sample is still made.
  // The decode time is not set here and stays invalid.
  timing.presentation = MediaTime::from_seconds(f.pts, kVideoTimescale);
  // Both references move into the call, so buffer and format are empty afterwards; the message
  // below takes its values from the frame.
  Ref<SampleBuffer> sample = SampleBuffer::create_ready(std::move(buffer), std::move(format), timing);
  if (!sample) {
    std::fprintf(stderr,
                 "[OVRANativeVideo] sample buffer failed status=%d format=%d size=%dx%d pts=%.3f duration=%.6f\n", -1,
                 f.pixel_format, f.width, f.height, f.pts, f.duration);
    return {};
  }
  // Unresolved colours do not hold the sample back; the flag leaves that decision to the caller.
  return {std::move(sample), color_resolved(f)};
}

}  // namespace ovidra::video
