/*
 * Renders a picture at its default size and adjustments, encodes it with libpng's simplified API
 * and wraps the bytes as base64 text.
 */
#include "platform/video/frame_capture.h"

#include <png.h>

#include "common/hash/base64.h"
#include "platform/video/picture_renderer.h"

namespace ovidra::video {

std::optional<std::string> png_data_url(const PixelBuffer& picture) {
  PictureRenderer renderer;
  RgbaImage rgba_image;
  if (!renderer.render(picture, rgba_image, ChannelOrder::kRgba, {}, {})) return std::nullopt;
  const RgbaImage* rgba = &rgba_image;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(rgba->width);
  image.height = static_cast<png_uint_32>(rgba->height);
  image.format = PNG_FORMAT_RGBA;
  const auto row_stride = static_cast<png_int_32>(rgba->stride);  // in bytes: one byte per component
  png_alloc_size_t size = 0;
  // With no buffer, libpng only reports the space needed; the second call then writes into a
  // string of that size.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba->pixels.data(), row_stride, nullptr) || size == 0) {
    return std::nullopt;
  }
  std::string png(size, '\0');
  if (!png_image_write_to_memory(&image, png.data(), &size, 0, rgba->pixels.data(), row_stride, nullptr)) {
    return std::nullopt;
  }
  // The second call sets size to the bytes actually written, so any surplus is cut before
  // encoding.
  png.resize(size);
  return "data:image/png;base64," + hash::base64_encode(png);
}

}  // namespace ovidra::video
