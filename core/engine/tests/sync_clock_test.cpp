// The A/V clock: the video delay verdicts and who owns the audio clock.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/engine/sync_clock.h"
#include "core/include/ovidra_core.h"

namespace {

class SyncClockTest : public ::testing::Test {
  protected:
    void SetUp() override { ovra_sync_init(&clock); }
    void TearDown() override { ovra::engine::sync_destroy(&clock); }
    OvraSyncClock clock;
};

TEST_F(SyncClockTest, VideoDelayByLeadOrLag) {
    const double frame = 0.033333;
    const struct {
        double diff;
        double rate;
        double expected;
    } cases[] = {
        {0.0, 1.0, frame},           // in sync
        {0.04, 1.0, frame},          // +S is not "ahead"
        {-0.04, 1.0, frame * 0.92},  // -S is behind: ratio 1 - 0.04 / 0.5
        {0.2, 1.0, 0.2},             // ahead: wait the lead
        {2.0, 1.0, 1.0},             // clamped
        {-0.6, 1.0, 0.0},            // too late: drop
        {-0.3, 1.0, frame * 0.4},
        {-0.49, 1.0, frame * 0.1},  // ratio 0.02 raised to 0.1
        {0.07, 2.0, frame},         // 0.035 s of wall-clock lead at double speed
    };
    for (const auto& c : cases) {
        ovra::engine::sync_set_rate(&clock, c.rate);
        ovra_sync_update_audio_clock(&clock, 0.0);
        EXPECT_NEAR(ovra_sync_compute_video_delay(&clock, nullptr, c.diff), c.expected, 1e-6)
            << "diff " << c.diff << " rate " << c.rate;
    }
}

TEST_F(SyncClockTest, PolicyThresholdsReplaceTheDefaults) {
    SyncPolicy policy{};
    policy.d368 = 0.08;  // sync
    policy.d376 = 0.3;   // ahead
    policy.d384 = 0.8;   // skip
    ovra_sync_update_audio_clock(&clock, 5.0);
    EXPECT_NEAR(ovra_sync_compute_video_delay(&clock, &policy, 5.2), 0.033333, 1e-6);  // not ahead yet
    EXPECT_NEAR(ovra_sync_compute_video_delay(&clock, &policy, 4.3), 0.033333 * (1 - 0.7 / 0.8), 1e-6);
}

TEST_F(SyncClockTest, FrameDurationOnlyInsideTheOpenRange) {
    for (double ignored : {1.0, 0.0005, 0.001, -1.0}) {
        ovra_sync_set_frame_duration(&clock, ignored);
        EXPECT_EQ(clock.frame_duration_us.load(), 33333) << ignored;
    }
    ovra_sync_set_frame_duration(&clock, 0.5);
    EXPECT_EQ(clock.frame_duration_us.load(), 500000);
}

TEST_F(SyncClockTest, HostClockTakesOverUntilAResetWithoutAudioOutput) {
    EXPECT_EQ(ovra_sync_update_audio_clock_from_decode(&clock, 1.0), 1);
    ovra_sync_push_external_audio_clock(&clock, 2.0);
    EXPECT_EQ(ovra_sync_update_audio_clock_from_decode(&clock, 3.0), 0);
    EXPECT_EQ(ovra_sync_get_audio_clock(&clock), 2.0);

    ovra_sync_set_audio_output_active(&clock, 1);
    ovra_sync_reset(&clock);
    EXPECT_EQ(ovra_sync_get_audio_clock(&clock), 0.0);
    EXPECT_EQ(ovra_sync_update_audio_clock_from_decode(&clock, 3.0), 0);

    ovra_sync_set_audio_output_active(&clock, 0);
    ovra_sync_reset(&clock);
    EXPECT_EQ(ovra_sync_update_audio_clock_from_decode(&clock, 3.0), 1);
    EXPECT_EQ(ovra_sync_get_audio_clock(&clock), 3.0);
}

TEST_F(SyncClockTest, AudioClockTruncatesTowardZero) {
    ovra_sync_update_audio_clock(&clock, 1.0000019);
    EXPECT_EQ(clock.audio_clock_us.load(), 1000001);
    ovra_sync_update_audio_clock(&clock, -1.0000019);
    EXPECT_EQ(clock.audio_clock_us.load(), -1000001);
}

// Without audio the clock is the system clock. Only holds are compared exactly: how far a running
// clock gets in a sleep depends on the machine's load.
TEST_F(SyncClockTest, WithoutAudioTheSystemClockRunsFromTheFirstPictureWhilePlaying) {
    using namespace std::chrono_literals;
    using ovra::engine::sync_follow_state;
    auto held_for_a_while = [&] {
        const double before = ovra_sync_get_audio_clock(&clock);
        std::this_thread::sleep_for(30ms);
        return ovra_sync_get_audio_clock(&clock) == before;
    };
    ovra::engine::sync_choose_system_master(&clock, true);
    sync_follow_state(&clock, OVRA_STATE_PLAYING);
    EXPECT_TRUE(held_for_a_while()) << "runs before any picture";
    EXPECT_GT(ovra_sync_compute_video_delay(&clock, nullptr, 0.0), 0.0);
    EXPECT_FALSE(held_for_a_while()) << "the first picture did not start it";

    sync_follow_state(&clock, OVRA_STATE_PAUSED);
    const double paused = ovra_sync_get_audio_clock(&clock);
    EXPECT_TRUE(held_for_a_while()) << "runs while paused";
    EXPECT_GT(ovra_sync_compute_video_delay(&clock, nullptr, paused), 0.0);
    EXPECT_TRUE(held_for_a_while()) << "a picture shown while paused started it";
    sync_follow_state(&clock, OVRA_STATE_PLAYING);
    EXPECT_FALSE(held_for_a_while()) << "resuming did not run it on";
    EXPECT_GT(ovra_sync_get_audio_clock(&clock), paused);

    // A seek: held at the target until its first picture, which never takes it back before it.
    ovra_sync_reset(&clock);
    ovra_sync_update_audio_clock(&clock, 10.0);
    EXPECT_TRUE(held_for_a_while());
    EXPECT_EQ(ovra_sync_get_audio_clock(&clock), 10.0);
    ovra_sync_compute_video_delay(&clock, nullptr, 9.96);
    EXPECT_FALSE(held_for_a_while());
    EXPECT_GE(ovra_sync_get_audio_clock(&clock), 10.0);

    // A picture far behind (the video stalled) starts it again from there.
    ovra_sync_compute_video_delay(&clock, nullptr, 3.0);
    EXPECT_LT(ovra_sync_get_audio_clock(&clock), 5.0);

    // At the end it runs on to the end of the last picture, and no further.
    ovra::engine::sync_run_until(&clock, ovra_sync_get_audio_clock(&clock) + 0.02);
    sync_follow_state(&clock, OVRA_STATE_COMPLETED);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(held_for_a_while()) << "runs past the last picture";

    // Buffering holds; a host clock, once it reports, owns the clock.
    ovra_sync_reset(&clock);
    sync_follow_state(&clock, OVRA_STATE_PLAYING);
    ovra_sync_compute_video_delay(&clock, nullptr, 1.0);
    sync_follow_state(&clock, OVRA_STATE_BUFFERING);
    EXPECT_TRUE(held_for_a_while()) << "runs while buffering";
    sync_follow_state(&clock, OVRA_STATE_PLAYING);
    ovra_sync_push_external_audio_clock(&clock, 7.0);
    EXPECT_TRUE(held_for_a_while());
    EXPECT_EQ(ovra_sync_get_audio_clock(&clock), 7.0);
}

TEST_F(SyncClockTest, SoundThatStartsLaterTakesTheClockFromTheSystemMaster) {
    ovra::engine::sync_choose_system_master(&clock, true);
    ovra::engine::sync_follow_state(&clock, OVRA_STATE_PLAYING);
    ovra_sync_compute_video_delay(&clock, nullptr, 1.0);
    EXPECT_EQ(ovra_sync_update_audio_clock_from_decode(&clock, 4.0), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ovra_sync_get_audio_clock(&clock), 4.0) << "the system clock still runs";
}

TEST_F(SyncClockTest, WithAudioPicturesAndStatesLeaveTheClockAlone) {
    ovra::engine::sync_follow_state(&clock, OVRA_STATE_PLAYING);
    ovra_sync_update_audio_clock(&clock, 2.0);
    ovra_sync_compute_video_delay(&clock, nullptr, 2.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ovra_sync_get_audio_clock(&clock), 2.0);
}

}  // namespace
