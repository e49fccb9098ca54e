// ColorLut: the colour path of a picture that is not plain BT.709/601 SDR (range, matrix,
// transfer, Dolby Vision reconstruction, tone and gamut mapping, the display's response, the
// colour adjustments) in two parts, so that what a stream changes from frame to frame costs
// little:
//
// - A 3D table from the stored Y, Cb, Cr code values to the picture's light, read with
//   tetrahedral interpolation: each point holds the light's luminance (as its PQ signal) and its
//   BT.709 colour relative to that luminance. It depends only on what changes at a scene cut at
//   most (range, matrix, primaries, transfer, the Dolby Vision reshaping and matrices) and takes
//   a few tens of milliseconds to build at its full 65 points.
// - Per picture: the tone curve as a 1D table on that PQ signal (1,025 points, rebuilt in about a
//   tenth of a millisecond when the source's peak or minimum changes, as Dolby Vision metadata
//   does per shot or per frame), the display's response as a fixed 1D table, and the adjustments
//   as a 3x4 matrix on the display signal. When any of them changes, the table the pixels read
//   (display RGB at the same points) is worked out again from the light table: a few operations a
//   point, under a millisecond on four threads, against a few tens for the light.
//
// For playback a new 3D table is built at 17 points first (about a millisecond), so that the
// picture after a scene cut is shown at once with its own reshaping, and at 65 points on one
// thread of its own at a lower priority (a tenth of a second or so); the finer table replaces the
// coarse one at the first picture after it is ready. A
// still (the frame capture, the colour tests) waits for the full table. The table is applied at a
// few nanoseconds a pixel, on up to four threads, while the picture is resampled to the size it
// is shown at.
//
// Any thread; one ColorLut is used by one thread at a time (its own builder thread excepted).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/video/color_adjustments.h"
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
};

// Whether two setups share their 3D table: everything but the source's range, the block's
// per-frame fields (peak, minimum, trims) and the adjustments.
bool same_light(const ColorSetup& a, const ColorSetup& b);

// The setup of a buffer: its attachments, HDR metadata and colour block.
ColorSetup color_setup(const PixelBuffer& buffer, const ColorAdjustments& adjustments);

// Whether a buffer's colours need the table (anything but BT.709/601 SDR).
bool needs_color_table(const PixelBuffer& buffer);

enum class TableUse {
  kStill,     // every table at full size before the picture
  kPlayback,  // a coarse table first, the full one from a thread of its own
};

class ColorLut {
 public:
  static constexpr int kPoints = 65;
  static constexpr int kCoarsePoints = 17;

  explicit ColorLut(TableUse use = TableUse::kStill);
  ~ColorLut();
  ColorLut(const ColorLut&) = delete;
  ColorLut& operator=(const ColorLut&) = delete;

  // Makes the tables ready for pictures of this setup, building only what changed.
  void prepare(const ColorSetup& setup);
  // The prepared tables applied to the buffer, resampled to `size` (bilinear luma, the nearest
  // chroma sample); false for a buffer of another depth than the setup's.
  bool convert(const PixelBuffer& buffer, RgbaImage& image, ChannelOrder order, ImageSize size) const;

 private:
  struct Table;
  struct Builder;
  void adopt_finer_table();
  void build_display();

  TableUse use_;
  std::optional<ColorSetup> light_;  // the setup the table (or the one being built) was made for
  std::shared_ptr<const Table> table_;
  std::shared_ptr<Builder> builder_;  // shared with the builder thread
  std::jthread build_;
  // Per picture.
  SignalTransfer tone_transfer_ = SignalTransfer::kSdr;
  double tone_min_ = -1;
  double tone_peak_ = -1;
  std::vector<float> tone_;  // relative display light (1 is white) per step of PQ signal
  ColorAdjustments adjustments_;
  // The light table through the tone curve, the display's response and the adjustments: R, G, B
  // in 1/256 of an 8-bit level, then zero, at the light table's points.
  std::vector<std::array<std::uint16_t, 4>> display_;
  std::shared_ptr<const Table> display_from_;
};

}  // namespace ovidra::video
