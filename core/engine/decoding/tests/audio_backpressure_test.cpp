#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "core/engine/decoding/audio_backpressure.h"
#include "core/engine/decoding/tests/recording_lane_host.h"

namespace ovra::decoding {
namespace {

TEST(LeadLimits, FollowTheProfileAndTheOwner) {
    LeadInputs file;
    file.profile = 1;
    file.ahead_threshold = 0.15;
    LeadInputs transport;
    transport.profile = 3;
    transport.transport = true;
    transport.skip_threshold = 0.5;
    const struct {
        const char* name;
        LeadInputs in;
        uint32_t owner;
        double enter;
        double exit;
        int wait_ms;
    } cases[] = {
        {"file, startup owner", file, kOwnerStartupVideo, 0.4, 0.26, 50},
        {"file, steady owner", file, kOwnerSteadyVisible, 0.5, 0.28, 50},
        {"transport stream", transport, kOwnerSteadyVisible, 2.0, 1.0, 100},
    };
    for (const auto& c : cases) {
        LeadLimits limits = resolve_lead_limits(c.in, c.owner);
        EXPECT_NEAR(limits.enter, c.enter, 1e-9) << c.name;
        EXPECT_NEAR(limits.exit, c.exit, 1e-9) << c.name;
        EXPECT_EQ(backpressure_wait_milliseconds(c.in, c.owner), c.wait_ms) << c.name;
    }
}

TEST(LeadLimits, AnAudioOnlyDiscReservesByItsOutputFormat) {
    const struct {
        const char* name;
        AudioFormatFacts output;
        AudioFormatFacts media;
        double enter;
        double exit;
    } cases[] = {
        {"stereo 44.1 kHz", {2, 44100}, {}, 2.2290, 1.3374},
        {"5.1 at 48 kHz from the media information", {}, {6, 48000}, 3.0, 2.4},
        {"an unknown channel count counts as stereo", {0, 44100}, {0, 44100}, 2.2290, 1.3374},
        {"an unknown rate counts as 48 kHz", {2, 0}, {2, 0}, 2.048, 1.2288},
    };
    for (const auto& c : cases) {
        const LeadLimits limits = audio_only_disc_lead_limits(resolve_audio_format(c.output, c.media));
        EXPECT_NEAR(limits.enter, c.enter, 1e-3) << c.name;
        EXPECT_NEAR(limits.exit, c.exit, 1e-3) << c.name;
    }
    EXPECT_NEAR(multichannel_reservoir_floor_seconds({6, 48000}), 262144.0 / 576000.0 * 0.85, 1e-9);
    EXPECT_NEAR(multichannel_reservoir_floor_seconds({8, 96000}), 0.3264, 1e-9);
    EXPECT_NEAR(multichannel_reservoir_floor_seconds({3, 44100}), 0.42, 1e-9) << "capped";
    EXPECT_TRUE(std::isnan(multichannel_reservoir_floor_seconds({2, 48000}))) << "stereo keeps no reservoir";
    LeadInputs file;
    file.profile = 1;
    file.reservoir_floor = multichannel_reservoir_floor_seconds({6, 48000});
    const LeadLimits reservoir = resolve_lead_limits(file, kOwnerStartupVideo);
    EXPECT_NEAR(reservoir.enter, 0.4, 1e-9) << "the floor lies below the limit";
    file.reservoir_floor = 0.42;
    EXPECT_NEAR(resolve_lead_limits(file, kOwnerStartupVideo).enter, 0.42, 1e-9);
    EXPECT_NEAR(resolve_lead_limits(file, kOwnerStartupVideo).exit, 0.39, 1e-9);
    EXPECT_EQ(backpressure_wait_milliseconds(file, kOwnerStartupVideo), 8);
}

TEST(BackpressureOwner, CommitFollowsTheTransitionRules) {
    AudioBackpressure bp;
    uint64_t inc = 0;
    EXPECT_EQ(bp.commit(false, 0, 0, kOwnerSteadyVisible, 2, 3, &inc), 1);
    EXPECT_EQ(inc, 2u);
    EXPECT_EQ(bp.commit(false, 0, 0, kOwnerStartupVideo, 2, 3, &inc), 0) << "steady owner of the same generation";
    EXPECT_EQ(bp.commit(false, 0, 0, kOwnerSteadyVisible, 1, 3, &inc), 0) << "identity of an older generation";
    EXPECT_EQ(bp.commit(true, kOwnerStartupVideo, 2, kOwnerUnarmed, 2, 3, &inc), 0) << "compare miss";
    EXPECT_EQ(bp.commit(true, kOwnerSteadyVisible, 2, kOwnerUnarmed, 2, 3, &inc), 1);
    EXPECT_EQ(inc, 4u);
    EXPECT_EQ(bp.commit(false, 0, 0, kOwnerUnarmed, -1, 3, &inc), 0);
    EXPECT_EQ(bp.commit(false, 0, 0, 4, 2, 3, &inc), 0);

    std::lock_guard<std::mutex> lock(bp.owner_lock());
    EXPECT_EQ(bp.publish_owned(kOwnerUnarmed, 2, false), 4u) << "unchanged owner keeps its incarnation";
    EXPECT_EQ(bp.publish_owned(kOwnerUnarmed, 2, true), 6u);
}

TEST(BackpressureWait, HoldsAudioUntilTheFrontierCatchesUp) {
    AudioBackpressure bp;
    ASSERT_EQ(bp.commit(false, 0, 0, kOwnerSteadyVisible, 2, 3, nullptr), 1);

    // Transport-stream policy: enter 2.0 s, exit 1.0 s.
    class PolicyHost final : public testing::RecordingLaneHost {
      public:
        SyncPolicy sync_policy() override {
            SyncPolicy p{};
            p.profile = 3;
            p.transport = 1;
            return p;
        }
    } ts;
    ts.video_active = true;
    ts.epoch.store(3);
    ts.frontier.store(0.0);

    EXPECT_TRUE(bp.wait(ts, 0.9)) << "within the enter limit";
    std::atomic<bool> moved{false};
    std::thread viewer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        moved.store(true);
        ts.frontier.store(1.6);  // lead 0.9, at or below the exit limit
        bp.wake();
    });
    EXPECT_TRUE(bp.wait(ts, 2.5));
    EXPECT_TRUE(moved.load());
    viewer.join();

