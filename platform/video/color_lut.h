// ColorLut: the whole colour path of a picture (range, matrix, transfer, tone and gamut mapping,
// Dolby Vision reconstruction, the colour adjustments, the display's response) folded into one
// 65-point 3D table from the stored Y, Cb, Cr code values to 8-bit display RGB, read with
// tetrahedral interpolation. A table is built once per ColorSetup (a few tens of milliseconds) and
// then applied to every picture of that setup at a few nanoseconds a pixel, on up to four threads,
// while the picture is resampled to the size it is shown at.
//
// Any thread; one ColorLut is used by one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/video/color_maths.h"
#include "platform/video/pixel_buffer.h"
#include "platform/video/presenter.h"
#include "platform/video/rgba_image.h"

namespace ovidra::video {

enum class SignalTransfer { kSdr, kPq, kHlg };

// What a picture's colours mean, as the table needs it.
struct ColorSetup {
  int bits = 8;
  bool full_range = false;
  YCbCrMatrix matrix = YCbCrMatrix::kItuR709_2;
  color::Gamut gamut = color::Gamut::kBt709;
  SignalTransfer transfer = SignalTransfer::kSdr;
  double source_min = 0;  // cd/m², HDR only
  double source_peak = 0;
  std::shared_ptr<const FfiVideoColorMetadata> dolby_vision;  // mode 2 only
  ColorAdjustments adjustments;
  bool operator==(const ColorSetup& other) const;
};

// The setup of a buffer: its attachments, HDR metadata and colour block.
ColorSetup color_setup(const PixelBuffer& buffer, const ColorAdjustments& adjustments);

// Whether a buffer's colours need the table (anything but BT.709/601 SDR).
bool needs_color_table(const PixelBuffer& buffer);

// Display RGB (0..1 each, BT.1886 signal) of one stored sample (code values 0..1 of the full code
// range), without the colour adjustments: the function the table samples.
color::Vec3 display_color(const ColorSetup& setup, const color::Vec3& code);

class ColorLut {
 public:
  static constexpr int kPoints = 65;

  // Builds the table when the setup differs from the last one.
  void prepare(const ColorSetup& setup);
  // The prepared table applied to the buffer, resampled to `size` (bilinear luma, the nearest
  // chroma sample); false for a buffer of another depth than the setup's.
  bool convert(const PixelBuffer& buffer, RgbaImage& image, ChannelOrder order, ImageSize size) const;

 private:
  std::optional<ColorSetup> setup_;
  // kPoints³ entries, Y slowest and Cr fastest: R, G, B in 1/256 of an 8-bit level, then zero.
  std::vector<std::array<std::int32_t, 4>> table_;
};

}  // namespace ovidra::video
