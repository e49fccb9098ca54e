// Files without a sound track: the position moves with the pictures, a seek goes forward from it,
// pause holds it, and the file ends as completed, in 8-bit and 10-bit H.264 and 10-bit HEVC.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/tests/playback/playback_media.h"

namespace ovidra::playback_tests {
namespace {

// A display showing one picture every 40 ms, as a 25 fps screen does: it paces the decoder the
// way a real host's video output does.
RecordingHost::Options silent_display() {
    RecordingHost::Options options;
    options.video_frame_time = 40ms;
    return options;
}

// Polls the position until `reached` holds (30 s cap: the media itself is 6 s).
template <typename Predicate>
bool position_reaches(OvraPlayer* p, Predicate reached) {
    const auto started = std::chrono::steady_clock::now();
    while (!reached(ovra_get_current_time(p))) {
        if (std::chrono::steady_clock::now() - started > 30s) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TEST(VideoOnlyPlayback, PlaysSeeksFromThePositionPausesAndCompletes) {
    for (const char* name : {"silent_h264.mp4", "silent_h264_10bit.mp4", "silent_hevc_10bit.mp4"}) {
        SCOPED_TRACE(name);
        HostedPlayer p(testing::test_config(), silent_display());
        ASSERT_EQ(p.open(playback_media(name)), OVRA_OK);
        ASSERT_NEAR(ovra_get_duration(p.get()), 6.0, 0.1);
        p.play();

        // The clock runs with the pictures from the start.
        ASSERT_TRUE(position_reaches(p.get(), [](double t) { return t >= 0.8; }))
            << "position stuck at " << ovra_get_current_time(p.get());
        const double before = ovra_get_current_time(p.get());
        EXPECT_LT(before, 3.0) << "the position runs ahead of real time";

        // Forward 2 s from where it plays, not from the start.
        const double target = before + 2.0;
        const FfiSeekAdmissionReceiptV1 a = admit(p.get(), target);
        ASSERT_TRUE(p.host().wait_until(
            [&](const Recording& r) {
                for (const auto& t : r.seek_receipts)
                    if (t.operation_id == a.operation_id) return true;
                return false;
            },
            10s));
        EXPECT_EQ(p.host().snapshot().seek_receipts.back().terminal_kind, uint32_t{OVRA_SEEK_LANDED});
        ASSERT_TRUE(position_reaches(p.get(), [&](double t) { return t >= target + 0.4; }))
            << "position stuck at " << ovra_get_current_time(p.get()) << " after a seek to " << target;
        ASSERT_TRUE(p.host().wait_until(
            [&](const Recording& r) {
                return !r.video_frames.empty() &&
                       uint64_t(r.video_frames.back().seek_generation) == a.seek_generation &&
                       r.video_frames.back().pts >= target + 0.2;
            },
            10s))
            << "the pictures do not go on after the seek";

        // Paused, the position holds; played again, it moves on.
        ovra_pause(p.get());
        ASSERT_TRUE(p.host().wait_for_state(OVRA_STATE_PAUSED, 10s));
        const double held = ovra_get_current_time(p.get());
        std::this_thread::sleep_for(300ms);
        EXPECT_NEAR(ovra_get_current_time(p.get()), held, 0.001) << "the position moves while paused";
        p.play();
        ASSERT_TRUE(position_reaches(p.get(), [&](double t) { return t >= held + 0.3; }))
            << "position stuck at " << ovra_get_current_time(p.get()) << " after resuming";

        ASSERT_TRUE(p.host().wait_for_completion(30s));
        const Recording r = p.host().snapshot();
        EXPECT_TRUE(r.errors.empty()) << r.errors.front().message;
        EXPECT_GT(ovra_get_current_time(p.get()), 5.5) << "completed short of the end";
        EXPECT_GE(r.video_frames.back().pts, 5.0) << "the pictures stopped short of the end";
    }
}

}  // namespace
}  // namespace ovidra::playback_tests
