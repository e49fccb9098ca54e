#include "platform/video/picture_renderer.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace ovidra::video {

PictureRenderer::~PictureRenderer() { sws_freeContext(scaler_); }

bool PictureRenderer::render(const PixelBuffer& buffer, RgbaImage& image, ChannelOrder order, ImageSize area,
                             const ColorAdjustments& adjustments) {
  if (!needs_color_table(buffer)) {
    if (!converter_.convert(buffer, image, order, area)) return false;
    apply_color_adjustments(image, adjustments);
    return true;
  }
  table_.prepare(color_setup(buffer, adjustments));
  const ImageSize size = fitted_size({buffer.width(), buffer.height()}, area);
  if (size == ImageSize{buffer.width(), buffer.height()}) return table_.convert(buffer, image, order);
  return table_.convert(buffer, full_size_, order) && scale(full_size_, image, size);
}

bool PictureRenderer::scale(const RgbaImage& from, RgbaImage& to, ImageSize size) {
  const ImageSize own{from.width, from.height};
  if (!scaler_ || !(scaler_from_ == own) || !(scaler_to_ == size)) {
    sws_freeContext(scaler_);
    // Both orders are the same four bytes a pixel to the scaler.
    scaler_ = sws_getContext(own.width, own.height, AV_PIX_FMT_RGBA, size.width, size.height, AV_PIX_FMT_RGBA,
                             SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (!scaler_) return false;
    scaler_from_ = own;
    scaler_to_ = size;
  }
  to.width = size.width;
  to.height = size.height;
  to.stride = rgba_stride(size.width);
  to.order = from.order;
  to.pixels.resize(to.stride * static_cast<std::size_t>(size.height));
  const std::uint8_t* source[4] = {from.pixels.data()};
  const int source_strides[4] = {static_cast<int>(from.stride)};
  std::uint8_t* destination[4] = {to.pixels.data()};
  const int destination_strides[4] = {static_cast<int>(to.stride)};
  return sws_scale(scaler_, source, source_strides, 0, own.height, destination, destination_strides) == size.height;
}

}  // namespace ovidra::video
