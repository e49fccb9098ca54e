// The video output catch-up owner on a player with nothing open: its drop budget, the output
// gate's per-frame decision at the floor, and the owner's query and retirement by revision.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "core/engine/player.h"
#include "core/engine/state_dispatch.h"
#include "core/engine/video_output_catchup.h"

namespace {

using namespace ovra::engine;
using Lock = std::unique_lock<RankedMutex>;

// Exercises the owner that drops late video frames after a seek until one reaches the target time.
// Armed sets up a playing player and writes an armed owner into it; drop then passes frames
// through the gate's decision, and owner reads back the result. The owner leaves the armed state
// when a frame reaches the floor, when the drop budget is used up, when the epoch, binding or
// playing state no longer fits, or when it is retired by revision. After that it drops nothing.
TEST(CatchupFloor, MaximumDropsFollowTheWarmupAndTheFrameRate) {
    struct Case {
        double warmup;
        double rate;
        // The frames in the warmup, rounded up, plus 2, held between 4 and 240. For 0.8 s at 25
        // fps that is 20 + 2 = 22; 0.01 s at 30 fps gives 1 + 2 = 3, raised to 4; 2 s at 120 fps
        // gives 242, cut to 240.
        uint32_t drops;
    };
    const Case cases[] = {
        {2.0, 24.0, 50},  {2.0, 120.0, 240}, {0.01, 30.0, 4}, {0.01, 0.0, 4},  // 30 fps when unknown
        {9.9, 24.0, 240},                                                      // n = 237.6 rounds up to 238
        {0.8, 25.0, 22},
    };
    for (const Case& c : cases) EXPECT_EQ(catchup_max_drops(c.warmup, c.rate), c.drops) << c.warmup << " " << c.rate;
}

// A playing player whose last landed seek is generation 2 (epoch 3), with video and audio decoding.
struct Armed {
    OvraPlayer* p = ovra_create(nullptr);
    OvraVideoTsBinding binding{};
    explicit Armed(uint32_t max_drops = 3) {
        set_state_internal(p, OVRA_STATE_PLAYING, false, nullptr);
        p->seek_epoch = 3;
        p->current_seek_generation = 2;
        p->video_stream = 0;
        p->video_working = 1;
        p->demuxer.open.audio_stream = 1;
        p->audio_open = 1;
        p->seek_recovery.output_pts_us = 1'000'000;
        p->seek_recovery.output_generation = 2;
        // Captured after the epoch, generation and streams are set, so that it describes the state
        // the gate will compare frames with. The owner and the frames passed to drop share this
        // copy until a case changes it.
        binding = ovra_video_ts_authority_capture_binding(p);
        Lock lock(p->lifecycle_lock);
        VideoOutputCatchup& c = p->seek.catchup;
        c.revision = 7;
        // State 1 is armed, the only state in which frames are dropped.
        c.state = 1;
        c.epoch = 3;
        c.binding = binding;
        c.origin_us = 1'000'000;
        c.requested_us = c.target_us = 5'000'000;
        c.max_drops = max_drops;
    }
    ~Armed() { ovra_destroy(p); }
    // The called function expects lifecycle_lock to be held by its caller. The epoch is that of
    // the frame and defaults to the one the owner was armed with.
    bool drop(double final_time, uint64_t epoch = 3) {
        Lock lock(p->lifecycle_lock);
        return ovra_should_drop_remote_hdr_mp4_video_output_catchup_frame_locked(p, epoch, &binding, final_time);
    }
    // The result is 1 while armed, 2 once completed, 3 once ended early or retired, 4 for another
    // revision and 0 for revision 0.
    OvraVideoOutputCatchupSnapshot owner(int32_t* result, uint64_t revision = 7) {
        OvraVideoOutputCatchupSnapshot s{};
        *result = ovra_core_internal_get_video_output_catchup_owner(p, revision, 2, &s);
        return s;
    }
};

TEST(CatchupFloor, AFrameMoreThanOneMillisecondBelowTheFloorIsDropped) {
    // A budget of 50 keeps the drop limit out of this case, so only the floor can end the owner.
    Armed a(50);
    EXPECT_TRUE(a.drop(5.0 - 0.0011));
    EXPECT_FALSE(a.drop(NAN)) << "a frame without a time passes and leaves the owner armed";
    int32_t result = 0;
    OvraVideoOutputCatchupSnapshot s = a.owner(&result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(s.frames_dropped, 1u);
    EXPECT_DOUBLE_EQ(s.applied_floor_seconds, 5.0);
    EXPECT_FALSE(a.drop(5.0 - 0.001)) << "exactly 1 ms below reaches the floor";
    s = a.owner(&result);
    EXPECT_EQ(result, 2) << "completed";
    EXPECT_EQ(s.reason, 1u);
    EXPECT_FALSE(a.drop(4.0)) << "nothing is dropped once the owner left the armed state";
}

TEST(CatchupFloor, TheDropThatReachesTheMaximumEndsTheOwner) {
    Armed a(3);
    EXPECT_TRUE(a.drop(4.0));
    EXPECT_TRUE(a.drop(4.04));
    EXPECT_TRUE(a.drop(4.08)) << "the third drop is made, and ends the owner";
    int32_t result = 0;
    const OvraVideoOutputCatchupSnapshot s = a.owner(&result);
    EXPECT_EQ(result, 3);
    EXPECT_EQ(s.reason, 2u);
    EXPECT_EQ(s.frames_dropped, 3u);
    EXPECT_FALSE(a.drop(4.12));
}

TEST(CatchupFloor, AFrameOfAnotherEpochOrBindingEndsTheOwnerAndIsDelivered) {
    {
        Armed a;
        a.p->seek_epoch = 4;  // a seek landed meanwhile
        // Player and frame agree on epoch 4, and only the owner still holds 3, so the frame is
        // current and must be delivered.
        EXPECT_FALSE(a.drop(4.0, 4));
        int32_t result = 0;
        EXPECT_EQ(a.owner(&result).reason, 4u);
    }
    {
        Armed a;
        // Changes the frame's binding alone; the owner keeps the serial it was armed with.
        a.binding.video_queue_serial += 1;
        EXPECT_FALSE(a.drop(4.0));
        int32_t result = 0;
        a.owner(&result);
        // Declared after the player guard, so it is released before the guard's destructor
        // destroys the player and the lock with it.
        Lock lock(a.p->lifecycle_lock);
        EXPECT_EQ(a.p->seek.catchup.reason, 3u);
    }
    {
        Armed a;
        // Writes the state field alone, so it is the gate's own check that ends the owner.
        a.p->state = OVRA_STATE_PAUSED;
        EXPECT_FALSE(a.drop(4.0)) << "the machinery is no longer playing";
        Lock lock(a.p->lifecycle_lock);
        EXPECT_EQ(a.p->seek.catchup.reason, 5u);
    }
}

TEST(CatchupFloor, TheOwnerIsQueriedAndRetiredByItsRevision) {
    Armed a;
    OvraVideoOutputCatchupSnapshot s{};
    EXPECT_EQ(ovra_core_internal_get_video_output_catchup_owner(a.p, 0, 2, &s), 0);
    EXPECT_EQ(ovra_core_internal_retire_video_output_catchup_owner(a.p, 0, 2), 0);
    int32_t result = 0;
    s = a.owner(&result, 6);
    EXPECT_EQ(result, 4) << "another revision";
    EXPECT_EQ(s.owner_revision, 7u) << "the snapshot still describes the current owner";
    EXPECT_EQ(s.seek_generation, 2u);
    // A wrong revision gets 3 and leaves the owner armed, which the next call shows: the right
    // revision retires it with 1, and a repeat gets 2.
    EXPECT_EQ(ovra_core_internal_retire_video_output_catchup_owner(a.p, 6, 2), 3);
    EXPECT_EQ(ovra_core_internal_retire_video_output_catchup_owner(a.p, 7, 2), 1);
    EXPECT_EQ(ovra_core_internal_retire_video_output_catchup_owner(a.p, 7, 2), 2);
    s = a.owner(&result);
    EXPECT_EQ(result, 3);
    // Result 3 is also what a used-up drop budget gives; the reason, 6 here and 2 there, tells
    // them apart.
    EXPECT_EQ(s.reason, 6u);
}

}  // namespace
