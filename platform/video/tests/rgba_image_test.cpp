#include "platform/video/rgba_image.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace ovidra::video {
namespace {

RgbaImage one_pixel(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {1, 1, {r, g, b, 255}}; }

std::vector<std::uint8_t> adjusted(RgbaImage image, const ColorAdjustments& a) {
  apply_color_adjustments(image, a);
  return image.pixels;
}

TEST(ColorAdjustments, NeutralWithinOneTenThousandth) {
  EXPECT_TRUE((ColorAdjustments{0, 1, 1, 0}.is_neutral()));
  EXPECT_TRUE((ColorAdjustments{0.00005, 1, 1, 0}.is_neutral()));
  EXPECT_FALSE((ColorAdjustments{0, 1, 1, 90}.is_neutral()));
}

TEST(ColorAdjustments, AppliedToThePixels) {
  struct Case {
    const char* name;
    ColorAdjustments adjustments;
    std::vector<std::uint8_t> in;
    std::vector<std::uint8_t> out;
  };
  const Case cases[] = {
      {"neutral leaves the picture", {0, 1, 1, 0}, {10, 20, 30, 255}, {10, 20, 30, 255}},
      {"brightness 1 is white", {1, 1, 1, 0}, {10, 20, 30, 255}, {255, 255, 255, 255}},
      {"contrast 0 is mid grey", {0, 0, 1, 0}, {10, 200, 30, 255}, {128, 128, 128, 255}},
      {"saturation 0 is the luma", {0, 1, 0, 0}, {255, 0, 0, 255}, {54, 54, 54, 255}},
      {"hue 120 turns red to green", {0, 1, 1, 120}, {255, 0, 0, 255}, {0, 255, 0, 255}},
      {"hue leaves grey", {0, 1, 1, 90}, {100, 100, 100, 255}, {100, 100, 100, 255}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(adjusted(one_pixel(c.in[0], c.in[1], c.in[2]), c.adjustments), c.out) << c.name;
  }
}

TEST(RgbaConversion, FullRangeBufferKeepsItsLevels) {
  Ref<PixelBuffer> buffer = PixelBuffer::create(2, 2, PixelLayout::kYuv420BiPlanar8FullRange);
  for (std::size_t row = 0; row < 2; ++row)
    std::fill_n(buffer->base_address(0) + row * buffer->bytes_per_row(0), 2, 128);
  std::fill_n(buffer->base_address(1), 2, 128);
  std::optional<RgbaImage> image = to_rgba(*buffer);
  ASSERT_TRUE(image);
  EXPECT_NEAR(image->pixels[0], 128, 1);
  EXPECT_NEAR(image->pixels[1], 128, 1);
  EXPECT_EQ(image->pixels[3], 255);
}

}  // namespace
}  // namespace ovidra::video
