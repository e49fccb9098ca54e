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
//
// create() answers zeroed planes. create_for_overwrite() leaves each row's samples (its first
// row_bytes) unset, for a creator that writes all of them before anyone reads: a decoded frame's
// copy, where zeroing first would write every picture twice. Only the padding past them is zeroed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/include/ovidra_core_media.h"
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

// What the core's colour block adds to the attachments: the block itself for HDR and Dolby Vision
// frames (null for SDR), and whether the frame carried Dolby Vision metadata at all, so that a
// Dolby Vision frame whose block the core refused is still shown as HDR.
struct ColorReconstruction {
  std::shared_ptr<const FfiVideoColorMetadata> block;
  bool dolby_vision_signalled = false;
};

class PixelBuffer final : public RefCounted {
 public:
  // Null for a size below 1x1 or one too large to allocate.
  static Ref<PixelBuffer> create(int width, int height, PixelLayout layout);
  static Ref<PixelBuffer> create_for_overwrite(int width, int height, PixelLayout layout);

  int width() const { return width_; }
  int height() const { return height_; }
  PixelLayout layout() const { return layout_; }
  std::size_t plane_count() const { return planes_.size(); }
  // Null past the last plane.
  std::uint8_t* base_address(std::size_t plane);
  const std::uint8_t* base_address(std::size_t plane) const;
  std::size_t bytes_per_row(std::size_t plane) const;
  // The bytes of a row that hold samples; the rest of bytes_per_row is padding. 0 past the last plane.
  std::size_t row_bytes(std::size_t plane) const;

  ColorAttachments& attachments() { return attachments_; }
  const ColorAttachments& attachments() const { return attachments_; }
  ColorReconstruction& reconstruction() { return reconstruction_; }
  const ColorReconstruction& reconstruction() const { return reconstruction_; }

 private:
  struct Plane {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t row_bytes = 0;
    std::size_t bytes_per_row = 0;
    std::size_t rows = 0;
  };
  enum class Fill { kZeros, kPaddingOnly };
  PixelBuffer(int width, int height, PixelLayout layout, Fill fill);
  static Ref<PixelBuffer> create(int width, int height, PixelLayout layout, Fill fill);

  int width_;
  int height_;
  PixelLayout layout_;
  std::vector<Plane> planes_;
  ColorAttachments attachments_;
  ColorReconstruction reconstruction_;
};

}  // namespace ovidra::video
