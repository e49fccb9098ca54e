#include <gtest/gtest.h>

#include <chrono>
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

}  // namespace
}  // namespace ovra::decoding
