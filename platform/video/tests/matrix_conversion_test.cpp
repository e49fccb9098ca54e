/*
 * Checks the conversion of YCbCr pixel buffers to 8-bit RGBA or BGRA against a slow reference
 * computed in doubles. A synthetic picture is written code by code and tagged with its matrix,
 * then converted through a colour map. The reference reads the same codes back from the buffer and
 * works out each pixel on its own. Writing and reading must agree on sample width, bit position
 * and chroma layout, or the two sides would judge different pictures.
 */
#include "platform/video/matrix_conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ovidra::video {
namespace {

// A picture whose every pixel and chroma sample differs, over the whole code range (below black,
// above white, the chroma extremes), in `layout`.
Ref<PixelBuffer> varied(int width, int height, PixelLayout layout, YCbCrMatrix matrix) {
  Ref<PixelBuffer> b = PixelBuffer::create(width, height, layout);
  // The conversion is handed no matrix of its own, so this tag has to match the kr and kb given to
  // the reference.
  b->attachments().matrix = matrix;
  const bool wide = is_ten_bit(layout);
  const int top = wide ? 1023 : 255;
  const auto put = [&](std::size_t plane, int row, int index, int code) {
    std::uint8_t* line = b->base_address(plane) + static_cast<std::size_t>(row) * b->bytes_per_row(plane);
    if (wide) {
      // Ten-bit codes sit in the upper bits of a 16-bit word: 1023 is stored as 65472, with the
      // low six bits zero.
      const auto word = static_cast<std::uint16_t>(code << 6);
      std::memcpy(line + 2 * index, &word, 2);
    } else {
      line[index] = static_cast<std::uint8_t>(code);
    }
  };
  for (int row = 0; row < height; ++row) {
    // 37 shares no factor with 256 or 1024, so no luma code repeats within a row of 69; in eight
    // bits x = 7 wraps from 259 to 3.
    for (int x = 0; x < width; ++x) put(0, row, x, (x * 37 + row * 101) % (top + 1));
  }
  // Chroma dimensions round up, so an odd last column still has a sample: 69 pixels need 35.
  for (int row = 0; row < (height + 1) / 2; ++row) {
    for (int x = 0; x < (width + 1) / 2; ++x) {
      const int cb = (x * 53 + row * 29) % (top + 1);
      const int cr = top - (x * 71 + row * 13) % (top + 1);
      if (b->plane_count() == 3) {
        put(1, row, x, cb);
        put(2, row, x, cr);
      } else {
        put(1, row, 2 * x, cb);
        put(1, row, 2 * x + 1, cr);
      }
    }
  }
  return b;
}

// The inverse of the writer above, giving the raw code. The index counts samples, not pixels, so
// callers double it for interleaved chroma.
int code_at(const PixelBuffer& b, std::size_t plane, int row, int index) {
  const std::uint8_t* line = b.base_address(plane) + static_cast<std::size_t>(row) * b.bytes_per_row(plane);
  if (!is_ten_bit(b.layout())) return line[index];
  std::uint16_t word = 0;
  std::memcpy(&word, line + 2 * index, 2);
  return word >> 6;
}

// The pixel in doubles: the buffer's range and matrix, clamped, then the map, then the clamp.
std::array<double, 3> expected(const PixelBuffer& b, const ColorMap& map, int x, int y, double kr, double kb) {
  const bool full = is_full_range(b.layout());
  // Dividing by 4 puts ten-bit codes on the eight-bit scale, keeping the fraction: 940 becomes
  // 235, which is video-range white.
  const double step = is_ten_bit(b.layout()) ? 4 : 1;
  const double luma = code_at(b, 0, y, x) / step;
  const bool planar = b.plane_count() == 3;
  // Pixels 4 and 5 share chroma: index 2 in each planar plane, or samples 4 (Cb) and 5 (Cr) when
  // interleaved.
  const double cb = code_at(b, 1, y / 2, planar ? x / 2 : x / 2 * 2) / step - 128;
  const double cr = code_at(b, planar ? 2 : 1, y / 2, planar ? x / 2 : x / 2 * 2 + 1) / step - 128;
  const double yn = full ? luma / 255 : (luma - 16) / 219;
  const double cbn = cb / (full ? 255 : 224);
  const double crn = cr / (full ? 255 : 224);
  const double r0 = yn + 2 * (1 - kr) * crn;
  const double b0 = yn + 2 * (1 - kb) * cbn;
  // Green is what remains of luma after red and blue, so it must use their unclamped values;
  // clamping them first would shift green for out-of-range colours.
  const double g = std::clamp((yn - kr * r0 - kb * b0) / (1 - kr - kb), 0.0, 1.0);
  const double r = std::clamp(r0, 0.0, 1.0);
  const double bl = std::clamp(b0, 0.0, 1.0);
  std::array<double, 3> out{};
  for (std::size_t c = 0; c < 3; ++c) {
    // Each output channel takes four map entries: three weights and an offset in units where 1 is
    // full level.
    const double v = map[c * 4] * r + map[c * 4 + 1] * g + map[c * 4 + 2] * bl + map[c * 4 + 3];
    out[c] = std::clamp(v, 0.0, 1.0) * 255;
  }
  return out;
}

// Every layout and matrix, through maps from the identity to the adjustments' extremes, in both
// channel orders and on both widths of vector: each pixel within one level of the same sums in
// doubles, across block edges (69 pixels: whole blocks of 16 and 32 and a part).
TEST(MatrixConversion, EveryPixelIsTheMatrixInDoubles) {
  constexpr int kWidth = 69;
  const PixelLayout layouts[] = {PixelLayout::kYuv420Planar8VideoRange,    PixelLayout::kYuv420Planar8FullRange,
                                 PixelLayout::kYuv420BiPlanar8VideoRange,  PixelLayout::kYuv420BiPlanar8FullRange,
                                 PixelLayout::kYuv420BiPlanar10VideoRange, PixelLayout::kYuv420BiPlanar10FullRange};
  struct Matrix {
    YCbCrMatrix matrix;
    double kr;
    double kb;
  };
  const Matrix matrices[] = {{YCbCrMatrix::kItuR709_2, 0.2126, 0.0722},
                             {YCbCrMatrix::kItuR601_4, 0.299, 0.114},
                             {YCbCrMatrix::kItuR2020, 0.2627, 0.0593}};
  const ColorAdjustments adjustments[] = {
      {0, 1, 1, 0}, {0.3, 1, 1, 0}, {-1, 1, 1, 0},   {0, 2, 1, 0},     {0, 0.5, 1, 0},   {0, 1, 2, 0},
      {0, 1, 0, 0}, {0, 1, 1, 90},  {0, 1, 1, -150}, {0.2, 2, 2, 180}, {-0.4, 2, 2, 60}, {0.5, 0, 0, 0},
  };
  for (const bool narrow : {false, true}) {
    use_narrow_rows_for_testing(narrow);
    for (const PixelLayout layout : layouts) {
      for (const Matrix& m : matrices) {
        const Ref<PixelBuffer> buffer = varied(kWidth, 6, layout, m.matrix);
        for (const ColorAdjustments& a : adjustments) {
          const ColorMap map = adjustment_map(a);
          for (const ChannelOrder order : {ChannelOrder::kRgba, ChannelOrder::kBgra}) {
            RgbaImage image;
            convert_through_map(*buffer, map, image, order);
            ASSERT_EQ(image.width, kWidth);
            ASSERT_EQ(image.height, 6);
            ASSERT_EQ(image.order, order);
            int worst = 0;
            for (int y = 0; y < 6; ++y) {
              for (int x = 0; x < kWidth; ++x) {
                const std::uint8_t* p = image.pixels.data() + static_cast<std::size_t>(y) * image.stride + 4 * x;
                const std::array<double, 3> want = expected(*buffer, map, x, y, m.kr, m.kb);
                for (std::size_t c = 0; c < 3; ++c) {
                  // The reference is always in red, green, blue order, so for BGRA red is read
                  // from byte 2 and blue from byte 0.
                  const int got = p[order == ChannelOrder::kBgra ? 2 - c : c];
                  // Allows half a level for rounding: a difference of 1.4 counts as 1 and passes,
                  // 1.6 counts as 2 and fails.
                  worst = std::max(worst, static_cast<int>(std::ceil(std::fabs(got - want[c]) - 0.5)));
                }
                ASSERT_EQ(p[3], 255);
              }
            }
            EXPECT_LE(worst, 1) << (narrow ? "128-bit " : "") << "layout " << static_cast<int>(layout) << " matrix "
                                << static_cast<int>(m.matrix) << " adjustments " << a.brightness << "/" << a.contrast
                                << "/" << a.saturation << "/" << a.hue_degrees;
          }
        }
      }
    }
  }
  // The last pass left narrow rows switched on.
  use_narrow_rows_for_testing(false);
}

}  // namespace
}  // namespace ovidra::video
