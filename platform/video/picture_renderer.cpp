/*
 * Sends each picture either straight to the converter or through a colour table, which must be
 * prepared for that picture's colours and adjustments before it converts.
 */
#include "platform/video/picture_renderer.h"

namespace ovidra::video {

bool PictureRenderer::render(const PixelBuffer& buffer, RgbaImage& image, ChannelOrder order, ImageSize area,
                             const ColorAdjustments& adjustments) {
  if (!needs_color_table(buffer)) {
    return converter_.convert(buffer, image, order, area, adjustments);
  }
  table_.prepare(color_setup(buffer, adjustments));
  return table_.convert(buffer, image, order, fitted_size({buffer.width(), buffer.height()}, area));
}

}  // namespace ovidra::video
