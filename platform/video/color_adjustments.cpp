#include "platform/video/color_adjustments.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ovidra::video {
namespace {

// Rotation by `radians` about the (1,1,1) axis of RGB space.
color::Mat3 hue_rotation(double radians) {
  const double c = std::cos(radians);
  const double s = std::sin(radians);
  const double third = 1.0 / 3.0;
  const double root = std::sqrt(third);
  const double a = c + (1 - c) * third;
  const double b = third * (1 - c) - root * s;
  const double d = third * (1 - c) + root * s;
  return {a, b, d, d, a, b, b, d, a};
}

}  // namespace

ColorMap adjustment_map(const ColorAdjustments& adjustments) {
  const double s = adjustments.saturation;
  const double c = adjustments.contrast;
  constexpr color::Vec3 kLuma{0.2126, 0.7152, 0.0722};
  // Saturation and contrast: c * (s * v + (1 - s) * luma(v)), the same for every channel.
  color::Mat3 linear{};
  for (std::size_t row = 0; row < 3; ++row) {
    for (std::size_t col = 0; col < 3; ++col) linear[row * 3 + col] = c * ((1 - s) * kLuma[col] + (row == col ? s : 0));
  }
  // Brightness then contrast add one value to every channel; the hue rotation keeps grey.
  const double offset = c * adjustments.brightness + 0.5 * (1 - c);
  if (std::fabs(adjustments.hue_degrees) >= 0.0001) {
    linear = color::multiply(hue_rotation(adjustments.hue_degrees * std::numbers::pi / 180), linear);
  }
  ColorMap map{};
  for (std::size_t row = 0; row < 3; ++row) {
    for (std::size_t col = 0; col < 3; ++col) map[row * 4 + col] = linear[row * 3 + col];
    map[row * 4 + 3] = offset;
  }
  return map;
}

color::Vec3 apply_color_map(const ColorMap& m, const color::Vec3& rgb) {
  color::Vec3 out{};
  for (std::size_t k = 0; k < 3; ++k) {
    out[k] = std::clamp(m[k * 4] * rgb[0] + m[k * 4 + 1] * rgb[1] + m[k * 4 + 2] * rgb[2] + m[k * 4 + 3], 0.0, 1.0);
  }
  return out;
}

color::Vec3 adjust_color(const color::Vec3& rgb, const ColorAdjustments& adjustments) {
  return apply_color_map(adjustment_map(adjustments), rgb);
}

}  // namespace ovidra::video
