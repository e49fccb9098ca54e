// Stills of HDR10, HLG and Dolby Vision profile 5 files show what the player window shows: the
// flat patches of one picture, taken as a still, against the reference rendering the player
// window's colours are judged by (FFmpeg's libplacebo filter, BT.2390 to a BT.709 / BT.1886 SDR
// display; see platform/video/tests/color_reference_test.cpp).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/include/ovidra_core_media.h"
#include "platform/stills/media_frames.h"
#include "platform/video/hevc_sample_decoder.h"
#include "platform/video/tests/colour_difference.h"
#include "platform/video/tests/hdr_patches.h"
#include "testing/support/temp_folder.h"

namespace ovidra::stills {
namespace {

using video::testing::Encoding;
using video::testing::Rgb;

// The still's patch means, read as the reference's are.
std::vector<Rgb> still_patches(const RgbImage& image) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4);
  for (std::size_t i = 0, j = 0; i < image.pixels.size(); i += 3, j += 4) {
    std::copy_n(image.pixels.begin() + static_cast<std::ptrdiff_t>(i), 3,
                rgba.begin() + static_cast<std::ptrdiff_t>(j));
    rgba[j + 3] = 255;
  }
  return video::testing::patch_means(rgba.data(), static_cast<std::size_t>(image.width) * 4, 255, 0, 2);
}

TEST(HdrStills, ShowThePlayerWindowsRenderingIntent) {
  const ovidra::testing::TempFolder folder("ovidra-hdr-stills");
  const struct {
    const char* name;
    Encoding encoding;
    bool core_bound;  // Dolby Vision is rebuilt from the core's colour block
  } cases[] = {
      {"HDR10", Encoding::kHdr10, false},
      {"HLG", Encoding::kHlg, false},
      {"Dolby Vision 5", Encoding::kDolbyVision, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path file = folder / (std::string(c.name).substr(0, 3) + ".mkv");
    ASSERT_TRUE(video::testing::make_patch_file(c.encoding, folder.path(), OVIDRA_FFMPEG_CLI, 1, file));
    const std::optional<std::vector<Rgb>> expected =
        video::testing::reference_rendering(OVIDRA_FFMPEG_CLI, file, folder / "reference.rgba");
    ASSERT_TRUE(expected) << "the reference rendering failed (software Vulkan: mesa-vulkan-drivers)";
    if (c.core_bound) {
      // Not before the core's function is there: its base layer alone shows false colours.
      video::set_color_block_filler(nullptr);
      const std::unique_ptr<MediaStillSource> unbound = MediaStillSource::open(file.string());
      ASSERT_TRUE(unbound);
      EXPECT_FALSE(unbound->frame_at(0.0, 480));
      video::set_color_block_filler(&ovra_fill_video_color_metadata);
    }
    const std::unique_ptr<MediaStillSource> source = MediaStillSource::open(file.string());
    ASSERT_TRUE(source);
    const std::optional<RgbImage> still = source->frame_at(0.0, 480);
    ASSERT_TRUE(still);
    ASSERT_EQ(still->width, video::testing::picture_width()) << "kept at its size";
    const std::vector<Rgb> shown = still_patches(*still);
    std::vector<double> differences;
    for (std::size_t i = 0; i < shown.size(); ++i) {
      differences.push_back(video::testing::ciede2000(video::testing::lab_of_display((*expected)[i]),
                                                      video::testing::lab_of_display(shown[i])));
    }
    const double median = video::testing::median(differences);
    std::printf("%s: median CIEDE2000 %.2f\n", c.name, median);
    EXPECT_LE(median, 3.0);
  }
  video::set_color_block_filler(nullptr);
}

}  // namespace
}  // namespace ovidra::stills
