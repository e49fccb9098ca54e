// Where the native view goes in its container for a rectangle the page measures in web-view
// coordinates (origin top left). `web_view_in_container` is the web view's rectangle in the
// container, `bounds_width` x `bounds_height` its own size. A non-positive size anywhere gives the
// zero rectangle. A flipped container has its origin top left too; otherwise y counts from the
// bottom.
#pragma once

#include "platform/video/presenter.h"

namespace ovidra::video {

Rect place_in_container(const Rect& page_rect, const Rect& web_view_in_container, double bounds_width,
                        double bounds_height, bool container_flipped);

// Non-finite values become 0.
Rect finite_rect(double x, double y, double width, double height);

}  // namespace ovidra::video