    ts.frontier.store(0.0);
    ASSERT_EQ(bp.commit(false, 0, 0, kOwnerUnarmed, 2, 3, nullptr), 1);
    EXPECT_TRUE(bp.wait(ts, 10.0)) << "an unarmed owner never holds audio";
    ts.state_word = OVRA_STATE_COMPLETED;
    ASSERT_EQ(bp.commit(false, 0, 0, kOwnerSteadyVisible, 2, 3, nullptr), 1);
    EXPECT_FALSE(bp.wait(ts, 10.0)) << "a completed player drops audio";
}

// While the System-A lane paces audio, its frontier is the one audio waits for, also before it
// has one: the visible frontier, which would let audio go on here, is not asked.
TEST(BackpressureWait, WhileTheSystemALanePacesAudioOnlyItsFrontierCounts) {
    AudioBackpressure bp;
    ASSERT_EQ(bp.commit(false, 0, 0, kOwnerSteadyVisible, 2, 3, nullptr), 1);
    class SystemAHost final : public testing::RecordingLaneHost {
      public:
        double system_a_frontier(int64_t, bool* paces) override {
            *paces = paces_.load();
            return system_a.load();
        }
        std::atomic<bool> paces_{true};
        std::atomic<double> system_a{NAN};
    } host;
    host.policy.profile = 3;
    host.policy.transport = 1;
    host.video_active = true;
    host.epoch.store(3);
    host.frontier.store(9.5);  // the visible frontier: lead 0.5, within the 2 s enter limit

    std::atomic<bool> moved{false};
    std::thread lane([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        moved.store(true);
        host.system_a.store(9.0);  // lead 1.0, within the limit
        bp.wake();
    });
    EXPECT_TRUE(bp.wait(host, 10.0));
    EXPECT_TRUE(moved.load()) << "audio went on before the System-A lane had a frontier";
    lane.join();

    host.system_a.store(0.0);  // 10 s of lead behind the System-A frontier
    moved.store(false);
    std::thread unbind([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        moved.store(true);
        host.paces_.store(false);  // the lane no longer paces: the visible frontier counts again
        bp.wake();
    });
    EXPECT_TRUE(bp.wait(host, 10.0));
    EXPECT_TRUE(moved.load()) << "audio went on while the System-A frontier held it";
    unbind.join();
}

