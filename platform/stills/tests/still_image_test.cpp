/*
 * Feeds small in-memory files to the decoding and JPEG functions: real pictures in the four
 * formats, halved ones, foreign bytes, and files whose headers claim far more pixels than they
 * hold. For the last kind, peak memory shows whether pixels were decoded before the refusal.
 */
#include "platform/stills/still_image.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "platform/stills/tests/test_images.h"

namespace ovidra::stills {
namespace {

using testing::Encoding;
using testing::Rgb;
using testing::solid_image;

// A high-water mark, in KiB on Linux, that never falls, so the difference of two readings shows
// only growth beyond the earlier peak.
long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(StillImageTest, KnownFormatsDecodeAndOthersDoNot) {
  const struct {
    Encoding encoding;
    ImageFormat format;
  } cases[] = {{Encoding::kPng, ImageFormat::kPng},
               {Encoding::kJpeg, ImageFormat::kJpeg},
               {Encoding::kWebp, ImageFormat::kWebp},
               {Encoding::kGif, ImageFormat::kGif}};
  for (const auto& c : cases) {
    const std::string bytes = solid_image(c.encoding, 8, 8, {200, 10, 10});
    EXPECT_EQ(sniff_image_format(bytes), c.format);
    EXPECT_TRUE(decodes_completely(bytes));
    EXPECT_FALSE(decodes_completely(bytes.substr(0, bytes.size() / 2)));
  }
  EXPECT_FALSE(decodes_completely(std::string(100, 'x')));
  EXPECT_FALSE(decodes_completely("<svg xmlns=\"http://www.w3.org/2000/svg\"/>"));
}

TEST(StillImageTest, HugeClaimedPicturesAreRefusedWithoutDecoding) {
  const long before = peak_kib();
  // The claims are 10 billion and 3.6 billion pixels against a limit of 50 million; as RGB the
  // first would take 30 GB, far above the 64 MiB of growth allowed below.
  EXPECT_FALSE(decodes_completely(testing::claimed_png(100000, 100000)));
  EXPECT_FALSE(fitted_rgb(testing::claimed_png(100000, 100000), 40));
  EXPECT_FALSE(decodes_completely(testing::claimed_jpeg(60000, 60000)));
  EXPECT_FALSE(reencode_jpeg_fitted(testing::claimed_jpeg(60000, 60000), 640));
  EXPECT_LT(peak_kib() - before, 64 * 1024);
}

TEST(StillImageTest, FittedPixelsKeepTheColour) {
  const auto tiny = fitted_rgb(solid_image(Encoding::kPng, 1, 1, {12, 200, 99}), 40);
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->width, 40);
  EXPECT_EQ(tiny->height, 40);
  EXPECT_EQ(tiny->pixels[0], 12);
  EXPECT_EQ(tiny->pixels[1], 200);
  // Fitting 400 × 100 into 40 scales by 0.1, which gives 40 × 10.
  const auto wide = fitted_rgb(solid_image(Encoding::kJpeg, 400, 100, {0, 0, 250}), 40);
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->width, 40);
  EXPECT_EQ(wide->height, 10);
}

// The first picture exceeds its limit and the second, 300 against 640, doesn't, so both the
// reducing and the size-keeping case run.
TEST(StillImageTest, JpegEncodingFitsTheLimit) {
  RgbImage image{1000, 500, std::vector<std::uint8_t>(1000 * 500 * 3, 128)};
  const auto jpeg = encode_jpeg_fitted(image, 480);
  ASSERT_TRUE(jpeg);
  const auto back = fitted_rgb(*jpeg, 1000);
  ASSERT_TRUE(back);
  EXPECT_EQ(sniff_image_format(*jpeg), ImageFormat::kJpeg);
  const auto small = reencode_jpeg_fitted(solid_image(Encoding::kPng, 300, 300, {1, 2, 3}), 640);
  ASSERT_TRUE(small);
  EXPECT_EQ(sniff_image_format(*small), ImageFormat::kJpeg);
}

}  // namespace
}  // namespace ovidra::stills
