// One pass from a PixelBuffer's Y'CbCr samples to 8-bit RGBA or BGRA through an affine map of the
// colours (the picture adjustments): the buffer's own conversion (its YCbCr matrix attachment,
// BT.601 when it has none, and its range) to R'G'B' clamped to 0..1, as the display shows it, then
// the map's 3x4 matrix, then the clamp to bytes; both in 16-bit fixed point (a sixteenth and a
// quarter of an 8-bit level), 16 pixels at a time, so that a pixel costs little more than a plain
// conversion. Each pixel takes its nearest chroma sample; alpha is 255. The picture keeps its size
// (scale it first to show it smaller). Rows are read and written in whole blocks of 16 pixels: the buffer's and the image's
// rows are padded to 64 bytes (pixel_buffer.h, rgba_stride), which holds them. Any thread; the
// function keeps no state.
#pragma once

#include "platform/video/color_adjustments.h"
#include "platform/video/pixel_buffer.h"
#include "platform/video/rgba_image.h"

namespace ovidra::video {

// The buffer converted with `map` applied to its R'G'B' (0..1 each); the image gets the buffer's
// size and the order asked for.
void convert_through_map(const PixelBuffer& buffer, const ColorMap& map, RgbaImage& image, ChannelOrder order);

// True: the rows run on 128-bit vectors even where wider ones exist, so that a test covers both.
void use_narrow_rows_for_testing(bool narrow);

}  // namespace ovidra::video
