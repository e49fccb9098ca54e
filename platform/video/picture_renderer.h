// PictureRenderer: the one colour path from a PixelBuffer to the 8-bit RGBA or BGRA image the
// player window draws and the frame capture encodes, for SDR and HDR alike.
//
// BT.709 and BT.601 SDR pictures take libswscale's exact conversion (rgba_image.h), or one matrix
// that also holds the colour adjustments when they are set; every other picture (PQ, HLG, BT.2020
// primaries, Dolby Vision) goes through a ColorLut that also holds the adjustments, resampled to
// the area when that is smaller. The rendering intent is the one stated in color_maths.h: a
// BT.709 / BT.1886 SDR display, HDR mapped with BT.2390 to a 203 cd/m² white.
//
// Any thread; one PictureRenderer is used by one thread at a time.
#pragma once

#include "platform/video/color_lut.h"
#include "platform/video/rgba_image.h"

namespace ovidra::video {

class PictureRenderer {
 public:
  // kPlayback for pictures after pictures (the player window), kStill for one picture at its best.
  explicit PictureRenderer(TableUse use = TableUse::kStill) : table_(use) {}

  // False (the image's contents undefined) when the picture cannot be converted. `area` as for
  // fitted_size.
  bool render(const PixelBuffer& buffer, RgbaImage& image, ChannelOrder order, ImageSize area,
              const ColorAdjustments& adjustments);

 private:
  RgbaConverter converter_;
  ColorLut table_;
};

}  // namespace ovidra::video
