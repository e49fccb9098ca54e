/*
 * Renders small synthetic pictures and checks the resulting pixels. Helpers write Y'CbCr codes
 * straight into the planes of a PixelBuffer, its attachments and reconstruction data tell the
 * renderer how to read them, and rgb_at or a CIEDE2000 difference judges the RgbaImage that comes
 * back. Expected results are mostly relative: another render, the plain conversion followed by
 * adjust_color, or an ordering between two pictures. The later tests cover state kept between
 * pictures, namely which changes leave the light the same for a colour table, and how a renderer
 * moves from one table to the next.
 */
#include "platform/video/picture_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/video/color_adjustments.h"
#include "platform/video/tests/colour_difference.h"

namespace ovidra::video {
namespace {

// A 10-bit picture of one Y'CbCr colour (video range codes).
Ref<PixelBuffer> flat10(int width, int height, int y, int cb, int cr) {
  // The attachments stay as create leaves them, so the colour signalling is up to the caller.
  Ref<PixelBuffer> b = PixelBuffer::create(width, height, PixelLayout::kYuv420BiPlanar10VideoRange);
  const auto put = [](std::uint8_t* p, int v) {
    // A 10-bit code sits in the top bits of its 16-bit word, with the low six bits zero: 573
    // becomes 36672. The copy goes through memcpy because p is a byte pointer.
    const auto word = static_cast<std::uint16_t>(v << 6);
    std::memcpy(p, &word, 2);
  };
  for (int row = 0; row < height; ++row) {
    for (int x = 0; x < width; ++x) put(b->base_address(0) + row * b->bytes_per_row(0) + 2 * x, y);
  }
  // Chroma has half the rows and columns, rounded up, so an odd height of 5 gets 3 chroma rows.
  for (int row = 0; row < (height + 1) / 2; ++row) {
    for (int x = 0; x < (width + 1) / 2; ++x) {
      // Cb and Cr alternate as 16-bit words, so one pair takes 4 bytes: for x = 3, Cb is at byte
      // 12 and Cr at byte 14.
      put(b->base_address(1) + row * b->bytes_per_row(1) + 4 * x, cb);
      put(b->base_address(1) + row * b->bytes_per_row(1) + 4 * x + 2, cr);
    }
  }
  return b;
}

// Holds the same sample codes as flat10 with equal arguments and differs only in its signalling,
// which lets a test compare the two readings of one signal.
Ref<PixelBuffer> hdr10(int width, int height, int y, int cb, int cr) {
  Ref<PixelBuffer> b = flat10(width, height, y, cb, cr);
  b->attachments().primaries = ColorPrimaries::kItuR2020;
  b->attachments().transfer = TransferFunction::kSmpteSt2084Pq;
  b->attachments().matrix = YCbCrMatrix::kItuR2020;
  return b;
}

// Returns red, green, blue whatever the image's byte order, and drops the fourth byte. The stride
// counts bytes, and x and y are not checked, so they must lie inside the image.
std::array<int, 3> rgb_at(const RgbaImage& image, int x, int y) {
  const std::uint8_t* p = image.pixels.data() + static_cast<std::size_t>(y) * image.stride + x * 4;
  return image.order == ChannelOrder::kBgra ? std::array<int, 3>{p[2], p[1], p[0]}
                                            : std::array<int, 3>{p[0], p[1], p[2]};
}

// PQ code of 203 cd/m² (0.58069) in 10-bit video range.
constexpr int kWhite203 = 573;

// One renderer serves all sizes and both channel orders in turn, so anything wrongly kept from the
// previous render would show up here too.
TEST(PictureRenderer, HdrGreyIsNeutralAndTheSameAtEverySize) {
  // Video range puts the luma at 64 + 876 × 0.58069 = 572.7, hence 573. Chroma 512 is the
  // midpoint, meaning no colour.
  const Ref<PixelBuffer> grey = hdr10(64, 36, kWhite203, 512, 512);
  PictureRenderer renderer;
  // An empty area asks for the picture's own size. 32x18 is an exact half, while 21x11 has another
  // shape than 64x36, so fitted_size has to choose the size that keeps the proportions.
  for (const ImageSize area : {ImageSize{}, ImageSize{32, 18}, ImageSize{21, 11}}) {
    for (const ChannelOrder order : {ChannelOrder::kRgba, ChannelOrder::kBgra}) {
      RgbaImage image;
      ASSERT_TRUE(renderer.render(*grey, image, order, area, {}));
      const ImageSize expected = fitted_size({64, 36}, area);
      EXPECT_EQ((ImageSize{image.width, image.height}), expected);
      // Opposite corners of a flat picture must match exactly, which also covers the edges of a
      // scaled one.
      const std::array<int, 3> first = rgb_at(image, 0, 0);
      const std::array<int, 3> last = rgb_at(image, image.width - 1, image.height - 1);
      EXPECT_EQ(first, last);
      // Neutral is meant strictly: the three channels are equal, with no rounding allowance.
      EXPECT_EQ(first[0], first[1]);
      EXPECT_EQ(first[1], first[2]);
      // Reference white of an unknown (10,000 cd/m²) master: bright, below the display's white.
      EXPECT_GT(first[0], 150);
      EXPECT_LT(first[0], 255);
    }
  }
}

// Both pictures hold identical samples and signalling and differ only in the mastering peak, so a
// difference in output can come only from the tone curve.
TEST(PictureRenderer, TheMasteringPeakSetsTheToneCurve) {
  Ref<PixelBuffer> dim_master = hdr10(8, 8, kWhite203, 512, 512);
  Ref<PixelBuffer> bright_master = hdr10(8, 8, kWhite203, 512, 512);
  std::array<std::uint8_t, 24> mastering{};
  // Writes the peak big-endian into bytes 16 to 19 in units of 0.0001 cd/m²: 400 becomes
  // 4,000,000, or 00 3D 09 00. The array is shared between calls but returned by value, so the
  // second call does not alter what the first returned. The other bytes stay zero.
  const auto set_peak = [&](std::uint32_t nits) {
    const std::uint32_t units = nits * 10000;
    for (int k = 0; k < 4; ++k) mastering[16 + k] = static_cast<std::uint8_t>(units >> (24 - 8 * k));
    return mastering;
  };
  dim_master->attachments().mastering_display = set_peak(400);
  bright_master->attachments().mastering_display = set_peak(4000);
  PictureRenderer renderer;
  RgbaImage dim;
  RgbaImage bright;
  ASSERT_TRUE(renderer.render(*dim_master, dim, ChannelOrder::kRgba, {}, {}));
  ASSERT_TRUE(renderer.render(*bright_master, bright, ChannelOrder::kRgba, {}, {}));
  // The same 203 cd/m² grey is compressed less under a 400 cd/m² peak than under a 4,000 one.
  EXPECT_GT(rgb_at(dim, 0, 0)[1], rgb_at(bright, 0, 0)[1] + 5);
}

TEST(PictureRenderer, AdjustmentsGoThroughBothPaths) {
  PictureRenderer renderer;
  // HDR: saturation 0 leaves a grey; brightness 1 is white.
  const Ref<PixelBuffer> red = hdr10(8, 8, 300, 440, 800);
  RgbaImage image;
  // The adjustments are brightness, contrast, saturation and hue in degrees, in that order. Here
  // only saturation leaves its neutral value of 1.
  ASSERT_TRUE(renderer.render(*red, image, ChannelOrder::kRgba, {}, {0, 1, 0, 0}));
  const std::array<int, 3> grey = rgb_at(image, 3, 3);
  EXPECT_NEAR(grey[0], grey[1], 1);
  EXPECT_NEAR(grey[1], grey[2], 1);
  ASSERT_TRUE(renderer.render(*red, image, ChannelOrder::kRgba, {}, {1, 1, 1, 0}));
  EXPECT_EQ(rgb_at(image, 3, 3), (std::array<int, 3>{255, 255, 255}));
  // The same renderer drew pure white just before, so getting red back shows that the adjustment
  // did not stick.
  ASSERT_TRUE(renderer.render(*red, image, ChannelOrder::kRgba, {}, {}));
  EXPECT_GT(rgb_at(image, 3, 3)[0], rgb_at(image, 3, 3)[1] + 50) << "neutral again: red";
  // SDR: brightness 1 is white too.
  Ref<PixelBuffer> sdr = PixelBuffer::create(8, 8, PixelLayout::kYuv420Planar8VideoRange);
  // The memsets cover whole strides, 8 luma rows and 4 chroma rows. Luma 100 is (100 - 16) / 219 =
  // 0.38 with neutral chroma, a darkish grey, so the white below can come only from the
  // brightness.
  std::memset(sdr->base_address(0), 100, sdr->bytes_per_row(0) * 8);
  std::memset(sdr->base_address(1), 128, sdr->bytes_per_row(1) * 4);
  std::memset(sdr->base_address(2), 128, sdr->bytes_per_row(2) * 4);
  ASSERT_TRUE(renderer.render(*sdr, image, ChannelOrder::kRgba, {}, {1, 1, 1, 0}));
  EXPECT_EQ(rgb_at(image, 3, 3), (std::array<int, 3>{255, 255, 255}));
}

// A Dolby Vision picture whose block the core refused is the HDR10 picture its base layer signals,
// not the raw signal shown as SDR.
TEST(PictureRenderer, RefusedDolbyVisionIsShownAsHdr10) {
  // Refused means that Dolby Vision is signalled but no block is attached. The colour attachments
  // are left unset as well, so the HDR10 reading has to follow from the flag alone.
  Ref<PixelBuffer> refused = flat10(8, 8, 600, 480, 560);
  refused->reconstruction().dolby_vision_signalled = true;
  const Ref<PixelBuffer> as_hdr10 = hdr10(8, 8, 600, 480, 560);
  const Ref<PixelBuffer> raw = flat10(8, 8, 600, 480, 560);
  PictureRenderer renderer;
  RgbaImage a;
  RgbaImage b;
  RgbaImage c;
  ASSERT_TRUE(renderer.render(*refused, a, ChannelOrder::kRgba, {}, {}));
  ASSERT_TRUE(renderer.render(*as_hdr10, b, ChannelOrder::kRgba, {}, {}));
  ASSERT_TRUE(renderer.render(*raw, c, ChannelOrder::kRgba, {}, {}));
  EXPECT_EQ(rgb_at(a, 2, 2), rgb_at(b, 2, 2));
  // Guards the check above: if the raw picture looked the same, matching HDR10 would prove
  // nothing.
  EXPECT_NE(rgb_at(a, 2, 2), rgb_at(c, 2, 2));
}

// An SDR BT.709 picture of smooth colour fields, made from in-gamut R'G'B' (as a camera's would
// be), stored as 8-bit video-range Y'CbCr in `layout` with each chroma sample the mean of its four.
Ref<PixelBuffer> sdr_scene(int width, int height, PixelLayout layout) {
  Ref<PixelBuffer> b = PixelBuffer::create(width, height, layout);
  b->attachments().matrix = YCbCrMatrix::kItuR709_2;
  b->attachments().primaries = ColorPrimaries::kItuR709_2;
  b->attachments().transfer = TransferFunction::kItuR709_2;
  // Each channel is 0.5 plus or minus at most 0.45, so it stays within 0.05 to 0.95 and nothing
  // clips. The three waves differ, so hue and lightness both vary over the picture.
  const auto rgb = [&](int x, int y) {
    const double u = x / double(width);
    const double v = y / double(height);
    return std::array<double, 3>{0.5 + 0.45 * std::sin(6 * u + 2 * v), 0.5 + 0.45 * std::sin(4 * v - 3 * u + 1),
                                 0.5 + 0.45 * std::cos(5 * u * v + 7 * u)};
  };
  // BT.709 weights. The divisors are 2 × (1 - 0.0722) and 2 × (1 - 0.2126), which bring Cb and Cr
  // into -0.5 to 0.5; a grey gives zero for both.
  const auto ycc = [](const std::array<double, 3>& c) {
    const double y = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
    return std::array<double, 3>{y, (c[2] - y) / 1.8556, (c[0] - y) / 1.5748};
  };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Video-range luma: 0 maps to 16 and 1 to 235.
      b->base_address(0)[static_cast<std::size_t>(y) * b->bytes_per_row(0) + static_cast<std::size_t>(x)] =
          static_cast<std::uint8_t>(std::lround(16 + 219 * ycc(rgb(x, y))[0]));
    }
  }
  // These halves round down, so width and height must be even; an odd size would leave its last
  // chroma column or row unwritten.
  for (int y = 0; y < height / 2; ++y) {
    for (int x = 0; x < width / 2; ++x) {
      double cb = 0;
      double cr = 0;
      for (int k = 0; k < 4; ++k) {
        // k walks the 2x2 block: k % 2 steps across and k / 2 steps down, so k = 3 is the pixel at
        // (2x + 1, 2y + 1).
        const std::array<double, 3> c = ycc(rgb(2 * x + k % 2, 2 * y + k / 2));
        cb += c[1] / 4;
        cr += c[2] / 4;
      }
      // Chroma codes are centred on 128 and run from 16 to 240 for -0.5 to 0.5.
      const auto code = [](double v) { return static_cast<std::uint8_t>(std::lround(128 + 224 * v)); };
      const auto row = static_cast<std::size_t>(y);
      const auto at = static_cast<std::size_t>(x);
      // Three planes means Cb and Cr have one each; otherwise they alternate byte by byte in plane
      // 1.
      if (b->plane_count() == 3) {
        b->base_address(1)[row * b->bytes_per_row(1) + at] = code(cb);
        b->base_address(2)[row * b->bytes_per_row(2) + at] = code(cr);
      } else {
        b->base_address(1)[row * b->bytes_per_row(1) + 2 * at] = code(cb);
        b->base_address(1)[row * b->bytes_per_row(1) + 2 * at + 1] = code(cr);
      }
    }
  }
  return b;
}

