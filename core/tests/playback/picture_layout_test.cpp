// Pictures a software decoder gives in layouts the host does not take as they are (RGB 4:4:4,
// YUV 4:4:4 at 10 bits, YUV 4:2:2) reach it as 4:2:0, with the right colour, and the file plays to
// its end.
#include <gtest/gtest.h>

#include <string>

#include "core/tests/playback/playback_media.h"

namespace ovidra::playback_tests {
namespace {

TEST(PictureLayout, OtherLayoutsArriveAs420AndPlayToTheEnd) {
    // The files show R 192, G 48, B 96: luma 86 by BT.709 (the RGB file's conversion), 99 by
    // BT.601 (the matrix ffmpeg wrote the untagged YUV files with). 10-bit luma is not recorded.
    const struct {
        const char* file;
        int32_t format;
        int luma;
    } cases[] = {
        {"hevc_rgb444.mkv", OVRA_PIX_FMT_YUV420P, 86},
        {"hevc_yuv444p10.mkv", OVRA_PIX_FMT_YUV420P10LE, -1},
        {"h264_yuv422p.mkv", OVRA_PIX_FMT_YUV420P, 99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        RecordingHost::Options options = host_never_blocking();
        options.keep_luma = true;
        HostedPlayer p(testing::test_config(), options);
        ASSERT_EQ(p.open(playback_media(c.file)), OVRA_OK);
        p.play();
        ASSERT_TRUE(p.host().wait_for_completion(play_timeout(1.0, 1.0)));
        const Recording r = p.host().snapshot();
        EXPECT_TRUE(r.errors.empty()) << r.errors.front().message;
        ASSERT_EQ(r.video_frames.size(), 25u);
        for (const auto& f : r.video_frames) {
            ASSERT_EQ(f.pixel_format, c.format) << f.pts;
            ASSERT_EQ(f.width, 320);
            ASSERT_EQ(f.height, 240);
            if (c.luma < 0) continue;
            ASSERT_EQ(f.luma.size(), 320u * 240u);
            EXPECT_NEAR(f.luma[120 * 320 + 160], c.luma, 3) << f.pts;
        }
    }
}

}  // namespace
}  // namespace ovidra::playback_tests
