// The picture of a PixelBuffer as a PNG data URL ("data:image/png;base64,..."), for the page's
// capture command. The PNG is 8-bit RGBA, rendered by the presenter's colour path
// (picture_renderer.h: HDR tone-mapped, Dolby Vision rebuilt) without the colour adjustments,
// which belong to the view. Nothing when conversion or encoding fails. Any thread.
#pragma once

#include <optional>
#include <string>

#include "platform/video/pixel_buffer.h"

namespace ovidra::video {

std::optional<std::string> png_data_url(const PixelBuffer& picture);

}  // namespace ovidra::video