// The adjusted SDR picture looks as it did when the adjustments were worked out per pixel in
// doubles on the converted picture: against that result (the plain conversion, then adjust_color
// on every pixel), at its own size and shown smaller, in both layouts, the median CIEDE2000 within
// 1. (The tails are the plain conversion's own: libswscale's fast paths stray from the exact
// conversion by a few levels here and there, as much with an adjustment of almost nothing.)
TEST(PictureRenderer, AdjustedSdrLooksAsTheAdjustmentsPerPixel) {
  // Each setting is first moved alone, in both directions, and then several are combined. The
  // order is brightness, contrast, saturation, hue in degrees.
  const ColorAdjustments table[] = {
      {0.2, 1, 1, 0}, {-0.3, 1, 1, 0}, {0, 1.5, 1, 0}, {0, 0.6, 1, 0},      {0, 1, 1.8, 0},    {0, 1, 0.3, 0},
      {0, 1, 1, 45},  {0, 1, 1, -120}, {0, 1, 1, 180}, {0.1, 1.2, 1.3, 20}, {-0.5, 2, 2, -90}, {0.05, 0.9, 0, 0},
  };
  struct Shape {
    PixelLayout layout;
    ImageSize area;
  };
  const Shape shapes[] = {{PixelLayout::kYuv420Planar8VideoRange, {}},
                          {PixelLayout::kYuv420Planar8VideoRange, {200, 113}},
                          {PixelLayout::kYuv420BiPlanar8VideoRange, {}}};
  for (const Shape& shape : shapes) {
    const Ref<PixelBuffer> scene = sdr_scene(320, 180, shape.layout);
    for (const ColorAdjustments& a : table) {
      // A new renderer for each case keeps the result independent of the adjustments tried before.
      PictureRenderer renderer;
      RgbaImage ours;
      ASSERT_TRUE(renderer.render(*scene, ours, ChannelOrder::kBgra, shape.area, a));
      // The reference is converted at the same area, so scaling is part of both images and only
      // the adjustment is compared.
      RgbaConverter plain;
      RgbaImage reference;
      ASSERT_TRUE(plain.convert(*scene, reference, ChannelOrder::kBgra, shape.area));
      ASSERT_EQ(ours.width, reference.width);
      ASSERT_EQ(ours.height, reference.height);
      std::vector<double> differences;
      for (int y = 0; y < ours.height; ++y) {
        for (int x = 0; x < ours.width; ++x) {
          const std::size_t at = static_cast<std::size_t>(y) * ours.stride + static_cast<std::size_t>(x) * 4;
          const std::uint8_t* p = reference.pixels.data() + at;
          const std::uint8_t* q = ours.pixels.data() + at;
          // The images are BGRA, so index 2 is red. Despite its name, `before` holds the adjusted
          // colour, before it is rounded to 8 bits.
          const color::Vec3 before = adjust_color({p[2] / 255.0, p[1] / 255.0, p[0] / 255.0}, a);
          std::array<double, 3> shown{};
          // The reference is rounded to whole levels like the rendered image, so 0.5 becomes 128 /
          // 255; otherwise the rounding would count as a difference.
          for (std::size_t k = 0; k < 3; ++k) shown[k] = std::round(before[k] * 255) / 255.0;
          differences.push_back(testing::ciede2000(
              testing::lab_of_display(shown), testing::lab_of_display({q[2] / 255.0, q[1] / 255.0, q[0] / 255.0})));
        }
      }
      const double median = testing::median(differences);
      const std::string name = std::to_string(a.brightness) + "/" + std::to_string(a.contrast) + "/" +
                               std::to_string(a.saturation) + "/" + std::to_string(a.hue_degrees) + " layout " +
                               std::to_string(static_cast<int>(shape.layout)) + " width " + std::to_string(ours.width);
      EXPECT_LE(median, 1.0) << name;
    }
  }
}

