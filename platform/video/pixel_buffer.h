// PixelBuffer: one decoded picture in memory the presenters read without a further copy.
//
// Layouts are 4:2:0 only: three 8-bit planes, or a luma plane plus one interleaved Cb Cr plane of
// 8-bit samples or of 10-bit samples in the high bits of 16-bit little-endian words. Each layout
// comes in video (limited) and full range. Rows are padded to 64 bytes. Colour attachments travel
// with the buffer to the format description and the presenter.
//
// Ownership: refcounted (ref_counted.h); across the library boundary through
// ovra_native_pixel_buffer_retain/_release. Threads: the attachments and pixels are written by the
// creator before it shares the buffer and only read afterwards.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/video/ref_counted.h"

namespace ovidra::video {

enum class PixelLayout {
  kYuv420Planar8VideoRange,     // 'y420'
  kYuv420Planar8FullRange,      // 'f420'
  kYuv420BiPlanar8VideoRange,   // '420v'
  kYuv420BiPlanar8FullRange,    // '420f'
  kYuv420BiPlanar10VideoRange,  // 'x420'
  kYuv420BiPlanar10FullRange,   // 'xf20'
};

bool is_full_range(PixelLayout layout);
bool is_ten_bit(PixelLayout layout);
std::size_t plane_count(PixelLayout layout);

enum class ColorPrimaries { kItuR709_2, kSmpteC, kItuR2020 };
enum class TransferFunction { kItuR709_2, kSmpteSt2084Pq, kItuR2100Hlg };
enum class YCbCrMatrix { kItuR709_2, kItuR601_4, kItuR2020 };
enum class FieldDetail { kTemporalTopFirst, kTemporalBottomFirst };

struct ColorAttachments {
  std::optional<ColorPrimaries> primaries;
  std::optional<TransferFunction> transfer;
  std::optional<YCbCrMatrix> matrix;
  std::optional<std::array<std::uint8_t, 24>> mastering_display;
  std::optional<std::array<std::uint8_t, 4>> content_light_level;
  std::optional<FieldDetail> field_detail;
  bool operator==(const ColorAttachments&) const = default;
};

class PixelBuffer final : public RefCounted {
 public:
  // Null for a size below 1x1 or one too large to allocate.
  static Ref<PixelBuffer> create(int width, int height, PixelLayout layout);

  int width() const { return width_; }
  int height() const { return height_; }
  PixelLayout layout() const { return layout_; }
  std::size_t plane_count() const { return planes_.size(); }
  // Null past the last plane.
  std::uint8_t* base_address(std::size_t plane);
  const std::uint8_t* base_address(std::size_t plane) const;
  std::size_t bytes_per_row(std::size_t plane) const;

  ColorAttachments& attachments() { return attachments_; }
  const ColorAttachments& attachments() const { return attachments_; }

 private:
  struct Plane {
    std::vector<std::uint8_t> bytes;
    std::size_t bytes_per_row = 0;
    std::size_t rows = 0;
  };
  PixelBuffer(int width, int height, PixelLayout layout);

  int width_;
  int height_;
  PixelLayout layout_;
  std::vector<Plane> planes_;
  ColorAttachments attachments_;
};

}  // namespace ovidra::video
