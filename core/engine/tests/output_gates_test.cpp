// The gates between the decode lanes and the seek machinery, on a player with nothing open:
// output-callback tokens, the typed video transition, catch-up validity, the seek recovery
// continuity notes and the audio timestamp fault.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "core/engine/player.h"
#include "core/engine/presentation_lease.h"
#include "core/engine/seek_continuity.h"
#include "core/engine/state_dispatch.h"
#include "core/engine/transport_audio_debt.h"
#include "core/engine/video_content_notes.h"
#include "core/engine/video_output_catchup.h"
#include "core/engine/video_transition.h"

namespace {

using namespace ovra::engine;
using Lock = std::unique_lock<RankedMutex>;

// A player whose last landed seek is generation 2 (epoch 3), playing.
struct Playing {
    // The tests below depend on these numbers: epoch 3 and generation 2 are current, so epoch 2 or
    // generation 1 stands for something a seek has replaced. The binding is published last, once
    // state, epoch and generation are in place.
    OvraPlayer* p = ovra_create(nullptr);
    Playing() {
        set_state_internal(p, OVRA_STATE_PLAYING, false, nullptr);
        p->seek_epoch = 3;
        p->current_seek_generation = 2;
        ovra_video_ts_authority_publish_binding(p);
    }
    ~Playing() { ovra_destroy(p); }
};

// The audio timestamp fault gives one frame of its epoch its time: 0 kept, -0.25 s rejected.
TEST(AudioPtsFault, AppliesOnceToTheArmedEpoch) {
    Playing player;
    OvraPlayer* p = player.p;
    // The values 9 are markers that no fault produces. A refused apply must leave them as they
    // are, which the check of `reject` after the unarmed call shows.
    uint8_t reject = 9;
    double pts = 9.0;
    EXPECT_EQ(ovra_test_arm_audio_pts_fault(nullptr, 1, 3, 1), 0);
    EXPECT_EQ(ovra_test_arm_audio_pts_fault(p, 0, 3, 1), 0) << "token 0";
    EXPECT_EQ(ovra_test_arm_audio_pts_fault(p, 1, 0, 1), 0) << "epoch 0";
    EXPECT_EQ(ovra_test_arm_audio_pts_fault(p, 1, 3, 3), 0) << "mode 3";
    EXPECT_EQ(ovra_test_apply_audio_pts_fault(p, 3, &reject, &pts), 0) << "nothing armed";
    EXPECT_EQ(reject, 9);

    const struct {
        int32_t mode;
        uint8_t reject;
        double pts;
    } cases[] = {{1, 0, 0.0}, {2, 1, -0.25}};
    for (const auto& c : cases) {
        ASSERT_EQ(ovra_test_arm_audio_pts_fault(p, 7, 3, c.mode), 1);
        // Asking for epoch 2 does not use up the fault armed for epoch 3: the next apply still
        // gets it.
        EXPECT_EQ(ovra_test_apply_audio_pts_fault(p, 2, &reject, &pts), 0) << "another epoch";
        ASSERT_EQ(ovra_test_apply_audio_pts_fault(p, 3, &reject, &pts), 1) << c.mode;
        EXPECT_EQ(reject, c.reject);
        EXPECT_EQ(pts, c.pts);
        EXPECT_EQ(ovra_test_apply_audio_pts_fault(p, 3, &reject, &pts), 0) << "once per arming";
    }
    // In mode 1 the frame gets time 0 and is not rejected, so the completion returns 0 at once on
    // this thread instead of holding it, and there is nothing for the release to end.
    ASSERT_EQ(ovra_test_arm_audio_pts_fault(p, 8, 3, 1), 1);
    ASSERT_EQ(ovra_test_apply_audio_pts_fault(p, 3, &reject, &pts), 1);
    EXPECT_EQ(ovra_test_complete_audio_pts_fault_rejection(p, 3), 0) << "a zero time is not rejected";
    EXPECT_EQ(ovra_test_release_audio_pts_fault(p, 8), 0);
}

// A rejected frame holds the audio thread until the test releases it, a seek moves the epoch
// on, the fault is armed again or the player aborts; then the fault is gone (unless armed again).
TEST(AudioPtsFault, ARejectionHoldsTheAudioThreadUntilItEnds) {
    enum End { kRelease, kSeek, kArmAgain, kAbort };
    for (End end : {kRelease, kSeek, kArmAgain, kAbort}) {
        SCOPED_TRACE(static_cast<int>(end));
        Playing player;
        OvraPlayer* p = player.p;
        const uint64_t token = 11;
        uint8_t reject = 0;
        double pts = 0.0;
        ASSERT_EQ(ovra_test_arm_audio_pts_fault(p, token, 3, 2), 1);
        ASSERT_EQ(ovra_test_apply_audio_pts_fault(p, 3, &reject, &pts), 1);
        // The fault has been applied, but the audio thread has not reported the rejection yet. A
        // release that comes this early is refused and must not cancel the hold that follows.
        EXPECT_EQ(ovra_test_release_audio_pts_fault(p, token), 0) << "not rejected yet";
        EXPECT_EQ(ovra_test_complete_audio_pts_fault_rejection(p, 2), 0) << "another epoch";
        // Stays at -1 as long as the thread is inside the completion call, so it tells a held
        // thread from one that has returned 0 or 1.
        std::atomic<int32_t> completed{-1};
        std::thread audio([&] { completed = ovra_test_complete_audio_pts_fault_rejection(p, 3); });
        // Waits up to 5000 rounds of 1 ms for the audio thread to record its token. Ending the
        // hold sooner could come before the rejection is complete, and the release would then be
        // refused as above.
        for (int i = 0; i < 5000 && p->seek_faults.audio_pts.rejection_completed.load() != token; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(p->seek_faults.audio_pts.rejection_completed.load(), token);
        // Gives a completion that does not hold the time to return and overwrite the -1.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(completed.load(), -1) << "held";
        switch (end) {
            case kRelease:
                // A release with another token is refused and leaves the thread held; the matching
                // one ends the hold.
                EXPECT_EQ(ovra_test_release_audio_pts_fault(p, token + 1), 0);
                EXPECT_EQ(ovra_test_release_audio_pts_fault(p, token), 1);
                break;
            case kSeek:
                p->seek_epoch = 4;
                break;
            case kArmAgain:
                // Arming again, here in mode 1 under a new token, ends the old hold and leaves a
                // fresh fault behind. That is why the last apply of this round returns 1 where the
                // other three ends give 0.
                ASSERT_EQ(ovra_test_arm_audio_pts_fault(p, token + 1, 3, 1), 1);
                break;
            case kAbort:
                p->abort_requested = 1;
                break;
        }
        audio.join();
        EXPECT_EQ(completed.load(), 1);
        EXPECT_EQ(ovra_test_apply_audio_pts_fault(p, 3, &reject, &pts), end == kArmAgain ? 1 : 0);
    }
}

TEST(OutputCallbacks, TokensEndInAnyOrderAndASeekAdmissionWaitsForTheLast) {
    Playing player;
    OvraPlayer* p = player.p;
    // `stale` starts at 7 to show that a refused begin writes 0 into the token rather than leaving
    // the old value.
    uint64_t first = 0, second = 0, stale = 7;
    ASSERT_EQ(ovra_begin_seek_output_callback(p, 1, 3, &first), 1);
    ASSERT_EQ(ovra_begin_seek_output_callback(p, 2, 3, &second), 1);
    EXPECT_NE(first, second);
    EXPECT_EQ(ovra_begin_seek_output_callback(p, 1, 2, &stale), 0) << "an epoch a seek replaced";
    EXPECT_EQ(stale, 0u);
    // Counts the open tokens: two were granted, and the refused begin added nothing.
    EXPECT_EQ(p->seek_output_leases, 2u);

    ovra_end_seek_output_callback(p, first);
    EXPECT_EQ(p->seek_output_leases, 1u);
    EXPECT_TRUE(inside_output_callback()) << "the second is still open";
    // A count that simply went down on each end would reach 0 here while the second callback is
    // still running, and a seek waiting for the callbacks would go ahead too early.
    ovra_end_seek_output_callback(p, first);
    EXPECT_EQ(p->seek_output_leases, 1u) << "an ended token ends nothing";
    ovra_end_seek_output_callback(p, second);
    EXPECT_EQ(p->seek_output_leases, 0u);
    EXPECT_FALSE(inside_output_callback());

    // Both tokens have ended by now, so the barrier is entered with no callback open. The same
    // begin is refused inside it and granted after it, which shows that the barrier made the
    // difference.
    enter_admission_barrier(p);
    uint64_t token = 0;
    EXPECT_EQ(ovra_begin_seek_output_callback(p, 1, 3, &token), 0) << "no callback begins while a seek is admitted";
    leave_admission_barrier(p);
    EXPECT_EQ(ovra_begin_seek_output_callback(p, 1, 3, &token), 1);
    ovra_end_seek_output_callback(p, token);
}

TEST(OutputCallbacks, ASeekAskedForInsideACallbackWaitsForItsEnd) {
    Playing player;
    OvraPlayer* p = player.p;
    EXPECT_FALSE(defer_seek_from_output_callback(p, 4.0, 0.0)) << "outside a callback nothing is deferred";
    uint64_t token = 0;
    ASSERT_EQ(ovra_begin_seek_output_callback(p, 1, 3, &token), 1);
    EXPECT_TRUE(defer_seek_from_output_callback(p, 4.0, 0.5));
    uint64_t other = 0;
    // Epoch 3 is still current and the first callback did begin under it, so this refusal comes
    // from the deferred seek.
    EXPECT_EQ(ovra_begin_seek_output_callback(p, 2, 3, &other), 0) << "a deferred seek holds off new callbacks";
    // Dispatching too early has no effect: the seek stays pending until a dispatch that follows
    // the end of the open callback.
    ovra_dispatch_deferred_seek_after_output_callbacks(p);
    EXPECT_TRUE(p->seek.output_seek.pending) << "not while the callback is open";
    ovra_end_seek_output_callback(p, token);
    ovra_dispatch_deferred_seek_after_output_callbacks(p);
    EXPECT_FALSE(p->seek.output_seek.pending) << "handed to the admission (which refuses: nothing is open)";
    // A refused admission has to take its barrier down again. A count left above 0 would keep
    // refusing output callbacks, as the test before this one shows.
    EXPECT_EQ(p->seek_admission_barriers, 0u);
}

TEST(PresentationLease, HeldOnlyForTheCommittedEpochWithNoSeekPublished) {
    Playing player;
    OvraPlayer* p = player.p;
    uint8_t held = 9;
    // Epoch 2 is no longer current, so the lease is refused and `held` goes from 9 to 0. The
    // caller can then pass `held` to the end call without checking the result first.
    EXPECT_EQ(ovra_begin_seek_presentation_lease(p, 1, 2, &held), 0);
    EXPECT_EQ(held, 0);
    ASSERT_EQ(ovra_begin_seek_presentation_lease(p, 4, 3, &held), 1);
    EXPECT_EQ(held, 1);
    bool free_elsewhere = true;
    // The lock is tried from a second thread because this one holds it through the lease. The
    // helper unlocks if it succeeds, so a failed check does not leave the mutex locked, and the
    // join makes its result visible here.
    std::thread([&] {
        free_elsewhere = p->lifecycle_lock.try_lock();
        if (free_elsewhere) p->lifecycle_lock.unlock();
    }).join();
    EXPECT_FALSE(free_elsewhere) << "the lease is the lifecycle lock";
    // Has to come before the block below, which locks the same mutex on this thread.
    ovra_end_seek_presentation_lease(p, held);
    EXPECT_EQ(ovra_seek_presentation_lane_allows_output(p, 2, 3), 1);
    {
        // No seek runs here; the test marks one as published by hand, under the lock that guards
        // these fields. The scope ends before the gate is asked again.
        Lock lock(p->lifecycle_lock);
        p->seek.published.present = true;
        p->seek.published.op.phase = OvraSeekPhase::kPublished;
    }
    EXPECT_EQ(ovra_seek_presentation_lane_allows_output(p, 2, 3), 0);
    // Epoch 3 matches and the seek is still marked as published, yet the call returns instead of
    // waiting, because 8 is refused as a lane.
    EXPECT_EQ(ovra_wait_for_seek_presentation_lane(p, 8, 3), 0) << "not a lane";
    // Declared after `player`, so it is released before the player is destroyed.
    Lock lock(p->lifecycle_lock);
    p->seek.published.present = false;
}

TEST(VideoTransition, ANonSeekCommandIsTakenOnceByTheVideoLane) {
    Playing player;
    OvraPlayer* p = player.p;
    OvraVideoFlushCommand command{};
    command.action = 1;
    command.mode = 2;
    // Puts the lane into a keyframe wait first, so that the test can tell a refused command, which
    // leaves the wait alone, from an accepted one, which ends it.
    p->lanes.video.arm_seek_recovery_wait();
    EXPECT_EQ(ovra_publish_nonseek_video_flush_command(p, &command, 0, 0), 0) << "mode 2 is a seek's";
    EXPECT_TRUE(p->lanes.video.awaiting_seek_keyframe()) << "a refused command changes nothing";
    command.mode = 3;
    ASSERT_EQ(ovra_publish_nonseek_video_flush_command(p, &command, 1, 0), 1);
    EXPECT_FALSE(p->lanes.video.awaiting_seek_keyframe()) << "the seek's keyframe wait ends";
    command.action = 2;
    EXPECT_EQ(ovra_publish_nonseek_video_flush_command(p, &command, 0, 0), 0) << "the slot is taken";
    // Mode 3 was just refused because the slot is occupied. Mode 4 is accepted in the same
    // situation and kept behind the first command, with action 2 to recognise it by later.
    command.mode = 4;
    EXPECT_EQ(ovra_publish_nonseek_video_flush_command(p, &command, 0, 0), 1) << "a reopen waits for the slot";

    OvraVideoFlushCommand taken{};
    bool steady = false;
    // The audio lane's attempt must not consume the command, since the video lane takes it on the
    // next line.
    EXPECT_FALSE(begin_lane_flush(p, 2, 3, &taken, &steady)) << "not the audio lane's";
    ASSERT_TRUE(begin_lane_flush(p, 1, 3, &taken, &steady));
    EXPECT_EQ(taken.action, 1u);
    EXPECT_EQ(taken.mode, 3u);
    EXPECT_TRUE(steady);
    EXPECT_EQ(ovra_seek_preroll_needs_video(p), 0) << "no video stream";
    OvraVideoFlushCommand again{};
    EXPECT_FALSE(begin_lane_flush(p, 1, 3, &again, &steady)) << "claimed";
    // Completing the first command is what lets the deferred one through. Until then a second
    // begin gets nothing, as the call above shows.
    complete_lane_flush(p, 1, taken);

    ASSERT_TRUE(begin_lane_flush(p, 1, 3, &taken, &steady)) << "the deferred reopen follows";
    EXPECT_EQ(taken.action, 2u);
    EXPECT_EQ(taken.mode, 4u);
    complete_lane_flush(p, 1, taken);
    EXPECT_FALSE(begin_lane_flush(p, 1, 3, &taken, &steady));
    // The pending count comes back to 0 after both commands are completed, with none left over
    // from the refused publishes.
    EXPECT_EQ(p->seek_recovery.video_flush_pending.load(), 0);
}

// The seek flush of epoch 3, published for the video lane; a reopen flush when `action` is 2.
void publish_seek_flush(OvraPlayer* p, bool reopen, uint32_t action) {
    {
        // The action is overwritten under the same lock that publishes the transition, so no
        // holder of that lock sees the transition with a different action.
        Lock lock(p->lifecycle_lock);
        publish_seek_video_transition_locked(p, 3, reopen);
        p->seek.video_transition.action = action;
    }
    // Index 0 belongs to lane 1: the completion of that lane's flush sets this entry back to 0 at
    // the end of the next test.
    p->seek_recovery.flush_epoch[0] = 3;
}

TEST(VideoTransition, ASeekFlushIsTakenOnlyForItsEpochWithAConsistentReopen) {
    // Each row breaks one condition. The first asks for the right epoch but carries a reopen
    // action that the transition does not call for; the second is a consistent reopen asked for
    // under epoch 2 instead of 3.
    const struct {
        const char* what;
        bool reopen;
        uint32_t action;
        uint64_t epoch;  // the lane asks for
    } refused[] = {
        {"a reopen without reopen required", false, 2, 3},
        {"another epoch", true, 2, 2},
    };
    for (const auto& c : refused) {
        Playing player;
        publish_seek_flush(player.p, c.reopen, c.action);
        OvraVideoFlushCommand taken{};
        bool steady = false;
        EXPECT_FALSE(begin_lane_flush(player.p, 1, c.epoch, &taken, &steady)) << c.what;
        EXPECT_EQ(taken.active, 0) << c.what;
        Lock lock(player.p->lifecycle_lock);
        EXPECT_EQ(player.p->seek.video_transition.slot_state, 1u) << c.what << ": stays published";
    }

    Playing player;
    OvraPlayer* p = player.p;
    publish_seek_flush(p, true, 2);
    OvraVideoFlushCommand taken{};
    // A successful begin returns with the video decoder lock held and says so in the command. The
    // same command has to go to the completion, which releases the lock and clears the lane's
    // flush epoch.
    ASSERT_EQ(ovra_begin_seek_lane_flush(p, 1, 3, &taken), 1);
    EXPECT_EQ(taken.action, 2u);
    EXPECT_EQ(taken.pending_flush_epoch, 3u);
    EXPECT_EQ(taken.holds_video_decoder_lock, 1);
    ovra_complete_seek_lane_flush(p, 1, &taken);
    EXPECT_EQ(p->seek_recovery.flush_epoch[0].load(), 0u);
    EXPECT_TRUE(p->lanes.video.decoder_lock.try_lock()) << "the completion released the decoder lock";
    p->lanes.video.decoder_lock.unlock();
}

TEST(Catchup, ValidityFollowsTheEpochTheTargetAndTheMachinery) {
    Playing player;
    OvraPlayer* p = player.p;
    EXPECT_EQ(ovra_video_output_catchup_invalid_reason_locked(nullptr), 5);
    // Rebuilds the whole catch-up, so that what an earlier case left in it cannot carry over. It
    // takes the lifecycle lock itself and so must be called without it.
    const auto arm = [&] {
        Lock lock(p->lifecycle_lock);
        p->seek.catchup = VideoOutputCatchup{};
        p->seek.catchup.state = 1;
        p->seek.catchup.epoch = 3;
        p->seek.catchup.binding = ovra_video_ts_authority_capture_binding(p);
        p->seek.catchup.target_us = 5'000'000;
    };
    struct Case {
        const char* what;
        int64_t output_us;
        uint64_t output_generation;
        int64_t epoch;
        int32_t reason;
    };
    // The target is 5,000,000 us. An output at 4,999,000 is 1000 us short and counts as reached
    // (1), while 4,998,000 is 2000 us short and does not. The same 4,999,000 is ignored when it
    // comes from generation 1. In the last row it would count as reached, but the reason is 4, so
    // the epoch is judged before the target.
    const Case cases[] = {
        {"target reached within 1 ms", 4'999'000, 2, 3, 1},
        {"output of an older generation", 4'999'000, 1, 3, 5},
        {"output 2 ms short", 4'998'000, 2, 3, 5},
        {"the epoch moved on", 4'999'000, 2, 4, 4},
    };
    for (const Case& c : cases) {
        arm();
        // Set after arm(), so the catch-up keeps epoch 3 while the player moves on to 4 in the
        // last case.
        p->seek_epoch = c.epoch;
        p->seek_recovery.output_pts_us = c.output_us;
        p->seek_recovery.output_generation = c.output_generation;
        Lock lock(p->lifecycle_lock);
        // Nothing is open: short of its target the catch-up finds the set-up gone (5).
        EXPECT_EQ(catchup_invalid_reason_locked(p), c.reason) << c.what;
    }
    // The last case left the player at epoch 4; the catch-ups armed below belong to epoch 3.
    p->seek_epoch = 3;

    arm();
    ovra_retire_video_output_catchup_state(p, 1);
    {
        Lock lock(p->lifecycle_lock);
        EXPECT_EQ(p->seek.catchup.state, 2u);
        EXPECT_EQ(catchup_invalid_reason_locked(p), 0) << "no longer active";
    }
    // The first ending wins. Neither a second retirement with reason 4 nor a clear changes state 2
    // and reason 1.
    ovra_retire_video_output_catchup_state(p, 4);
    ovra_clear_video_output_catchup_state(p);
    {
        Lock lock(p->lifecycle_lock);
        EXPECT_EQ(p->seek.catchup.state, 2u) << "an ended catch-up is left as it ended";
        EXPECT_EQ(p->seek.catchup.reason, 1u);
    }
    arm();
    // On a catch-up that is still active, the clear does end it: state 3 with reason 5, unlike the
    // retirement's state 2.
    ovra_clear_video_output_catchup_state(p);
    Lock lock(p->lifecycle_lock);
    EXPECT_EQ(p->seek.catchup.state, 3u);
    EXPECT_EQ(p->seek.catchup.reason, 5u);
}

TEST(SeekContinuity, TheVisibleFrontierKeepsToTheCurrentGenerationAndMovesBackOnlyALittle) {
    Playing player;
    OvraPlayer* p = player.p;
    // The notes build on each other. After 4.0, a step back of 0.5 ms to 3.9995 is followed, but
    // the next one, 2.5 ms back to 3.997, is not. NaN and negative times change nothing, and
    // neither does a note of generation 1 or 3.
    const struct {
        int64_t generation;
        double pts;
        double frontier;  // after the note; NaN: none
    } notes[] = {
        {1, 4.0, NAN},    {2, 4.0, 4.0},     {2, 3.9995, 3.9995}, {2, 3.997, 3.9995},
        {2, NAN, 3.9995}, {2, -1.0, 3.9995}, {2, 5.0, 5.0},       {3, 6.0, 5.0},
    };
    for (const auto& n : notes) {
        ovra_note_visible_video_frontier(p, n.generation, n.pts);
        const double frontier = visible_video_frontier(p, 2);
        // NaN compares unequal to everything, itself included, so the row without a frontier needs
        // its own check.
        if (std::isnan(n.frontier))
            EXPECT_TRUE(std::isnan(frontier)) << n.generation << " " << n.pts;
        else
            EXPECT_DOUBLE_EQ(frontier, n.frontier) << n.generation << " " << n.pts;
    }
    ovra_note_video_output_invalidated(p);
    EXPECT_TRUE(std::isnan(visible_video_frontier(p, 2)));
    EXPECT_EQ(ovra_get_last_stale_decoder_output_rejected_reason(p), 5u);
}

// A display that no longer shows the paced picture unarms the audio backpressure owner of the
// seek, unless a transport audio debt of the same seek governs it.
TEST(SeekContinuity, AnInvalidatedDisplayUnarmsTheAudioBackpressureOwnerOutsideADebt) {
    constexpr uint32_t kSteadyVisible = 2;
    const struct {
        bool debt_active;
        uint64_t debt_generation;
        uint32_t owner_after;
    } cases[] = {{false, 0, 0}, {true, 2, kSteadyVisible}, {true, 1, 0}};
    for (const auto& c : cases) {
        Playing player;
        OvraPlayer* p = player.p;
        ASSERT_EQ(ovra_set_visible_audio_backpressure_owner(p, kSteadyVisible, 2), 1);
        FfiVisibleAudioBackpressureOwnerSnapshot before{};
        ASSERT_EQ(ovra_core_internal_get_visible_audio_backpressure_owner_snapshot(p, &before), 1);
        {
            // The debt is written by hand under its own lock. The scope closes before the
            // invalidation, whose outcome depends on that debt.
            Lock lock(p->audio_debt.lock);
            p->audio_debt.op.active = c.debt_active;
            p->audio_debt.op.state = kDebtLeaseBound;
            p->audio_debt.op.seek_generation = c.debt_generation;
        }
        ovra_note_video_output_invalidated(p);
        FfiVisibleAudioBackpressureOwnerSnapshot after{};
        ASSERT_EQ(ovra_core_internal_get_visible_audio_backpressure_owner_snapshot(p, &after), 1);
        EXPECT_EQ(after.owner, c.owner_after) << c.debt_active << " " << c.debt_generation;
        EXPECT_EQ(after.seek_identity, 2u);
        // The incarnation changes exactly when the owner is unarmed. The seek identity stays 2
        // either way, so it cannot show that the owner went away.
        EXPECT_EQ(after.incarnation != before.incarnation, c.owner_after == 0) << c.debt_active;
        Lock lock(p->audio_debt.lock);
        // Takes the made-up debt away before the player is destroyed; the lock above is released
        // before that too.
        p->audio_debt.op = {};
    }
}

// A stop or a fatal error forgets how far the host showed and the core delivered video: the
// next medium's audio is not paced against the last one's pictures.
TEST(SeekContinuity, AStopOrAFatalErrorForgetsTheVideoFrontiers) {
    const struct {
        const char* name;
        void (*end)(OvraPlayer*);
    } cases[] = {{"stop", [](OvraPlayer* p) { ovra_stop(p); }},
                 {"fatal error", [](OvraPlayer* p) { ovra_fire_error(p, OVRA_ERR_FAILED, "test"); }}};
    for (const auto& c : cases) {
        Playing player;
        OvraPlayer* p = player.p;
        ovra_note_visible_video_frontier(p, 2, 4.0);
        note_video_output_frontier(p, 3, 4.04);
        // Makes sure that a frontier was recorded, so that the NaN after the end means it was
        // forgotten and not that it was missing from the start.
        ASSERT_DOUBLE_EQ(visible_video_frontier(p, 2), 4.0);
        c.end(p);
        EXPECT_TRUE(std::isnan(visible_video_frontier(p, 2))) << c.name;
        EXPECT_EQ(p->seek_recovery.visible_generation.load(), 0u) << c.name;
        // The empty mark is INT64_MIN, because 0 us would be an ordinary position at the start of
        // a medium.
        EXPECT_EQ(p->seek_recovery.output_pts_us.load(), INT64_MIN) << c.name;
        EXPECT_EQ(p->seek_recovery.output_generation.load(), 0u) << c.name;
    }
}

// The continuity a published seek of generation 2 to 5 s arms, with video to present.
void publish_continuity(OvraPlayer* p) {
    OvraSeekOperation op;
    op.seek_generation = 2;
    op.target_us = 5'000'000;
    op.presentation_mask = 1;
    Lock lock(p->lifecycle_lock);
    arm_continuity_for_publication_locked(p, op);
}

TEST(SeekContinuity, AFirstFrameFarFromThePreparedTargetIsDroppedAndTheNextOneAccepted) {
    Playing player;
    OvraPlayer* p = player.p;
    publish_continuity(p);
    uint64_t fence = 0;
    EXPECT_EQ(ovra_get_pre_seek_frame_fence_state(p, &fence), 1);
    EXPECT_EQ(fence, 2u);
    EXPECT_EQ(ovra_get_seek_recovery_continuity_state(p), 1u);

    // The time is exactly on the target, so the generation alone causes this refusal, recorded as
    // reason 1. The next frame has the right generation and is refused for its time, as reason 3.
    EXPECT_EQ(ovra_pre_seek_frame_fence_allows_video_output(p, 1, 5.0), 0) << "an older generation";
    EXPECT_EQ(ovra_get_last_stale_decoder_output_rejected_reason(p), 1u);
    EXPECT_EQ(ovra_pre_seek_frame_fence_allows_video_output(p, 2, 8.0), 0) << "3 s off the target";
    EXPECT_EQ(ovra_get_last_stale_decoder_output_rejected_reason(p), 3u);
    // Dropped frames leave the continuity in state 1 with the fence still up, so a later frame can
    // still be the first one accepted.
    EXPECT_EQ(ovra_get_seek_recovery_continuity_state(p), 1u);

    EXPECT_EQ(ovra_pre_seek_frame_fence_allows_video_output(p, 2, 5.04), 1);
    EXPECT_EQ(ovra_get_seek_recovery_continuity_state(p), 2u);
    double target = 0.0;
    uint64_t generation = 0;
    EXPECT_EQ(ovra_get_prepared_target_acceptance_state(p, &target, &generation), 2u);
    EXPECT_DOUBLE_EQ(target, 5.0);
    EXPECT_EQ(generation, 2u);
    EXPECT_EQ(ovra_get_pre_seek_frame_fence_state(p, nullptr), 0) << "released by the accepted frame";

    // A presentation counts once enough frames have been accepted. After the first accepted frame
    // it leaves state 2; the frames at 5.08 and 5.12 bring state 3, and the same call then leads
    // to 4. An invalidated display goes back one step, to 3.
    ovra_note_video_output_presented(p);
    EXPECT_EQ(ovra_get_seek_recovery_continuity_state(p), 2u) << "the decoder is not established yet";
    EXPECT_EQ(ovra_pre_seek_frame_fence_allows_video_output(p, 2, 5.08), 1);
    EXPECT_EQ(ovra_pre_seek_frame_fence_allows_video_output(p, 2, 5.12), 1);
    EXPECT_EQ(ovra_get_seek_recovery_continuity_state(p), 3u);
    ovra_note_video_output_presented(p);
    EXPECT_EQ(ovra_get_seek_recovery_continuity_state(p), 4u);
    ovra_note_video_output_invalidated(p);
    EXPECT_EQ(ovra_get_seek_recovery_continuity_state(p), 3u);
}

TEST(SeekContinuity, TheAudioClockRealignsAgainstTheAcceptedFirstFrame) {
    Playing player;
    OvraPlayer* p = player.p;
    publish_continuity(p);
    // The accepted first frame is deliberately 1 s away from the target of 5 s, so that the cases
    // can tell which of the two the clock is measured against.
    ASSERT_EQ(ovra_pre_seek_frame_fence_allows_video_output(p, 2, 6.0), 1);
    // Measured from the frame at 6.0, both 7.6 and 4.4 are 1.6 s off and refused, while 7.5 is 1.5
    // s off and accepted. 4.4 lies just 0.6 s from the target, so measuring against 5.0 would have
    // let it pass. The refusals leave the realignment pending for the next observation.
    const struct {
        double observed;
        int32_t accepted;
    } cases[] = {{7.6, 0}, {4.4, 0}, {7.5, 1}};
    ovra_note_audio_clock_realign_pending(p, 2, 5.0);
    for (const auto& c : cases)
        EXPECT_EQ(ovra_note_audio_clock_realign_observed(p, c.observed), c.accepted) << c.observed;
}

// The binding the video decoder of `epoch` delivers under while nothing was reopened.
OvraVideoTsBinding binding_of(OvraPlayer* p, uint64_t epoch) {
    // The epoch is overwritten so that it agrees with the one passed to the note. A refusal for
    // epoch 2 then comes from that epoch being old and not from a disagreement between the two
    // arguments.
    OvraVideoTsBinding binding = ovra_video_ts_authority_capture_binding(p);
    binding.committed_seek_epoch = epoch;
    return binding;
}

// Takes the worker lock, so it must not be called with that lock held. A missing tail gives NaN,
// which fails any comparison with an expected end.
double tail_end(OvraPlayer* p) {
    Lock lock(p->worker_lock);
    return p->video_tail.valid ? p->video_tail.end : NAN;
}

TEST(VideoContent, TheDeliveredTailGrowsWithinTheCommittedEpochOnly) {
    Playing player;
    OvraPlayer* p = player.p;
    // The first note ends at 5.0 + 0.04 = 5.04. The second would end at 4.04 and is ignored, as
    // are epoch 2 and a NaN time. A NaN or negative duration counts as 0, so the last two notes
    // end at 6.0 and 6.5.
    const struct {
        uint64_t epoch;
        double pts, duration, end;  // the tail's end after the note
    } notes[] = {
        {3, 5.0, 0.04, 5.04}, {3, 4.0, 0.04, 5.04}, {2, 9.0, 0.04, 5.04},
        {3, NAN, 0.0, 5.04},  {3, 6.0, NAN, 6.0},   {3, 6.5, -1.0, 6.5},
    };
    for (const auto& n : notes) {
        note_video_content_delivered(p, n.epoch, binding_of(p, n.epoch), n.pts, n.duration);
        Lock lock(p->worker_lock);
        EXPECT_TRUE(p->video_tail.valid);
        EXPECT_EQ(p->video_tail.epoch, 3u);
        EXPECT_DOUBLE_EQ(p->video_tail.end, n.end) << n.epoch << " " << n.pts;
    }
    // The epoch argument is the current 3, but the binding says 2. The frame would end at 8.04,
    // past the tail, so the tail staying at 6.5 shows that the binding is checked as well.
    const OvraVideoTsBinding binding = binding_of(p, 2);
    ovra_note_video_content_delivered(p, 3, &binding, 8.0, 0.04);
    EXPECT_DOUBLE_EQ(tail_end(p), 6.5) << "a binding of another epoch";
}

// The tail is the end of what the decoder still bound delivered: a frame of a decoder the player
// reopened since is ignored, and the new decoder's first frame starts the tail again.
TEST(VideoContent, TheDeliveredTailBelongsToTheDecoderBindingThatDeliveredIt) {
    Playing player;
    OvraPlayer* p = player.p;
    // Captured before the reopen below, so it keeps naming the decoder that is about to be
    // replaced.
    const OvraVideoTsBinding replaced = binding_of(p, 3);
    note_video_content_delivered(p, 3, replaced, 9.96, 0.04);
    ASSERT_DOUBLE_EQ(tail_end(p), 10.0);

    // Stands in for a reopen: the count is raised and the binding published again, while the seek
    // epoch stays 3. The assertion on the two bindings matters, because if they still matched, the
    // rest of the test would show nothing.
    p->timing.decoder_reopen_count.fetch_add(1);
    ovra_video_ts_authority_publish_binding(p);
    const OvraVideoTsBinding reopened = binding_of(p, 3);
    ASSERT_EQ(ovra_video_ts_binding_matches(&replaced, &reopened), 0);

    // A frame ending at 11.04 would extend the tail if the epoch were the only condition, since
    // both bindings carry epoch 3.
    note_video_content_delivered(p, 3, replaced, 11.0, 0.04);
    EXPECT_DOUBLE_EQ(tail_end(p), 10.0) << "a frame of the replaced decoder";
    ovra_note_video_content_delivered(p, 3, &replaced, 11.0, 0.04);
    EXPECT_DOUBLE_EQ(tail_end(p), 10.0) << "the same, through the export";

    // 2.04 lies before the old end of 10.0, so the tail has been replaced and not extended. The
    // next frame would end at 1.04 under the same binding, and there the tail keeps its larger
    // end.
    note_video_content_delivered(p, 3, reopened, 2.0, 0.04);
    EXPECT_DOUBLE_EQ(tail_end(p), 2.04) << "the reopened decoder's first frame";
    note_video_content_delivered(p, 3, reopened, 1.0, 0.04);
    EXPECT_DOUBLE_EQ(tail_end(p), 2.04) << "within its binding the tail only grows";
    Lock lock(p->worker_lock);
    EXPECT_EQ(ovra_video_ts_binding_matches(&p->video_tail.binding, &reopened), 1);
}

TEST(OutputGates, NullPlayersGetTheNeutralAnswers) {
    // Each output starts at a value other than the neutral one, so that the checks show the call
    // wrote to it. The calls without an expectation have to return without touching the player.
    uint8_t held = 9;
    uint64_t token = 9, fence = 9, generation = 9;
    double target = 0.0;
    OvraVideoFlushCommand command{};
    command.active = 1;
    const OvraVideoTsBinding binding{};
    EXPECT_EQ(ovra_has_working_video_decoder(nullptr), 0);
    EXPECT_EQ(ovra_video_lane_active(nullptr), 0);
    EXPECT_EQ(ovra_has_working_audio_decoder(nullptr), 0);
    EXPECT_EQ(ovra_seek_preroll_needs_video(nullptr), 0);
    EXPECT_EQ(ovra_publish_nonseek_video_flush_command(nullptr, &command, 0, 0), 0);
    EXPECT_EQ(ovra_begin_seek_lane_flush(nullptr, 1, 1, &command), 0);
    EXPECT_EQ(command.active, 0) << "the command is zeroed";
    ovra_complete_seek_lane_flush(nullptr, 1, &command);
    EXPECT_EQ(ovra_wait_for_seek_presentation_lane(nullptr, 1, 1), 0);
    EXPECT_EQ(ovra_begin_seek_presentation_lease(nullptr, 1, 1, &held), 0);
    EXPECT_EQ(held, 0);
    EXPECT_EQ(ovra_begin_video_presentation_lease(nullptr, 1, &binding, &held), 0);
    ovra_end_seek_presentation_lease(nullptr, 1);
    EXPECT_EQ(ovra_seek_presentation_lane_allows_output(nullptr, 1, 1), 0);
    EXPECT_EQ(ovra_begin_seek_output_callback(nullptr, 1, 1, &token), 0);
    EXPECT_EQ(token, 0u);
    EXPECT_EQ(ovra_begin_video_output_callback(nullptr, 1, &binding, &token), 0);
    ovra_end_seek_output_callback(nullptr, 1);
    ovra_dispatch_deferred_seek_after_output_callbacks(nullptr);
    ovra_retire_video_output_catchup_state(nullptr, 1);
    ovra_clear_video_output_catchup_state(nullptr);
    ovra_note_video_output_presented(nullptr);
    ovra_note_video_content_delivered(nullptr, 1, &binding, 1.0, 0.04);
    ovra_note_video_empty_tail_seek_candidate(nullptr, 1, &binding, 1.0, 0.04);
    ovra_note_video_terminal_decoded_frame(nullptr, 1, &binding);
    ovra_note_video_output_invalidated(nullptr);
    ovra_note_visible_video_frontier(nullptr, 1, 1.0);
    ovra_note_seek_recovery_continuity_seek_initiated(nullptr);
    EXPECT_EQ(ovra_get_seek_recovery_continuity_state(nullptr), 0u);
    EXPECT_EQ(ovra_get_pre_seek_frame_fence_state(nullptr, &fence), 0);
    EXPECT_EQ(fence, 0u);
    EXPECT_EQ(ovra_get_last_stale_decoder_output_rejected_reason(nullptr), 0u);
    // The exception among these gates: without a player the fence lets the frame through, where
    // the others answer 0.
    EXPECT_EQ(ovra_pre_seek_frame_fence_allows_video_output(nullptr, 1, 1.0), 1);
    EXPECT_EQ(ovra_get_prepared_target_acceptance_state(nullptr, &target, &generation), 0u);
    EXPECT_TRUE(std::isnan(target));
    EXPECT_EQ(generation, 0u);
    EXPECT_DOUBLE_EQ(ovra_compute_prepared_target_acceptance_tolerance_seconds(nullptr), 1.5);

    // A live player refuses missing out records the same way.
    Playing player;
    // Lane and epoch are valid for this player, so the missing out record or binding is the reason
    // for each refusal.
    EXPECT_EQ(ovra_begin_seek_presentation_lease(player.p, 1, 3, nullptr), 0);
    EXPECT_EQ(ovra_begin_seek_output_callback(player.p, 1, 3, nullptr), 0);
    EXPECT_EQ(ovra_begin_video_output_callback(player.p, 3, nullptr, &token), 0);
    EXPECT_EQ(ovra_begin_seek_lane_flush(player.p, 1, 3, nullptr), 0);
}

}  // namespace