// ---- Dolby Vision whose metadata changes -----------------------------------------------------

// A profile 5 block: `peak_pq` and `trim` are per-frame fields, `reshaping` scales the luma curve.
std::shared_ptr<const FfiVideoColorMetadata> block(float peak_pq, float reshaping, float trim = 1) {
  // make_shared value-initialises the block, so fields not set here, the chroma curves among them,
  // hold zeros or their defaults.
  auto b = std::make_shared<FfiVideoColorMetadata>();
  b->mode = OVRA_COLOR_MODE_DOLBY_VISION;
  b->peak_pq = peak_pq;
  b->min_pq = 0.01F;
  b->trim_slope = trim;
  b->trim_power = 1;
  const float ycc[9] = {1, 0.0976F, 0.2052F, 1, -0.1139F, 0.1332F, 1, 0.0326F, -0.6769F};
  std::memcpy(b->ycc_to_rgb, ycc, sizeof ycc);
  b->ycc_to_rgb_offset[1] = b->ycc_to_rgb_offset[2] = 0.5F;
  const float lms[9] = {3.0644188F,  -2.1659768F,  0.10155817F,   -0.65612103F, 1.7855412F,
                        -0.1294375F, 0.017363209F, -0.047251541F, 1.0300425F};
  std::memcpy(b->lms_to_rgb, lms, sizeof lms);
  // One segment runs from pivot 0 to pivot 1 with only the linear coefficient set, so luma is
  // multiplied by `reshaping`: with 0.8, 0.5 becomes 0.4.
  FfiDoviReshapingCurve& luma = b->curves[0];
  luma.num_pivots = 2;
  luma.pivots[1] = 1;
  luma.last_pivot = 1;
  luma.mapping_method[0] = 0;
  luma.poly_coef[0][1] = reshaping;
  return b;
}

