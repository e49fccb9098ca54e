// Converting a PixelBuffer to 8-bit RGBA (libswscale), and the colour adjustments of the picture.
//
// The conversion uses the buffer's YCbCr matrix attachment (BT.601 when it has none) and its range;
// output rows are packed (stride = 4 x width), alpha 255. It keeps the picture's size, which lets
// libswscale take its vectorised unscaled path. Any thread; one RgbaConverter is used by one thread
// at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/video/pixel_buffer.h"
#include "platform/video/presenter.h"

struct SwsContext;

namespace ovidra::video {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width x height x 4
};

// Converts picture after picture: the scaler is set up again only when the size, layout, matrix or
// range changes, and the image's memory is reused when its size fits.
class RgbaConverter {
 public:
  RgbaConverter() = default;
  ~RgbaConverter();
  RgbaConverter(const RgbaConverter&) = delete;
  RgbaConverter& operator=(const RgbaConverter&) = delete;

  // False (the image's contents undefined) when libswscale refuses the conversion.
  bool convert(const PixelBuffer& buffer, RgbaImage& image);

 private:
  struct Setup {
    int width = 0;
    int height = 0;
    PixelLayout layout = PixelLayout::kYuv420Planar8VideoRange;
    int colorspace = 0;
    bool operator==(const Setup&) const = default;
  };
  SwsContext* context_ = nullptr;
  Setup setup_;
};

// One conversion; nothing when libswscale refuses it.
std::optional<RgbaImage> to_rgba(const PixelBuffer& buffer);

// Saturation (mixed with BT.709 luma), then brightness (added), then contrast (around mid grey),
// then a hue rotation about the grey axis; each channel clamped to 0..255. Neutral values change
// nothing.
void apply_color_adjustments(RgbaImage& image, const ColorAdjustments& adjustments);

}  // namespace ovidra::video
