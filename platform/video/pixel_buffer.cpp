#include "platform/video/pixel_buffer.h"

#include <new>

namespace ovidra::video {
namespace {

constexpr std::size_t kRowAlignment = 64;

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

PixelBuffer::PixelBuffer(int width, int height, PixelLayout layout) : width_(width), height_(height), layout_(layout) {
  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(height);
  const std::size_t chroma_w = (w + 1) / 2;
  const std::size_t chroma_h = (h + 1) / 2;
  const std::size_t sample = is_ten_bit(layout) ? 2 : 1;
  planes_.push_back({{}, aligned(w * sample), h});
  if (video::plane_count(layout) == 3) {
    planes_.push_back({{}, aligned(chroma_w), chroma_h});
    planes_.push_back({{}, aligned(chroma_w), chroma_h});
  } else {
    planes_.push_back({{}, aligned(chroma_w * 2 * sample), chroma_h});
  }
  for (Plane& plane : planes_) plane.bytes.assign(plane.bytes_per_row * plane.rows, 0);
}

Ref<PixelBuffer> PixelBuffer::create(int width, int height, PixelLayout layout) {
  constexpr int kLargestSide = 16384;
  if (width < 1 || height < 1 || width > kLargestSide || height > kLargestSide) return {};
  try {
    return Ref<PixelBuffer>::adopt(new PixelBuffer(width, height, layout));
  } catch (const std::bad_alloc&) {
    return {};
  }
}

std::uint8_t* PixelBuffer::base_address(std::size_t plane) {
  return plane < planes_.size() ? planes_[plane].bytes.data() : nullptr;
}

const std::uint8_t* PixelBuffer::base_address(std::size_t plane) const {
  return plane < planes_.size() ? planes_[plane].bytes.data() : nullptr;
}

std::size_t PixelBuffer::bytes_per_row(std::size_t plane) const {
  return plane < planes_.size() ? planes_[plane].bytes_per_row : 0;
}

}  // namespace ovidra::video
