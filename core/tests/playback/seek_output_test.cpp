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

// A host whose video callback stalls for 1.2 s while the audio plays on in real time: the frames
// that fell too far behind meanwhile are dropped as late, and the video picks up again near the
// clock.
TEST(SeekOutput, AfterAStalledVideoThreadLateFramesAreDroppedAndTheClockRunsOn) {
    HostedPlayer p(testing::test_config(), host_at_speed(1.0));
    ASSERT_EQ(p.open(shared_media("h264_aac.mp4")), OVRA_OK);
    double clock_before = NAN, clock_after = NAN;
    p.host().call_on_video_frame(10, [&](OvraPlayer* player) {
        clock_before = ovra_get_current_time(player);
        std::this_thread::sleep_for(1200ms);
        clock_after = ovra_get_current_time(player);
    });
    p.play();
    ASSERT_TRUE(p.host().wait_for_video_frames(10, 10s));
    ASSERT_TRUE(p.host().wait_until([](const Recording& r) { return r.video_frames.back().pts > 3.0; }, 10s));

    const Recording r = p.host().snapshot();
    EXPECT_GE(clock_after - clock_before, 0.9) << "the audio clock ran on during the stall";
    const double stalled = r.video_frames[9].pts;
    const double resumed = r.video_frames[10].pts;
    // Frames later than the clock's skip threshold go; the first one within it is shown.
    EXPECT_GT(resumed - stalled, 0.2) << "the frames that came due during the stall were dropped";
    EXPECT_GE(resumed, clock_after - 0.5) << "video resumed near the clock";
    EXPECT_GT(r.video_frames.back().pts, resumed) << "and plays on from there";
    EXPECT_TRUE(r.errors.empty());
}

}  // namespace
}  // namespace ovidra::playback_tests
