#include "platform/video/rgba_image.h"

#include <algorithm>
#include <array>
#include <cmath>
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

std::size_t rgba_stride(int width) {
  constexpr std::size_t kRowAlignment = 64;
  const std::size_t packed = static_cast<std::size_t>(width) * 4;
  return (packed + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
}

ImageSize fitted_size(ImageSize picture, ImageSize area) {
  auto side = [](int own, int shown) { return shown > 0 ? std::min(own, shown) : own; };
  return {side(picture.width, area.width), side(picture.height, area.height)};
}

RgbaConverter::~RgbaConverter() {
  sws_freeContext(context_);
  sws_freeContext(plane_scaler_);
}

bool RgbaConverter::scale_planes(const PixelBuffer& buffer, ImageSize output) {
  const ImageSize own{buffer.width(), buffer.height()};
  if (!scaled_ || !(ImageSize{scaled_->width(), scaled_->height()} == output) || scaled_->layout() != buffer.layout()) {
    scaled_ = PixelBuffer::create_for_overwrite(output.width, output.height, buffer.layout());
    if (!scaled_) return false;
  }
  if (!plane_scaler_ || !(plane_scaler_from_ == own) || !(plane_scaler_to_ == output)) {
    sws_freeContext(plane_scaler_);
    plane_scaler_ = sws_getContext(own.width, own.height, AV_PIX_FMT_YUV420P, output.width, output.height,
                                   AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!plane_scaler_) return false;
    plane_scaler_from_ = own;
    plane_scaler_to_ = output;
  }
  const std::uint8_t* source[4] = {buffer.base_address(0), buffer.base_address(1), buffer.base_address(2)};
  const int source_strides[4] = {static_cast<int>(buffer.bytes_per_row(0)), static_cast<int>(buffer.bytes_per_row(1)),
                                 static_cast<int>(buffer.bytes_per_row(2))};
  std::uint8_t* destination[4] = {scaled_->base_address(0), scaled_->base_address(1), scaled_->base_address(2)};
  const int destination_strides[4] = {static_cast<int>(scaled_->bytes_per_row(0)),
                                      static_cast<int>(scaled_->bytes_per_row(1)),
                                      static_cast<int>(scaled_->bytes_per_row(2))};
  return sws_scale(plane_scaler_, source, source_strides, 0, own.height, destination, destination_strides) ==
         output.height;
}

bool RgbaConverter::convert(const PixelBuffer& buffer, RgbaImage& image, ChannelOrder order, ImageSize area) {
  const ImageSize output = fitted_size({buffer.width(), buffer.height()}, area);
  // Three planes shown smaller are scaled as planes first, then converted at the size shown: the
  // scaler's own RGB output stage rounds each channel on its own (greys came out tinted by up to
  // three levels), and the exact one costs four times the two steps.
  const PixelBuffer* source = &buffer;
  if (plane_count(buffer.layout()) == 3 && !(output == ImageSize{buffer.width(), buffer.height()})) {
    if (!scale_planes(buffer, output)) return false;
    source = scaled_.get();
  }
  const Setup wanted{
      source->width(), source->height(), buffer.layout(), colorspace(buffer.attachments()), output, order};
  if (!context_ || !(wanted == setup_)) {
    sws_freeContext(context_);
    // Three planes take libswscale's vectorised unscaled path, which accurate rounding or full
    // chroma interpolation would turn off at about fifty times the cost. The two-plane layouts
    // have no such path; without both they would miss white by two levels.
    const int flags =
        plane_count(wanted.layout) == 3 ? SWS_BILINEAR : SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;
    context_ = sws_getContext(wanted.width, wanted.height, source_format(wanted.layout), wanted.output.width,
                              wanted.output.height, order == ChannelOrder::kBgra ? AV_PIX_FMT_BGRA : AV_PIX_FMT_RGBA,
                              flags, nullptr, nullptr, nullptr);
    if (!context_) return false;
    const int source_full_range = is_full_range(wanted.layout) ? 1 : 0;
    sws_setColorspaceDetails(context_, sws_getCoefficients(wanted.colorspace), source_full_range,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    setup_ = wanted;
  }
  image.width = wanted.output.width;
  image.height = wanted.output.height;
  image.stride = rgba_stride(wanted.output.width);
  image.order = order;
  image.pixels.resize(image.stride * static_cast<std::size_t>(wanted.output.height));
  const std::uint8_t* planes[4] = {};
  int plane_strides[4] = {};
  for (std::size_t p = 0; p < source->plane_count(); ++p) {
    planes[p] = source->base_address(p);
    plane_strides[p] = static_cast<int>(source->bytes_per_row(p));
  }
  std::uint8_t* destination[4] = {image.pixels.data()};
  int destination_strides[4] = {static_cast<int>(image.stride)};
  return sws_scale(context_, planes, plane_strides, 0, wanted.height, destination, destination_strides) ==
         wanted.output.height;
}

std::array<double, 3> adjust_color(std::array<double, 3> c, const ColorAdjustments& adjustments) {
  const double luma = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
  for (double& v : c) {
    v = luma + (v - luma) * adjustments.saturation;
    v += adjustments.brightness;
    v = (v - 0.5) * adjustments.contrast + 0.5;
  }
  if (std::fabs(adjustments.hue_degrees) >= 0.0001) {
    const Matrix hue = hue_rotation(adjustments.hue_degrees * std::numbers::pi / 180);
    const std::array<double, 3> r = c;
    for (std::size_t k = 0; k < 3; ++k) c[k] = hue[k * 3] * r[0] + hue[k * 3 + 1] * r[1] + hue[k * 3 + 2] * r[2];
  }
  for (double& v : c) v = std::clamp(v, 0.0, 1.0);
  return c;
}

void apply_color_adjustments(RgbaImage& image, const ColorAdjustments& adjustments) {
  if (adjustments.is_neutral()) return;
  // Where red, green and blue sit in a pixel.
  const std::array<std::size_t, 3> at =
      image.order == ChannelOrder::kBgra ? std::array<std::size_t, 3>{2, 1, 0} : std::array<std::size_t, 3>{0, 1, 2};
  const std::size_t row_bytes = static_cast<std::size_t>(image.width) * 4;
  for (std::size_t row = 0; row < static_cast<std::size_t>(image.height); ++row) {
    std::uint8_t* pixel = image.pixels.data() + row * image.stride;
    for (std::size_t x = 0; x < row_bytes; x += 4) {
      std::array<double, 3> c{};
      for (std::size_t k = 0; k < 3; ++k) c[k] = pixel[x + at[k]] / 255.0;
      c = adjust_color(c, adjustments);
      for (std::size_t k = 0; k < 3; ++k) pixel[x + at[k]] = to_byte(c[k]);
    }
  }
}

}  // namespace ovidra::video