// A 10-bit full-range picture whose every pixel differs, carrying `b`.
Ref<PixelBuffer> dolby_vision(const std::shared_ptr<const FfiVideoColorMetadata>& b) {
  Ref<PixelBuffer> picture = PixelBuffer::create(96, 54, PixelLayout::kYuv420BiPlanar10FullRange);
  for (std::size_t plane = 0; plane < 2; ++plane) {
    for (std::size_t row = 0; row < (plane == 0 ? 54u : 27u); ++row) {
      std::uint8_t* line = picture->base_address(plane) + row * picture->bytes_per_row(plane);
      // row_bytes / 2 counts 16-bit words. That is 96 in either plane, since 48 chroma pairs hold
      // as many words as 96 luma samples.
      for (std::size_t x = 0; x < picture->row_bytes(plane) / 2; ++x) {
        // The modulo keeps codes within 10 bits and wraps, so the picture has sharp edges as well
        // as ramps: in the first luma row, x = 93 gives 1023 and x = 94 gives 10.
        const auto word = static_cast<std::uint16_t>(((x * 11 + row * 17 + plane * 300) % 1024) << 6);
        std::memcpy(line + 2 * x, &word, 2);
      }
    }
  }
  // A block together with the flag is a picture to reconstruct; the flag alone is the refused case
  // tested earlier.
  picture->reconstruction().block = b;
  picture->reconstruction().dolby_vision_signalled = true;
  return picture;
}

