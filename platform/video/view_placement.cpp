/*
 * Maps a page rectangle into its container by scaling it and then adding the web view's origin,
 * and replaces non-finite numbers.
 */
#include "platform/video/view_placement.h"

#include <cmath>

namespace ovidra::video {

Rect place_in_container(const Rect& page, const Rect& web_view, double bounds_width, double bounds_height,
                        bool container_flipped) {
  if (bounds_width <= 0 || bounds_height <= 0 || page.width <= 0 || page.height <= 0) return {};
  const double sx = web_view.width / bounds_width;
  const double sy = web_view.height / bounds_height;
  // Counting from the bottom, y is the rectangle's lower edge, so its height comes off too: 600 -
  // 0 - 450 = 150.
  const double y = container_flipped ? page.y : bounds_height - page.y - page.height;
  return {web_view.x + page.x * sx, web_view.y + y * sy, page.width * sx, page.height * sy};
}

Rect finite_rect(double x, double y, double width, double height) {
  auto finite = [](double v) { return std::isfinite(v) ? v : 0.0; };
  return {finite(x), finite(y), finite(width), finite(height)};
}

}  // namespace ovidra::video
