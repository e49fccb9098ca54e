#include "platform/video/picture_renderer.h"

namespace ovidra::video {

bool PictureRenderer::render(const PixelBuffer& buffer, RgbaImage& image, ChannelOrder order, ImageSize area,
                             const ColorAdjustments& adjustments) {
  if (!needs_color_table(buffer)) {
    if (!converter_.convert(buffer, image, order, area)) return false;
    apply_color_adjustments(image, adjustments);
    return true;
  }
  table_.prepare(color_setup(buffer, adjustments));
  return table_.convert(buffer, image, order, fitted_size({buffer.width(), buffer.height()}, area));
}

}  // namespace ovidra::video
