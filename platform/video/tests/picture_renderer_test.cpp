#include "platform/video/picture_renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace ovidra::video {
namespace {

// A 10-bit picture of one Y'CbCr colour (video range codes).
Ref<PixelBuffer> flat10(int width, int height, int y, int cb, int cr) {
  Ref<PixelBuffer> b = PixelBuffer::create(width, height, PixelLayout::kYuv420BiPlanar10VideoRange);
  const auto put = [](std::uint8_t* p, int v) {
    const auto word = static_cast<std::uint16_t>(v << 6);
    std::memcpy(p, &word, 2);
  };
  for (int row = 0; row < height; ++row) {
    for (int x = 0; x < width; ++x) put(b->base_address(0) + row * b->bytes_per_row(0) + 2 * x, y);
  }
  for (int row = 0; row < (height + 1) / 2; ++row) {
    for (int x = 0; x < (width + 1) / 2; ++x) {
      put(b->base_address(1) + row * b->bytes_per_row(1) + 4 * x, cb);
      put(b->base_address(1) + row * b->bytes_per_row(1) + 4 * x + 2, cr);
    }
  }
  return b;
}

Ref<PixelBuffer> hdr10(int width, int height, int y, int cb, int cr) {
  Ref<PixelBuffer> b = flat10(width, height, y, cb, cr);
  b->attachments().primaries = ColorPrimaries::kItuR2020;
  b->attachments().transfer = TransferFunction::kSmpteSt2084Pq;
  b->attachments().matrix = YCbCrMatrix::kItuR2020;
  return b;
}

std::array<int, 3> rgb_at(const RgbaImage& image, int x, int y) {
  const std::uint8_t* p = image.pixels.data() + static_cast<std::size_t>(y) * image.stride + x * 4;
  return image.order == ChannelOrder::kBgra ? std::array<int, 3>{p[2], p[1], p[0]}
                                            : std::array<int, 3>{p[0], p[1], p[2]};
}

// PQ code of 203 cd/m² (0.58069) in 10-bit video range.
constexpr int kWhite203 = 573;

TEST(PictureRenderer, HdrGreyIsNeutralAndTheSameAtEverySize) {
  const Ref<PixelBuffer> grey = hdr10(64, 36, kWhite203, 512, 512);
  PictureRenderer renderer;
  for (const ImageSize area : {ImageSize{}, ImageSize{32, 18}, ImageSize{21, 11}}) {
    for (const ChannelOrder order : {ChannelOrder::kRgba, ChannelOrder::kBgra}) {
      RgbaImage image;
      ASSERT_TRUE(renderer.render(*grey, image, order, area, {}));
      const ImageSize expected = fitted_size({64, 36}, area);
      EXPECT_EQ((ImageSize{image.width, image.height}), expected);
      const std::array<int, 3> first = rgb_at(image, 0, 0);
      const std::array<int, 3> last = rgb_at(image, image.width - 1, image.height - 1);
      EXPECT_EQ(first, last);
      EXPECT_EQ(first[0], first[1]);
      EXPECT_EQ(first[1], first[2]);
      // Reference white of an unknown (10,000 cd/m²) master: bright, below the display's white.
      EXPECT_GT(first[0], 150);
      EXPECT_LT(first[0], 255);
    }
  }
}

TEST(PictureRenderer, TheMasteringPeakSetsTheToneCurve) {
  Ref<PixelBuffer> dim_master = hdr10(8, 8, kWhite203, 512, 512);
  Ref<PixelBuffer> bright_master = hdr10(8, 8, kWhite203, 512, 512);
  std::array<std::uint8_t, 24> mastering{};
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
  ASSERT_TRUE(renderer.render(*red, image, ChannelOrder::kRgba, {}, {0, 1, 0, 0}));
  const std::array<int, 3> grey = rgb_at(image, 3, 3);
  EXPECT_NEAR(grey[0], grey[1], 1);
  EXPECT_NEAR(grey[1], grey[2], 1);
  ASSERT_TRUE(renderer.render(*red, image, ChannelOrder::kRgba, {}, {1, 1, 1, 0}));
  EXPECT_EQ(rgb_at(image, 3, 3), (std::array<int, 3>{255, 255, 255}));
  ASSERT_TRUE(renderer.render(*red, image, ChannelOrder::kRgba, {}, {}));
  EXPECT_GT(rgb_at(image, 3, 3)[0], rgb_at(image, 3, 3)[1] + 50) << "neutral again: red";
  // SDR: brightness 1 is white too.
  Ref<PixelBuffer> sdr = PixelBuffer::create(8, 8, PixelLayout::kYuv420Planar8VideoRange);
  std::memset(sdr->base_address(0), 100, sdr->bytes_per_row(0) * 8);
  std::memset(sdr->base_address(1), 128, sdr->bytes_per_row(1) * 4);
  std::memset(sdr->base_address(2), 128, sdr->bytes_per_row(2) * 4);
  ASSERT_TRUE(renderer.render(*sdr, image, ChannelOrder::kRgba, {}, {1, 1, 1, 0}));
  EXPECT_EQ(rgb_at(image, 3, 3), (std::array<int, 3>{255, 255, 255}));
}

// A Dolby Vision picture whose block the core refused is the HDR10 picture its base layer signals,
// not the raw signal shown as SDR.
TEST(PictureRenderer, RefusedDolbyVisionIsShownAsHdr10) {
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
  EXPECT_NE(rgb_at(a, 2, 2), rgb_at(c, 2, 2));
}

}  // namespace
}  // namespace ovidra::video
