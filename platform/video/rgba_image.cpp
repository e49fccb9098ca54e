#include "platform/video/rgba_image.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>

extern "C" {
#include <libswscale/swscale.h>
}

namespace ovidra::video {
namespace {

AVPixelFormat source_format(PixelLayout layout) {
  if (is_ten_bit(layout)) return AV_PIX_FMT_P010LE;
  return plane_count(layout) == 3 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_NV12;
}

int colorspace(const ColorAttachments& attachments) {
  if (!attachments.matrix) return SWS_CS_ITU601;
  switch (*attachments.matrix) {
    case YCbCrMatrix::kItuR709_2:
      return SWS_CS_ITU709;
    case YCbCrMatrix::kItuR2020:
      return SWS_CS_BT2020;
    case YCbCrMatrix::kItuR601_4:
      return SWS_CS_ITU601;
  }
  return SWS_CS_ITU601;
}

struct SwsDeleter {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};

using Matrix = std::array<double, 9>;

// Rotation by `radians` about the (1,1,1) axis of RGB space.
Matrix hue_rotation(double radians) {
  const double c = std::cos(radians);
  const double s = std::sin(radians);
  const double third = 1.0 / 3.0;
  const double root = std::sqrt(third);
  const double a = c + (1 - c) * third;
  const double b = third * (1 - c) - root * s;
  const double d = third * (1 - c) + root * s;
  return {a, b, d, d, a, b, b, d, a};
}

std::uint8_t to_byte(double value) { return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255)); }

}  // namespace

std::optional<RgbaImage> to_rgba(const PixelBuffer& buffer) {
  const int w = buffer.width();
  const int h = buffer.height();
  std::unique_ptr<SwsContext, SwsDeleter> context(
      sws_getContext(w, h, source_format(buffer.layout()), w, h, AV_PIX_FMT_RGBA,
                     SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr));
  if (!context) return std::nullopt;
  const int* coefficients = sws_getCoefficients(colorspace(buffer.attachments()));
  const int source_full_range = is_full_range(buffer.layout()) ? 1 : 0;
  sws_setColorspaceDetails(context.get(), coefficients, source_full_range, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                           1 << 16, 1 << 16);

  RgbaImage image{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4)};
  const std::uint8_t* source[4] = {};
  int source_strides[4] = {};
  for (std::size_t p = 0; p < buffer.plane_count(); ++p) {
    source[p] = buffer.base_address(p);
    source_strides[p] = static_cast<int>(buffer.bytes_per_row(p));
  }
  std::uint8_t* destination[4] = {image.pixels.data()};
  int destination_strides[4] = {w * 4};
  if (sws_scale(context.get(), source, source_strides, 0, h, destination, destination_strides) != h) {
    return std::nullopt;
  }
  return image;
}

void apply_color_adjustments(RgbaImage& image, const ColorAdjustments& adjustments) {
  if (adjustments.is_neutral()) return;
  const bool rotate = std::fabs(adjustments.hue_degrees) >= 0.0001;
  const Matrix hue = hue_rotation(adjustments.hue_degrees * std::numbers::pi / 180);
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    std::array<double, 3> c{};
    for (std::size_t k = 0; k < 3; ++k) c[k] = image.pixels[i + k] / 255.0;
    const double luma = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
    for (double& v : c) {
      v = luma + (v - luma) * adjustments.saturation;
      v += adjustments.brightness;
      v = (v - 0.5) * adjustments.contrast + 0.5;
    }
    if (rotate) {
      const std::array<double, 3> r = c;
      for (std::size_t k = 0; k < 3; ++k) c[k] = hue[k * 3] * r[0] + hue[k * 3 + 1] * r[1] + hue[k * 3 + 2] * r[2];
    }
    for (std::size_t k = 0; k < 3; ++k) image.pixels[i + k] = to_byte(c[k]);
  }
}

}  // namespace ovidra::video
