// Presented timestamps on generated media with B-frames and late start times, through the
// exported functions: normalised onto the host's timeline, in output order, and anchored on a
// seek's target; and the output callbacks a host may call back from (seek, pause, stop) without
// the core waiting for itself.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "core/tests/playback/playback_media.h"

namespace ovidra::playback_tests {
namespace {

constexpr double kTimestampFrame = 0.04;  // 25 fps

bool landed_at(const Recording& r, int64_t target_us) {
    for (const FfiSeekLandingTerminalReceiptV1& t : r.seek_receipts)
        if (t.target_us == target_us && t.terminal_kind == OVRA_SEEK_LANDED) return true;
    return false;
}

template <typename Frame>
std::optional<Frame> first_frame_of_generation(const std::vector<Frame>& frames, uint64_t generation) {
    for (const Frame& f : frames)
        if (static_cast<uint64_t>(f.seek_generation) == generation) return f;
    return std::nullopt;
}

TEST(TimestampNormalisation, AStartOffsetAboveOneSecondIsTakenOffAndTheBFramesComeOutInOrder) {
    HostedPlayer p(testing::test_config(), host_never_blocking());
    ASSERT_EQ(p.open(playback_media("bframes_start_10s.ts")), OVRA_OK);

    const int32_t video = 0;  // the generator's first stream
    struct Case {
        double pts;
        double normalised;
    };
    for (const Case& c : {Case{12.0, 2.0}, Case{10.0, 0.0}, Case{5.0, 0.0}, Case{4.0, 4.0}, Case{9.98, 0.0}}) {
        EXPECT_DOUBLE_EQ(ovra_normalize_stream_pts_for_index(p.get(), video, c.pts), c.normalised) << c.pts;
        EXPECT_DOUBLE_EQ(ovra_normalize_stream_pts(p.get(), c.pts), c.normalised) << c.pts;
    }
    EXPECT_EQ(ovra_normalize_stream_pts(nullptr, 12.0), 12.0);

    p.play();
    ASSERT_TRUE(p.host().wait_for_video_frames(30, 10s));
    const Recording r = p.host().snapshot();
    EXPECT_NEAR(r.video_frames.front().pts, 0.0, 0.001) << "the first picture is at the start of the timeline";
    for (std::size_t i = 1; i < 30; ++i)
        EXPECT_NEAR(r.video_frames[i].pts - r.video_frames[i - 1].pts, kTimestampFrame, 0.001) << "frame " << i;
    ASSERT_FALSE(r.audio_frames.empty());
    EXPECT_GE(r.audio_frames.front().pts, 0.0);
    EXPECT_LT(r.audio_frames.front().pts, 0.05);

    // A seek's target is on the normalised timeline: the first picture after it is there too (an
    // MPEG-TS timestamp seek may land on the next keyframe, one a second).
    const FfiSeekAdmissionReceiptV1 a = admit(p.get(), 2.0);
    ASSERT_TRUE(p.host().wait_until(
        [&](const Recording& rec) {
            return first_frame_of_generation(rec.video_frames, a.seek_generation).has_value();
        },
        10s));
    const auto first = first_frame_of_generation(p.host().snapshot().video_frames, a.seek_generation);
    EXPECT_GE(first->pts, 2.0 - 0.001);
    EXPECT_LE(first->pts, 2.0 + 1.0 + kTimestampFrame + 0.001);
    EXPECT_TRUE(landed_at(p.host().snapshot(), a.target_us));
}

TEST(TimestampNormalisation, AStartOffsetOfOneSecondOrLessIsKept) {
    HostedPlayer p(testing::test_config(), host_never_blocking());
    ASSERT_EQ(p.open(playback_media("bframes_start_0.8s.ts")), OVRA_OK);
    EXPECT_DOUBLE_EQ(ovra_normalize_stream_pts_for_index(p.get(), 0, 1.0), 1.0);
    p.play();
    ASSERT_TRUE(p.host().wait_for_video_frames(10, 10s));
    const Recording r = p.host().snapshot();
    EXPECT_NEAR(r.video_frames.front().pts, 0.8, 0.001);
    for (std::size_t i = 1; i < 10; ++i) EXPECT_GT(r.video_frames[i].pts, r.video_frames[i - 1].pts) << "frame " << i;
}

// The core delivers a frame with no lock held, so a host that seeks, pauses or stops from inside
// the callback neither deadlocks nor loses the request.
TEST(OutputCallbacks, SeekPauseAndStopFromInsideAFrameCallbackRunWithoutDeadlock) {
    HostedPlayer p(testing::test_config(), host_never_blocking());
    ASSERT_EQ(p.open(shared_media("h264_aac.mp4")), OVRA_OK);
    int32_t seek_rc = -100;
    int32_t admit_rc = -100;
    FfiSeekAdmissionReceiptV1 receipt{};
    receipt.operation_id = 99;
    p.host().call_on_video_frame(5, [&](OvraPlayer* player) {
        seek_rc = ovra_seek(player, 6.0);
        const FfiSeekAdmissionRequestV1 rq{sizeof(FfiSeekAdmissionRequestV1), 1, 1, 1'000'000, 0};
        admit_rc = ovra_admit_seek_v1(player, &rq, &receipt);
        ovra_pause(player);
    });
    p.play();
    ASSERT_TRUE(p.host().wait_for_state(OVRA_STATE_PAUSED, 10s));
    ASSERT_TRUE(p.host().wait_until([](const Recording& r) { return landed_at(r, 6'000'000); }, 10s))
        << "the seek asked for from the callback ran once the callback had ended";
    EXPECT_EQ(seek_rc, OVRA_OK);
    EXPECT_EQ(admit_rc, OVRA_ERR_INVALID) << "a receipt cannot be promised from inside the callback";
    EXPECT_EQ(receipt.operation_id, 0u) << "the refused admission's receipt is zeroed";
    EXPECT_NEAR(ovra_get_current_time(p.get()), 6.0, 1e-6);

    const std::size_t shown = p.host().snapshot().video_frames.size();
    p.host().call_on_video_frame(shown + 3, [](OvraPlayer* player) { ovra_stop(player); });
    p.play();
    ASSERT_TRUE(p.host().wait_for_state(OVRA_STATE_STOPPED, 10s));
    EXPECT_EQ(ovra_get_state(p.get()), uint32_t{OVRA_STATE_STOPPED});
}

}  // namespace
}  // namespace ovidra::playback_tests