// Gives one CIEDE2000 value per pixel, row by row. The size is taken from `a`, so `b` must be at
// least as large; their channel orders may differ.
std::vector<double> differences(const RgbaImage& a, const RgbaImage& b) {
  std::vector<double> out;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      const std::array<int, 3> p = rgb_at(a, x, y);
      const std::array<int, 3> q = rgb_at(b, x, y);
      out.push_back(testing::ciede2000(testing::lab_of_display({p[0] / 255.0, p[1] / 255.0, p[2] / 255.0}),
                                       testing::lab_of_display({q[0] / 255.0, q[1] / 255.0, q[2] / 255.0})));
    }
  }
  return out;
}

// same_light tells whether two setups can share a table. Per-frame fields and adjustments must
// leave it true, while a change to the reshaping or the absence of the block must make it false.
TEST(ColorTable, OnlyWhatChangesTheLightSharesNoTable) {
  const ColorSetup base = color_setup(*dolby_vision(block(0.7F, 1)), {});
  struct Case {
    const char* name;
    ColorSetup other;
    bool same;
  };
  // Each setup is copied from the one before and then changed, so each compared pair differs only
  // in the source range: 1000 against 2000 for HLG, and both peak and minimum for PQ.
  ColorSetup hlg;
  hlg.transfer = SignalTransfer::kHlg;
  hlg.source_peak = 1000;
  ColorSetup brighter_hlg = hlg;
  brighter_hlg.source_peak = 2000;
  ColorSetup pq = hlg;
  pq.transfer = SignalTransfer::kPq;
  ColorSetup brighter_pq = pq;
  brighter_pq.source_peak = 4000;
  brighter_pq.source_min = 0.05;
  const Case cases[] = {
      {"another peak", color_setup(*dolby_vision(block(0.75F, 1)), {}), true},
      {"another trim", color_setup(*dolby_vision(block(0.7F, 1, 0.8F)), {}), true},
      {"adjusted", color_setup(*dolby_vision(block(0.7F, 1)), {0.2, 1.1, 1, 10}), true},
      {"another reshaping", color_setup(*dolby_vision(block(0.7F, 0.9F)), {}), false},
      {"no block", color_setup(*hdr10(8, 8, 500, 512, 512), {}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(same_light(base, c.other), c.same) << c.name;
  EXPECT_TRUE(same_light(pq, brighter_pq)) << "a PQ source's range is per frame";
  EXPECT_FALSE(same_light(hlg, brighter_hlg)) << "HLG's system gamma follows its peak";
}

// Pictures whose per-frame fields change come out as the same pictures rendered on their own,
// and so do adjustments changed between pictures: nothing of the picture before is left over.
TEST(ColorTable, PerFrameFieldsAndAdjustmentsChangeEveryPicture) {
  struct Step {
    float peak_pq;
    ColorAdjustments adjustments;
  };
  // The fourth step keeps the peak and changes only the adjustments; the last returns to the first
  // step's values, which must undo both.
  const Step steps[] = {{0.70F, {}}, {0.75F, {}}, {0.62F, {}}, {0.62F, {0.1, 1.2, 0.8, 30}}, {0.70F, {}}};
  PictureRenderer playing(TableUse::kStill);
  RgbaImage previous;
  for (const Step& step : steps) {
    const Ref<PixelBuffer> picture = dolby_vision(block(step.peak_pq, 1));
    RgbaImage image;
    ASSERT_TRUE(playing.render(*picture, image, ChannelOrder::kRgba, {}, step.adjustments));
    // A renderer without history gives the expected pixels, and the match has to be exact.
    PictureRenderer fresh;
    RgbaImage alone;
    ASSERT_TRUE(fresh.render(*picture, alone, ChannelOrder::kRgba, {}, step.adjustments));
    EXPECT_EQ(image.pixels, alone.pixels) << step.peak_pq;
    // Without this check a renderer that ignored the per-frame fields would pass, since the fresh
    // one would ignore them too. The first step has nothing to compare with.
    if (!previous.pixels.empty()) {
      EXPECT_NE(image.pixels, previous.pixels) << step.peak_pq;
    }
    previous = image;
  }
}

// In playback a reshaping change is shown at once through a coarse table, close to the full one,
// and the full table follows from its own thread.
TEST(ColorTable, ReshapingChangeShowsACoarseTableThenTheFullOne) {
  const Ref<PixelBuffer> first = dolby_vision(block(0.7F, 1));
  const Ref<PixelBuffer> cut = dolby_vision(block(0.72F, 0.8F));
  // A renderer that has shown nothing else supplies the full-table result that playback has to
  // reach.
  PictureRenderer still;
  RgbaImage full;
  ASSERT_TRUE(still.render(*cut, full, ChannelOrder::kRgba, {}, {}));

  PictureRenderer playing(TableUse::kPlayback);
  RgbaImage image;
  // The first picture must come before the cut: it gives the renderer a table, so that the next
  // one is a change of reshaping and not a start.
  ASSERT_TRUE(playing.render(*first, image, ChannelOrder::kRgba, {}, {}));
  ASSERT_TRUE(playing.render(*cut, image, ChannelOrder::kRgba, {}, {}));
  // Only an upper bound is checked, so the test also holds if the full table is already in use by
  // now.
  const std::vector<double> coarse = differences(image, full);
  EXPECT_LE(testing::median(coarse), 1.0);
  // The full table is taken at the first picture after it is ready.
  bool same = false;
  // Waits at most 600 × 100 ms, about a minute plus rendering time, and stops at the first match.
  // Rendering has to be repeated because the new table is picked up by a render call.
  for (int attempt = 0; attempt < 600 && !same; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(playing.render(*cut, image, ChannelOrder::kRgba, {}, {}));
    same = image.pixels == full.pixels;
  }
  EXPECT_TRUE(same) << "the full table never came";
}

}  // namespace
}  // namespace ovidra::video
