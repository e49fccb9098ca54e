// The player window's picture of a frame decoded outside the player (stills, posters, preview
// pictures), so that every picture of a file shows in the same rendering intent: HDR10 and HLG
// tone-mapped, Dolby Vision rebuilt, wide gamut taken to BT.709 (color_maths.h).
//
// describe_decoded_frame reads a libavcodec frame as the core's decode thread would hand it over
// (FfiVideoFrame): planes borrowed from the frame, its colour description, mastering display and
// content light level, and the colour block of the core's own function once the host has bound
// the core (current_color_block_filler); without it a Dolby Vision picture is shown as the HDR10
// picture its base layer signals. Only the layouts the view takes (8-bit 4:2:0, NV12, NV21,
// 10-bit 4:2:0) are described.
//
// render_shown_picture renders a software frame through the presenter's colour path
// (PictureRenderer) at `size` as 8-bit RGBA, but only when its colours need the colour table
// (anything but BT.709 / BT.601 SDR): nothing for an SDR frame, which the caller converts as it
// always did. Any thread; no shared state.
#pragma once

#include <optional>

#include "core/include/ovidra_core_frames.h"
#include "platform/video/rgba_image.h"

struct AVFrame;

namespace ovidra::video {

bool describe_decoded_frame(const AVFrame& frame, FfiVideoFrame& out);

std::optional<RgbaImage> render_shown_picture(const FfiVideoFrame& frame, ImageSize size);

}  // namespace ovidra::video
