// Interlaced MPEG-2 comes out of the core deinterlaced, as ffmpeg's bwdif makes it, and
// progressive MPEG-2 comes out exactly as decoded; measured on the luma of a bar sweeping across
// the picture, whose edges comb wherever two fields are woven.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/tests/playback/playback_media.h"

namespace ovidra::playback_tests {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight;

// The 8-bit luma of every frame ffmpeg decodes from `file`, after `filter` when not empty (its
// planar 4:2:0 output as it is, with no range conversion).
std::vector<std::vector<uint8_t>> ffmpeg_luma(const std::string& file, const std::string& filter) {
    const std::string command = std::string(OVIDRA_FFMPEG_CLI) + " -nostdin -v error -i '" + file + "' " +
                                (filter.empty() ? "" : "-vf " + filter + " ") + "-f rawvideo -pix_fmt yuv420p -";
    std::vector<std::vector<uint8_t>> frames;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return frames;
    std::vector<uint8_t> frame(kFrameBytes * 3 / 2);
    while (std::fread(frame.data(), 1, frame.size(), pipe) == frame.size())
        frames.emplace_back(frame.begin(), frame.begin() + std::ptrdiff_t(kFrameBytes));
    pclose(pipe);
    return frames;
}

// Mean combing of a picture: how far each line sticks out from both of its neighbours in the
// same direction (0 where it lies between them), the signature of two woven fields.
double combing(const std::vector<uint8_t>& luma) {
    double sum = 0.0;
    for (int y = 1; y + 1 < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const int c = luma[size_t(y) * kWidth + size_t(x)];
            const int up = luma[size_t(y - 1) * kWidth + size_t(x)];
            const int down = luma[size_t(y + 1) * kWidth + size_t(x)];
            const int product = (c - up) * (c - down);
            if (product > 0) sum += product;
        }
    }
    return sum / double(kWidth * (kHeight - 2));
}

double mean_abs_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(a.size());
}

std::vector<testing::VideoFrameRecord> play_frames(const std::string& file) {
    RecordingHost::Options options = host_never_blocking();
    options.keep_luma = true;
    HostedPlayer p(testing::test_config(), options);
    EXPECT_EQ(p.open(file), OVRA_OK);
    p.play();
    EXPECT_TRUE(p.host().wait_for_completion(play_timeout(2.0, 1.0)));
    return p.host().snapshot().video_frames;
}

TEST(Deinterlace, InterlacedFramesComeOutAsBwdifMakesThemWithoutCombing) {
    const std::string file = playback_media("mpeg2_interlaced.mkv");
    const auto woven = ffmpeg_luma(file, "");
    const auto reference = ffmpeg_luma(file, "bwdif=mode=send_frame:parity=auto:deint=all");
    ASSERT_EQ(woven.size(), 50u);
    ASSERT_EQ(reference.size(), woven.size());
    const auto frames = play_frames(file);
    // Every picture, the last one held back by the filter's look-ahead included.
    ASSERT_EQ(frames.size(), reference.size());
    double woven_comb = 0.0, reference_comb = 0.0, core_comb = 0.0;
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(frames[i].luma.size(), kFrameBytes);
        EXPECT_EQ(frames[i].interlaced, 0);
        EXPECT_NEAR(frames[i].pts, double(i) / 25.0 + frames.front().pts, 1e-3);
        EXPECT_LE(mean_abs_difference(frames[i].luma, reference[i]), 0.5);
        woven_comb += combing(woven[i]);
        reference_comb += combing(reference[i]);
        core_comb += combing(frames[i].luma);
    }
    // The clip does comb when shown woven, and the core's pictures comb no more than bwdif's.
    EXPECT_GT(woven_comb, 20.0 * reference_comb);
    EXPECT_LE(core_comb, 1.05 * reference_comb + 1e-6);
}

TEST(Deinterlace, ProgressiveFramesAreDeliveredAsDecoded) {
    const std::string file = playback_media("mpeg2_progressive.mkv");
    const auto decoded = ffmpeg_luma(file, "");
    ASSERT_EQ(decoded.size(), 50u);
    const auto frames = play_frames(file);
    ASSERT_EQ(frames.size(), decoded.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].luma, decoded[i]);
    }
}

// The exported reset really frees the graph: the picture it held for its look-ahead is gone, and
// the next interlaced frame builds a new graph that deinterlaces the rest.
TEST(Deinterlace, TheResetDropsThePictureTheGraphHeld) {
    RecordingHost::Options options = host_never_blocking();
    options.keep_luma = true;
    HostedPlayer p(testing::test_config(), options);
    ovra_reset_video_deinterlace(nullptr);
    ovra_reset_video_deinterlace(p.get());
    ASSERT_EQ(p.open(playback_media("mpeg2_interlaced.mkv")), OVRA_OK);
    p.host().call_on_video_frame(10, [](OvraPlayer* player) { ovra_reset_video_deinterlace(player); });
    p.play();
    ASSERT_TRUE(p.host().wait_for_completion(play_timeout(2.0, 1.0)));
    const auto frames = p.host().snapshot().video_frames;
    ASSERT_EQ(frames.size(), 49u);
    EXPECT_NEAR(frames[10].pts - frames[9].pts, 2.0 / 25.0, 1e-3);
    for (const auto& f : frames) EXPECT_LT(combing(f.luma), 50.0) << f.pts;
}

}  // namespace
}  // namespace ovidra::playback_tests
