// What the host is shown around seeks and stalls: no frame of the timeline a seek replaced after
// the seek's first frame, the seek recovery continuity the host's notes confirm, and late frames
// dropped while the clock runs on after the video thread stalled.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "core/tests/playback/playback_media.h"

namespace ovidra::playback_tests {
namespace {

bool has_video_of(const Recording& r, uint64_t generation, std::size_t count) {
    std::size_t seen = 0;
    for (const auto& f : r.video_frames) seen += static_cast<uint64_t>(f.seek_generation) == generation ? 1 : 0;
    return seen >= count;
}

// What the host last saw, for a failure message.
std::string tail_of(const Recording& r) {
    std::string out = "last frames (generation@pts):";
    const std::size_t from = r.video_frames.size() > 8 ? r.video_frames.size() - 8 : 0;
    for (std::size_t i = from; i < r.video_frames.size(); ++i)
        out += " " + std::to_string(r.video_frames[i].seek_generation) + "@" + std::to_string(r.video_frames[i].pts);
    out += "; receipts:";
    for (const auto& receipt : r.seek_receipts)
        out += " " + std::to_string(receipt.seek_generation) + "/" + std::to_string(receipt.terminal_kind) + "/" +
               std::to_string(receipt.error_code);
    out += "; diagnostics:";
    for (const auto& d : r.diagnostics) out += " " + d.name;
    return out;
}

// Seeks back and forth while playing: once a frame of a seek's generation was shown, no frame of
// an older generation follows, and the seek's frames start at its target (the preroll holds back
// the frames between the keyframe and the target).
TEST(SeekOutput, NoFrameOfAReplacedTimelineIsShownAfterTheSeeksFirstFrame) {
    HostedPlayer p(testing::test_config(), host_at_speed(2.0));
    ASSERT_EQ(p.open(shared_media("h264_aac.mp4")), OVRA_OK);
    p.play();
    ASSERT_TRUE(p.host().wait_for_video_frames(5, 10s));
    const double targets[] = {7.0, 1.5, 8.3, 0.5, 4.0};
    std::vector<std::pair<uint64_t, double>> seeks;
    for (double target : targets) {
        const FfiSeekAdmissionReceiptV1 a = admit(p.get(), target);
        seeks.emplace_back(a.seek_generation, target);
        ASSERT_TRUE(p.host().wait_until([&](const Recording& r) { return has_video_of(r, a.seek_generation, 3); }, 10s))
            << target << "\n"
            << tail_of(p.host().snapshot());
        EXPECT_EQ(ovra_get_pre_seek_frame_fence_state(p.get(), nullptr), 0) << "released by the first frame";
        double prepared = NAN;
        uint64_t generation = 0;
        EXPECT_EQ(ovra_get_prepared_target_acceptance_state(p.get(), &prepared, &generation), 2u);
        EXPECT_EQ(generation, a.seek_generation);
        EXPECT_NEAR(prepared, target, 1e-6);
        EXPECT_GE(ovra_get_seek_recovery_continuity_state(p.get()), 3u) << "three frames decoded";
    }
    ASSERT_TRUE(p.host().wait_until(
        [&](const Recording&) { return ovra_get_seek_recovery_continuity_state(p.get()) == 4; }, 10s))
        << "the host's presented frames confirm the continuity";

    const Recording r = p.host().snapshot();
    int64_t newest = -1;
    for (const auto& f : r.video_frames) {
        ASSERT_GE(f.seek_generation, newest) << "a frame of a replaced timeline at pts " << f.pts;
        newest = f.seek_generation;
        for (const auto& [generation, target] : seeks) {
            if (static_cast<uint64_t>(f.seek_generation) != generation) continue;
            EXPECT_GE(f.pts, target - 0.001) << "generation " << generation;
        }
    }
    EXPECT_TRUE(r.errors.empty());
}

// A host whose video callback stalls while the audio plays on: the frames that fell further behind
// the clock than the skip threshold meanwhile are dropped as late, and the video picks up again
// within it. The stall is measured on the core's clock, not the wall: it lasts until the clock has
// run a second past the stalled frame, however slowly a loaded machine plays the audio; each
// frame is judged against the clock at the moment the core judged it.
TEST(SeekOutput, AfterAStalledVideoThreadLateFramesAreDroppedAndTheClockRunsOn) {
    constexpr double kSkipThreshold = 0.5;  // the core's default: frames later than this go
    constexpr double kStall = 2 * kSkipThreshold;
    constexpr double kFrameSeconds = 0.04;  // 25 fps
    HostedPlayer p(testing::test_config(), host_at_speed(1.0));
    ASSERT_EQ(p.open(shared_media("h264_aac.mp4")), OVRA_OK);
    double stalled = NAN, clock_after = NAN, clock_at_resume = NAN;
    p.host().call_on_video_frame(10, [&](OvraPlayer* player) {
        stalled = p.host().snapshot().video_frames.back().pts;
        // Gives up only once the clock stood still for ten seconds.
        double clock = ovra_get_current_time(player);
        auto moved = std::chrono::steady_clock::now();
        while (clock < stalled + kStall && std::chrono::steady_clock::now() - moved < 10s) {
            std::this_thread::sleep_for(10ms);
            const double now = ovra_get_current_time(player);
            if (now != clock) moved = std::chrono::steady_clock::now();
            clock = now;
        }
        clock_after = clock;
    });
    p.host().call_on_video_frame(11, [&](OvraPlayer* player) { clock_at_resume = ovra_get_current_time(player); });
    p.play();
    // The twelfth frame comes from the same video thread after both callbacks returned.
    ASSERT_TRUE(p.host().wait_for_video_frames(12, 10s)) << tail_of(p.host().snapshot());

    const Recording r = p.host().snapshot();
    ASSERT_GE(clock_after, stalled + kStall) << "the audio clock ran on during the stall";
    const double resumed = r.video_frames[10].pts;
    // Every frame after the stalled one was judged at a clock of at least clock_after: those
    // further behind it than the threshold went, so the first one shown lies within it ...
    EXPECT_GE(resumed, clock_after - kSkipThreshold) << "the frames that came due during the stall were dropped";
    // ... and the frame before it was dropped, so it was late by more than the threshold at a clock
    // no later than the one the resumed frame's callback sees.
    EXPECT_LE(resumed - kFrameSeconds, clock_at_resume - kSkipThreshold + 0.001)
        << "a frame within the threshold is shown";
    EXPECT_GT(r.video_frames[11].pts, resumed) << "and the video plays on from there";
    EXPECT_TRUE(r.errors.empty());
}

}  // namespace
}  // namespace ovidra::playback_tests