// While the host keeps the video in the background nothing is shown to wait for: audio goes on,
// also when the suspension begins during a wait.
TEST(BackpressureWait, AudioGoesOnWhileTheVideoIsSuspended) {
    AudioBackpressure bp;
    ASSERT_EQ(bp.commit(false, 0, 0, kOwnerSteadyVisible, 2, 3, nullptr), 1);
    testing::RecordingLaneHost host;
    host.policy.profile = 3;
    host.policy.transport = 1;
    host.video_active = true;
    host.epoch.store(3);
    host.frontier.store(0.0);  // 10 s of lead: far past the 2 s enter limit
    // Only a failure waits here: the stop makes a wait that would never end return.
    std::atomic<bool> done{false};
    std::thread stop([&] {
        for (int i = 0; i < 2000 && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        host.abort.store(true);
        bp.wake();
    });
    host.suspended.store(true);
    EXPECT_TRUE(bp.wait(host, 10.0)) << "suspended before the wait";
    host.suspended.store(false);
    std::thread suspend([&] {
        host.suspended.store(true);
        bp.wake();
    });
    EXPECT_TRUE(bp.wait(host, 10.0)) << "suspended during the wait";
    suspend.join();
    done.store(true);
    stop.join();
}

// A host that reports its audible clock and, optionally, a remote HDR MP4 warm-up.
class ClockHost final : public testing::RecordingLaneHost {
  public:
    int64_t audio_clock_report_age_us() const override { return report_age_us.load(); }
    AudioFormatFacts media_audio_format() override { return {2, 44100}; }
    RemoteHdrMp4WarmupPolicy remote_hdr_mp4_warmup() override { return warmup; }
    std::atomic<int64_t> report_age_us{0};
    RemoteHdrMp4WarmupPolicy warmup{};
};

// After a while runs `release` and wakes the wait; `released` tells whether it ran.
std::thread release_later(AudioBackpressure& bp, std::atomic<bool>& released, std::function<void()> release) {
    return std::thread([&bp, &released, release] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        released.store(true);
        release();
        bp.wake();
    });
}

// An audio-only disc has no picture: its audio waits while it leads the host's audible clock by
// more than the enter limit (2.23 s for stereo 44.1 kHz), once the host plays it audibly.
TEST(BackpressureWait, AnAudioOnlyDiscWaitsForTheAudibleClock) {
    AudioBackpressure bp;
    ClockHost host;
    host.policy.profile = 8;
    host.policy.sacd = 1;
    host.video_active = false;
    ovra_sync_push_external_audio_clock(host.clock(), 1.0);

    EXPECT_TRUE(bp.wait(host, 4.0)) << "the host plays nothing audibly yet";
    host.audible.store(true);
    host.report_age_us.store(900'000);
    EXPECT_TRUE(bp.wait(host, 4.0)) << "a clock report 900 ms old";
    host.report_age_us.store(10'000);
    EXPECT_TRUE(bp.wait(host, 3.2, {2, 44100})) << "lead 2.2 s within the enter limit";

    std::atomic<bool> moved{false};
    std::thread clock = release_later(bp, moved, [&] { ovra_sync_push_external_audio_clock(host.clock(), 2.7); });
    EXPECT_TRUE(bp.wait(host, 4.0, {2, 44100}));  // lead 3 s, released at 1.3 s (exit 1.34)
    EXPECT_TRUE(moved.load()) << "held until the audible clock moved";
    clock.join();
    host.state_word = OVRA_STATE_COMPLETED;
    ovra_sync_push_external_audio_clock(host.clock(), 0.5);
    EXPECT_FALSE(bp.wait(host, 4.0)) << "a completed player drops audio";
}

// A local or remote file goes on unpaced, except while a remote HDR MP4 warms up: then its lead is
// capped (the first cap for the start-up owner).
TEST(BackpressureWait, AFileWarmingUpAsRemoteHdrMp4IsHeldByTheCappedLead) {
    AudioBackpressure bp;
    ASSERT_EQ(bp.commit(false, 0, 0, kOwnerStartupVideo, 2, 3, nullptr), 1);
    ClockHost host;
    host.policy.profile = 1;
    host.video_active = true;
    host.epoch.store(3);
    host.frontier.store(0.0);
    EXPECT_TRUE(bp.wait(host, 5.0)) << "no warm-up: a file is not paced";

    host.warmup.enabled = 1;
    host.warmup.first_audio_lead_cap_seconds = 0.3;  // enter 0.3, exit 0.195
    host.warmup.audio_lead_cap_seconds = 0.8;
    std::atomic<bool> moved{false};
    std::thread viewer = release_later(bp, moved, [&] { host.frontier.store(0.2); });
    EXPECT_TRUE(bp.wait(host, 0.35));  // lead 0.35 over the cap of 0.3
    EXPECT_TRUE(moved.load()) << "held until the picture caught up";
    viewer.join();
}

}  // namespace
}  // namespace ovra::decoding
