// The picture adjustments of the player window (brightness, contrast, saturation, hue) as one
// affine map on display R'G'B'. Saturation (mixed with BT.709 luma), then brightness (added), then
// contrast (around mid grey), then a hue rotation about the grey axis: each is affine, so the four
// are one 3x4 matrix, which the renderer folds into the conversion it does anyway. Pure; any
// thread.
#pragma once

#include <array>

#include "platform/video/color_maths.h"
#include "platform/video/presenter.h"

namespace ovidra::video {

// Row-major 3x4: out[c] = m[4c] * in[0] + m[4c+1] * in[1] + m[4c+2] * in[2] + m[4c+3].
using ColorMap = std::array<double, 12>;

// The map of the adjustments on R'G'B' of 0..1 each, unclamped (the identity for neutral values).
ColorMap adjustment_map(const ColorAdjustments& adjustments);

// A map applied to one colour, clamped to 0..1.
color::Vec3 apply_color_map(const ColorMap& map, const color::Vec3& rgb);

// The adjustments' map applied to one colour, clamped to 0..1.
color::Vec3 adjust_color(const color::Vec3& rgb, const ColorAdjustments& adjustments);

}  // namespace ovidra::video
