// Converting a PixelBuffer to 8-bit RGBA or BGRA (libswscale), with the picture adjustments folded
// into the conversion when they are not neutral (matrix_conversion.h).
//
// The conversion uses the buffer's YCbCr matrix attachment (BT.601 when it has none) and its range;
// alpha is 255 (so the BGRA image is also premultiplied BGRA, the drawing surfaces' own format). It
// keeps the picture's size, which lets libswscale take its vectorised unscaled path, unless asked to
// fit a smaller area (a window showing the picture smaller than it is): then it scales down to that
// area, never up (three-plane pictures, and every adjusted picture, as planes first, then at the
// size shown). The vectorised paths write whole blocks of 16 pixels per row, past the picture's
// right edge, so an image's rows are padded to a multiple of 64 bytes (`stride`) and its memory
// starts on a 64-byte boundary; readers take `stride` bytes per row, of which the first 4 x width
// are the picture. Any thread; one RgbaConverter is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "platform/video/pixel_buffer.h"
#include "platform/video/presenter.h"

struct SwsContext;

namespace ovidra::video {

// Storage on the 64-byte boundary libswscale's widest stores want.
template <typename T>
struct RowAlignedAllocator {
  using value_type = T;
  static constexpr std::align_val_t kAlignment{64};
  RowAlignedAllocator() = default;
  template <typename U>
  RowAlignedAllocator(const RowAlignedAllocator<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kAlignment)); }
  void deallocate(T* p, std::size_t) { ::operator delete(p, kAlignment); }
  template <typename U>
  bool operator==(const RowAlignedAllocator<U>&) const {
    return true;
  }
};

using RgbaPixels = std::vector<std::uint8_t, RowAlignedAllocator<std::uint8_t>>;

enum class ChannelOrder { kRgba, kBgra };

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::size_t stride = 0;  // bytes per row, at least 4 x width
  RgbaPixels pixels;       // stride x height
  ChannelOrder order = ChannelOrder::kRgba;
};

struct ImageSize {
  int width = 0;
  int height = 0;
  bool operator==(const ImageSize&) const = default;
};

// The size a picture is converted at to be shown in `area`: each side of the picture's own size,
// made no larger than the area's (a side of 0 or less leaves that side as it is).
ImageSize fitted_size(ImageSize picture, ImageSize area);

// The row length the converter gives a picture `width` pixels wide: 4 x width rounded up to 64.
std::size_t rgba_stride(int width);

// Converts picture after picture: the scaler is set up again only when the size, layout, matrix,
// range or output changes, and the image's memory is reused when its size fits.
class RgbaConverter {
 public:
  RgbaConverter() = default;
  ~RgbaConverter();
  RgbaConverter(const RgbaConverter&) = delete;
  RgbaConverter& operator=(const RgbaConverter&) = delete;

  // False (the image's contents undefined) when libswscale refuses the conversion. `area` as for
  // fitted_size (the default keeps the picture's size).
  bool convert(const PixelBuffer& buffer, RgbaImage& image, ChannelOrder order = ChannelOrder::kRgba,
               ImageSize area = {}, const ColorAdjustments& adjustments = {});

 private:
  struct Setup {
    int width = 0;
    int height = 0;
    PixelLayout layout = PixelLayout::kYuv420Planar8VideoRange;
    int colorspace = 0;
    ImageSize output;
    ChannelOrder order = ChannelOrder::kRgba;
    bool operator==(const Setup&) const = default;
  };
  // scaled_ gets the planes at the size shown, in the buffer's own layout.
  bool scale_planes(const PixelBuffer& buffer, ImageSize output);

  SwsContext* context_ = nullptr;
  Setup setup_;
  SwsContext* plane_scaler_ = nullptr;
  ImageSize plane_scaler_from_;
  ImageSize plane_scaler_to_;
  PixelLayout plane_scaler_layout_ = PixelLayout::kYuv420Planar8VideoRange;
  Ref<PixelBuffer> scaled_;
};

}  // namespace ovidra::video
