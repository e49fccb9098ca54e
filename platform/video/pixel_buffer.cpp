/*
 * Lays out and allocates the planes of a 4:2:0 picture and gives access to them. Both public
 * factories go through one private create, which checks the size before the constructor computes
 * anything from it, so the constructor checks nothing itself. Plane sizes are fixed at
 * construction, and the accessors answer null or 0 for a plane index past the end.
 */
#include "platform/video/pixel_buffer.h"

#include <cstring>
#include <memory>
#include <new>

namespace ovidra::video {
namespace {

constexpr std::size_t kRowAlignment = 64;

// Rounds up to a multiple of 64: 1920 stays 1920, 1921 becomes 1984.
std::size_t aligned(std::size_t bytes) { return (bytes + kRowAlignment - 1) / kRowAlignment * kRowAlignment; }

}  // namespace

bool is_full_range(PixelLayout layout) {
  return layout == PixelLayout::kYuv420Planar8FullRange || layout == PixelLayout::kYuv420BiPlanar8FullRange ||
         layout == PixelLayout::kYuv420BiPlanar10FullRange;
}

bool is_ten_bit(PixelLayout layout) {
  return layout == PixelLayout::kYuv420BiPlanar10VideoRange || layout == PixelLayout::kYuv420BiPlanar10FullRange;
}

std::size_t plane_count(PixelLayout layout) {
  return layout == PixelLayout::kYuv420Planar8VideoRange || layout == PixelLayout::kYuv420Planar8FullRange ? 3 : 2;
}

PixelBuffer::PixelBuffer(int width, int height, PixelLayout layout, Fill fill)
    : width_(width), height_(height), layout_(layout) {
  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(height);
  // Halves round up so that an odd last column or row still has chroma: a 5x3 picture gets 3x2
  // chroma samples.
  const std::size_t chroma_w = (w + 1) / 2;
  const std::size_t chroma_h = (h + 1) / 2;
  const std::size_t sample = is_ten_bit(layout) ? 2 : 1;
  const auto add = [this](std::size_t row_bytes, std::size_t rows) {
    planes_.push_back({{}, row_bytes, aligned(row_bytes), rows});
  };
  add(w * sample, h);
  if (video::plane_count(layout) == 3) {
    add(chroma_w, chroma_h);
    add(chroma_w, chroma_h);
  } else {
    // Two samples, Cb and Cr, per chroma position: a 1920-wide ten-bit picture needs 960 * 2 * 2 =
    // 3840 bytes, as many as its luma row.
    add(chroma_w * 2 * sample, chroma_h);
  }
  for (Plane& plane : planes_) {
    const std::size_t size = plane.bytes_per_row * plane.rows;
    if (fill == Fill::kZeros) {
      plane.bytes = std::make_unique<std::uint8_t[]>(size);
      continue;
    }
    plane.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    const std::size_t padding = plane.bytes_per_row - plane.row_bytes;
    if (padding == 0) continue;
    for (std::size_t row = 0; row < plane.rows; ++row) {
      std::memset(plane.bytes.get() + row * plane.bytes_per_row + plane.row_bytes, 0, padding);
    }
  }
}

Ref<PixelBuffer> PixelBuffer::create(int width, int height, PixelLayout layout) {
  return create(width, height, layout, Fill::kZeros);
}

Ref<PixelBuffer> PixelBuffer::create_for_overwrite(int width, int height, PixelLayout layout) {
  return create(width, height, layout, Fill::kPaddingOnly);
}

Ref<PixelBuffer> PixelBuffer::create(int width, int height, PixelLayout layout, Fill fill) {
  // The bounds keep a negative int from turning into a huge size_t and cap the largest plane,
  // ten-bit luma, at 32768 * 16384 bytes, or 512 MiB.
  constexpr int kLargestSide = 16384;
  if (width < 1 || height < 1 || width > kLargestSide || height > kLargestSide) return {};
  try {
    // A failed plane allocation also lands in the catch; the planes already made and the object
    // itself are freed as the exception unwinds.
    return Ref<PixelBuffer>::adopt(new PixelBuffer(width, height, layout, fill));
  } catch (const std::bad_alloc&) {
    return {};
  }
}

std::uint8_t* PixelBuffer::base_address(std::size_t plane) {
  return plane < planes_.size() ? planes_[plane].bytes.get() : nullptr;
}

const std::uint8_t* PixelBuffer::base_address(std::size_t plane) const {
  return plane < planes_.size() ? planes_[plane].bytes.get() : nullptr;
}

std::size_t PixelBuffer::bytes_per_row(std::size_t plane) const {
  return plane < planes_.size() ? planes_[plane].bytes_per_row : 0;
}

std::size_t PixelBuffer::row_bytes(std::size_t plane) const {
  return plane < planes_.size() ? planes_[plane].row_bytes : 0;
}

}  // namespace ovidra::video
