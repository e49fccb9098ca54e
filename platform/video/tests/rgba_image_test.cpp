#include "platform/video/rgba_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <cstdint>

#include "platform/video/color_adjustments.h"

namespace ovidra::video {
namespace {

std::optional<RgbaImage> to_rgba(const PixelBuffer& buffer) {
  RgbaConverter converter;
  RgbaImage image;
  if (!converter.convert(buffer, image)) return std::nullopt;
  return image;
}

// One 8-bit colour through the adjustments, back to 8 bits.
std::vector<std::uint8_t> adjusted(const std::vector<std::uint8_t>& rgb, const ColorAdjustments& a) {
  const color::Vec3 out = adjust_color({rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0}, a);
  std::vector<std::uint8_t> bytes;
  for (const double v : out) bytes.push_back(static_cast<std::uint8_t>(std::lround(v * 255)));
  return bytes;
}

TEST(ColorAdjustments, NeutralWithinOneTenThousandth) {
  EXPECT_TRUE((ColorAdjustments{0, 1, 1, 0}.is_neutral()));
  EXPECT_TRUE((ColorAdjustments{0.00005, 1, 1, 0}.is_neutral()));
  EXPECT_FALSE((ColorAdjustments{0, 1, 1, 90}.is_neutral()));
}

TEST(ColorAdjustments, AppliedToAColour) {
  struct Case {
    const char* name;
    ColorAdjustments adjustments;
    std::vector<std::uint8_t> in;
    std::vector<std::uint8_t> out;
  };
  const Case cases[] = {
      {"neutral leaves the colour", {0, 1, 1, 0}, {10, 20, 30}, {10, 20, 30}},
      {"brightness 1 is white", {1, 1, 1, 0}, {10, 20, 30}, {255, 255, 255}},
      {"brightness then contrast", {0.1, 1.5, 1, 0}, {101, 101, 101}, {126, 126, 126}},
      {"contrast 0 is mid grey", {0, 0, 1, 0}, {10, 200, 30}, {128, 128, 128}},
      {"saturation 0 is the luma", {0, 1, 0, 0}, {255, 0, 0}, {54, 54, 54}},
      {"hue 120 turns red to green", {0, 1, 1, 120}, {255, 0, 0}, {0, 255, 0}},
      {"hue leaves grey", {0, 1, 1, 90}, {100, 100, 100}, {100, 100, 100}},
  };
  for (const Case& c : cases) EXPECT_EQ(adjusted(c.in, c.adjustments), c.out) << c.name;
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

namespace ovidra::video {
namespace {

// Black and white in every layout the presenter converts.
TEST(RgbaConversion, EveryLayoutMapsItsBlackAndWhite) {
  struct Case {
    PixelLayout layout;
    std::uint16_t black;
    std::uint16_t white;
    std::uint16_t neutral_chroma;
  };
  const Case cases[] = {
      {PixelLayout::kYuv420Planar8VideoRange, 16, 235, 128},
      {PixelLayout::kYuv420Planar8FullRange, 0, 255, 128},
      {PixelLayout::kYuv420BiPlanar8VideoRange, 16, 235, 128},
      {PixelLayout::kYuv420BiPlanar8FullRange, 0, 255, 128},
      {PixelLayout::kYuv420BiPlanar10VideoRange, 64 << 6, 940 << 6, 512 << 6},
      {PixelLayout::kYuv420BiPlanar10FullRange, 0, 1023 << 6, 512 << 6},
  };
  for (const Case& c : cases) {
    Ref<PixelBuffer> buffer = PixelBuffer::create(4, 2, c.layout);
    const bool wide = is_ten_bit(c.layout);
    auto put = [&](std::size_t plane, std::size_t row, std::size_t index, std::uint16_t value) {
      std::uint8_t* p = buffer->base_address(plane) + row * buffer->bytes_per_row(plane);
      if (wide) {
        p[index * 2] = static_cast<std::uint8_t>(value & 0xFF);
        p[index * 2 + 1] = static_cast<std::uint8_t>(value >> 8);
      } else {
        p[index] = static_cast<std::uint8_t>(value);
      }
    };
    for (std::size_t row = 0; row < 2; ++row) {
      for (std::size_t x = 0; x < 4; ++x) put(0, row, x, x < 2 ? c.black : c.white);
    }
    for (std::size_t plane = 1; plane < buffer->plane_count(); ++plane) {
      const std::size_t samples = buffer->plane_count() == 3 ? 2 : 4;
      for (std::size_t i = 0; i < samples; ++i) put(plane, 0, i, c.neutral_chroma);
    }
    std::optional<RgbaImage> image = to_rgba(*buffer);
    ASSERT_TRUE(image);
    EXPECT_NEAR(image->pixels[0], 0, 1) << static_cast<int>(c.layout);
    EXPECT_NEAR(image->pixels[3 * 4 + 1], 255, 1) << static_cast<int>(c.layout);
  }
}

}  // namespace
}  // namespace ovidra::video

namespace ovidra::video {
namespace {

// One converter across pictures of changing size and layout: each comes out at its own size with
// its own levels, never through the scaler set up for the one before.
TEST(RgbaConversion, OneConverterFollowsSizeAndLayoutChanges) {
  struct Case {
    int width;
    int height;
    PixelLayout layout;
    std::uint8_t luma;
    std::uint8_t expected;
  };
  const Case cases[] = {
      {4, 2, PixelLayout::kYuv420Planar8VideoRange, 235, 255},
      {4, 2, PixelLayout::kYuv420Planar8FullRange, 235, 235},
      {8, 4, PixelLayout::kYuv420Planar8FullRange, 0, 0},
      {2, 2, PixelLayout::kYuv420BiPlanar8VideoRange, 16, 0},
  };
  RgbaConverter converter;
  RgbaImage image;
  for (const Case& c : cases) {
    Ref<PixelBuffer> buffer = PixelBuffer::create(c.width, c.height, c.layout);
    for (std::size_t row = 0; row < static_cast<std::size_t>(c.height); ++row) {
      std::fill_n(buffer->base_address(0) + row * buffer->bytes_per_row(0), c.width, c.luma);
    }
    for (std::size_t plane = 1; plane < buffer->plane_count(); ++plane) {
      std::fill_n(buffer->base_address(plane), buffer->bytes_per_row(plane) * static_cast<std::size_t>(c.height / 2),
                  128);
    }
    ASSERT_TRUE(converter.convert(*buffer, image));
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    ASSERT_GE(image.stride, static_cast<std::size_t>(c.width) * 4);
    ASSERT_GE(image.pixels.size(), image.stride * static_cast<std::size_t>(c.height));
    const std::size_t last =
        image.stride * static_cast<std::size_t>(c.height - 1) + static_cast<std::size_t>(c.width - 1) * 4;
    EXPECT_NEAR(image.pixels[0], c.expected, 1) << c.width << "x" << c.height;
    EXPECT_NEAR(image.pixels[last + 1], c.expected, 1) << c.width << "x" << c.height;
  }
}

}  // namespace
}  // namespace ovidra::video

namespace ovidra::video {
namespace {

// libswscale's vectorised paths write each row in blocks of 16 pixels, past the right edge of a
// picture whose width is no multiple of 16; the image's rows must hold that (the suite also runs
// in a build without sanitizers, where a write past the end breaks the heap).
TEST(RgbaConversion, WidthsOffTheVectorBlockStayInTheImage) {
  const PixelLayout layouts[] = {PixelLayout::kYuv420Planar8VideoRange, PixelLayout::kYuv420BiPlanar8FullRange,
                                 PixelLayout::kYuv420BiPlanar10VideoRange};
  const int widths[] = {2, 6, 30, 34, 1918};
  RgbaConverter converter;
  for (const PixelLayout layout : layouts) {
    for (const int width : widths) {
      Ref<PixelBuffer> buffer = PixelBuffer::create(width, 4, layout);
      for (std::size_t plane = 0; plane < buffer->plane_count(); ++plane) {
        const std::size_t rows = plane == 0 ? 4 : 2;
        std::fill_n(buffer->base_address(plane), buffer->bytes_per_row(plane) * rows, plane == 0 ? 0 : 128);
      }
      RgbaImage image;
      ASSERT_TRUE(converter.convert(*buffer, image)) << width;
      EXPECT_EQ(image.stride % 64, 0u) << width;
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(image.pixels.data()) % 64, 0u) << width;
      const std::size_t last_alpha = image.stride * 3 + static_cast<std::size_t>(width) * 4 - 1;
      ASSERT_LT(last_alpha, image.pixels.size());
      EXPECT_EQ(image.pixels[last_alpha], 255) << width;
    }
  }
}

}  // namespace
}  // namespace ovidra::video

namespace ovidra::video {
namespace {

// A picture shown smaller than it is comes out at the size shown, never larger than its own; its
// colours survive the scaling, in the order asked for.
TEST(RgbaConversion, ScalesDownToTheAreaShownInTheOrderAsked) {
  struct Case {
    ImageSize area;
    ImageSize expected;
  };
  const Case cases[] = {
      {{0, 0}, {64, 32}},     // no area: its own size
      {{16, 8}, {16, 8}},     // smaller: the area
      {{128, 64}, {64, 32}},  // larger: its own size
      {{20, 40}, {20, 32}},   // each side on its own
  };
  // Red in BT.601 video range (254, 0, 0; libswscale's scaling path rounds within 3 levels).
  Ref<PixelBuffer> buffer = PixelBuffer::create(64, 32, PixelLayout::kYuv420Planar8VideoRange);
  const std::uint8_t levels[] = {81, 90, 240};
  for (std::size_t plane = 0; plane < 3; ++plane) {
    const std::size_t rows = plane == 0 ? 32 : 16;
    std::fill_n(buffer->base_address(plane), buffer->bytes_per_row(plane) * rows, levels[plane]);
  }
  RgbaConverter converter;
  for (const Case& c : cases) {
    for (const ChannelOrder order : {ChannelOrder::kRgba, ChannelOrder::kBgra}) {
      RgbaImage image;
      ASSERT_TRUE(converter.convert(*buffer, image, order, c.area));
      EXPECT_EQ((ImageSize{image.width, image.height}), c.expected) << c.area.width << "x" << c.area.height;
      EXPECT_EQ(image.order, order);
      ASSERT_GE(image.pixels.size(), image.stride * static_cast<std::size_t>(image.height));
      const std::size_t red = order == ChannelOrder::kBgra ? 2 : 0;
      const std::size_t last =
          image.stride * static_cast<std::size_t>(image.height - 1) + static_cast<std::size_t>(image.width - 1) * 4;
      for (const std::size_t at : {std::size_t{0}, last}) {
        EXPECT_NEAR(image.pixels[at + red], 254, 3) << c.area.width << "x" << c.area.height;
        EXPECT_NEAR(image.pixels[at + 2 - red], 0, 3) << c.area.width << "x" << c.area.height;
        EXPECT_EQ(image.pixels[at + 3], 255);
      }
    }
  }
}

}  // namespace
}  // namespace ovidra::video

namespace ovidra::video {
namespace {

// An SDR picture shows its decoded values at any size: greys stay neutral and exact whether the
// picture is converted at its own size or scaled down to the window (the scaled path once gave
// (66, 64, 67) for the grey 66).
TEST(RgbaConversion, GreysStayExactWhenScaled) {
  const PixelLayout layouts[] = {PixelLayout::kYuv420Planar8VideoRange, PixelLayout::kYuv420BiPlanar8VideoRange};
  const ImageSize areas[] = {{0, 0}, {1280, 720}, {853, 480}};
  RgbaConverter converter;
  for (const PixelLayout layout : layouts) {
    Ref<PixelBuffer> buffer = PixelBuffer::create(1920, 1080, layout);
    buffer->attachments().matrix = YCbCrMatrix::kItuR709_2;
    // Vertical bands of video-range greys 16..235 in steps of 1: each decodes to round((y-16)*255/219).
    for (std::size_t row = 0; row < 1080; ++row) {
      std::uint8_t* line = buffer->base_address(0) + row * buffer->bytes_per_row(0);
      for (std::size_t x = 0; x < 1920; ++x) line[x] = static_cast<std::uint8_t>(16 + x / 8 % 220);
    }
    for (std::size_t plane = 1; plane < buffer->plane_count(); ++plane) {
      std::fill_n(buffer->base_address(plane), buffer->bytes_per_row(plane) * 540, 128);
    }
    for (const ImageSize area : areas) {
      RgbaImage image;
      ASSERT_TRUE(converter.convert(*buffer, image, ChannelOrder::kBgra, area));
      int worst = 0;
      for (int y = 0; y < image.height; y += 7) {
        for (int x = 0; x < image.width; ++x) {
          // The band under this pixel's centre, away from the bands' edges.
          const double source_x = (x + 0.5) * 1920.0 / image.width;
          const double in_band = std::fmod(source_x, 8.0);
          if (in_band < 3 || in_band > 5) continue;
          const int luma = 16 + static_cast<int>(source_x / 8) % 220;
          const int expected = static_cast<int>(std::lround((luma - 16) * 255.0 / 219.0));
          const std::uint8_t* p = image.pixels.data() + static_cast<std::size_t>(y) * image.stride + x * 4;
          for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(p[k] - expected));
        }
      }
      EXPECT_LE(worst, 1) << "layout " << static_cast<int>(layout) << " at " << image.width << "x" << image.height;
    }
  }
}

}  // namespace
}  // namespace ovidra::video
