// Converting a PixelBuffer to 8-bit RGBA (libswscale), and the colour adjustments of the picture.
//
// The conversion uses the buffer's YCbCr matrix attachment (BT.601 when it has none) and its range;
// output rows are packed (stride = 4 x width), alpha 255. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/video/pixel_buffer.h"
#include "platform/video/presenter.h"

namespace ovidra::video {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width x height x 4
};

// Nothing when libswscale refuses the conversion.
std::optional<RgbaImage> to_rgba(const PixelBuffer& buffer);

// Saturation (mixed with BT.709 luma), then brightness (added), then contrast (around mid grey),
// then a hue rotation about the grey axis; each channel clamped to 0..255. Neutral values change
// nothing.
void apply_color_adjustments(RgbaImage& image, const ColorAdjustments& adjustments);

}  // namespace ovidra::video
