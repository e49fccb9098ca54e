// Whether a seek's recovery is pending and whether its preroll waits for audio, and whether an
// audio frame is still current, on a player with nothing open whose lanes, preroll and policy a
// case sets directly.
#include <gtest/gtest.h>

#include "core/engine/player.h"
#include "core/include/ovidra_core_player.h"
#include "core/include/ovidra_core_runtime.h"

namespace {

// Drives the seek-recovery queries and the audio frame currency check on a player that never opens
// a file. A case writes the policy, the lanes and the preroll flags straight into the player, and
// only then asks the query, so the answer depends on stored state and not on running threads. The
// table tests build a new Player per row, which keeps one row's lanes or keyframe wait out of the
// next. The destructor destroys the player even after a failed assertion; a copy of Player would
// destroy the same pointer twice.
struct Player {
    OvraPlayer* p = ovra_create(nullptr);
    ~Player() { ovra_destroy(p); }
};

// Starts from an all-zero policy, so seek_preroll stays 0 until a case sets it. Profile 1 keeps
// every flag clear, 3 gets transport alone, and 6 gets transport, bluray, flag9 and flag10.
SyncPolicy policy_of(int32_t profile) {
    SyncPolicy s{};
    s.profile = profile;
    if (profile == 3 || profile == 6 || profile == 7) s.transport = 1;
    if (profile == 6 || profile == 7) s.bluray = s.flag9 = s.flag10 = 1;
    return s;
}

// The policy is written under the cache's mutex and valid is set last, so a reader that sees valid
// finds the complete policy.
void use_policy(OvraPlayer* p, const SyncPolicy& policy) {
    std::lock_guard<std::mutex> lock(p->policy_cache.mutex);
    p->policy_cache.policy = policy;
    p->policy_cache.valid.store(true);
}

struct Lanes {
    bool video = true;
    bool audio = true;
};

// Stream index 0 is a real stream, so an absent lane is marked by -1 and its working or open flag
// is cleared with it. Video gets index 0 and audio index 1, which keeps the two apart.
void set_lanes(OvraPlayer* p, Lanes lanes) {
    p->video_stream.store(lanes.video ? 0 : -1);
    p->video_working.store(lanes.video ? 1 : 0);
    p->demuxer.open.audio_stream.store(lanes.audio ? 1 : -1);
    p->audio_open.store(lanes.audio ? 1 : 0);
}

// The defaults leave nothing to wait for. In the tables the order is armed, video_done,
// audio_done, so {true, false, true} is an armed preroll with only the video still short of its
// target.
struct Preroll {
    bool armed = false;
    bool video_done = true;
    bool audio_done = true;
};

void set_preroll(OvraPlayer* p, Preroll preroll) {
    ovra::engine::SeekRecovery& r = p->seek_recovery;
    r.preroll_active.store(preroll.armed ? 1 : 0);
    r.preroll_video_done.store(preroll.video_done ? 1 : 0);
    r.preroll_audio_done.store(preroll.audio_done ? 1 : 0);
}

// Two answers hinge on a single field. Without video, a file policy needs no audio preroll at
// seek_preroll 0 but does at 0.25. With both lanes present, the Blu-ray policy answers 0 while
// flag9 and flag10 are both set, and 1 once flag10 is cleared.
TEST(SeekPrerollNeedsAudio, FollowsTheAudioLaneThePolicyAndTheVideoLane) {
    SyncPolicy file = policy_of(1);
    SyncPolicy file_with_audio_preroll = policy_of(1);
    file_with_audio_preroll.seek_preroll = 0.25;
    SyncPolicy transport = policy_of(3);
    transport.seek_preroll = 2.5;
    SyncPolicy bluray = policy_of(6);
    bluray.seek_preroll = 1.0;
    // Copied after seek_preroll was set, so the 1.0 carries over and flag10 is the only difference
    // between the two policies.
    SyncPolicy bluray_one_flag = bluray;
    bluray_one_flag.flag10 = 0;
    const struct {
        const char* what;
        SyncPolicy policy;
        Lanes lanes;
        uint8_t needs;
    } cases[] = {
        {"a file: the audio waits with the video", file, {true, true}, 1},
        {"a file without video: nothing to wait with", file, {false, true}, 0},
        {"audio preroll seconds: waits without video too", file_with_audio_preroll, {false, true}, 1},
        {"transport with its preroll", transport, {true, true}, 1},
        {"no audio stream", transport, {true, false}, 0},
        {"Blu-ray disables the audio preroll", bluray, {true, true}, 0},
        {"one disable flag alone does not", bluray_one_flag, {true, true}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Player player;
        use_policy(player.p, c.policy);
        set_lanes(player.p, c.lanes);
        EXPECT_EQ(ovra_seek_preroll_needs_audio(player.p), c.needs);
    }
    EXPECT_EQ(ovra_seek_preroll_needs_audio(nullptr), 0);
}

TEST(SeekPrerollNeedsAudio, AnAudioDecoderAboutToReopenCountsOnlyWhileItsThreadRuns) {
    Player player;
    OvraPlayer* p = player.p;
    use_policy(p, policy_of(1));
    set_lanes(p, {true, true});
    // Undoes only the open flag from set_lanes. The audio stream stays selected, which is the
    // state between closing a decoder and opening it again.
    p->audio_open.store(0);
    // Slot 1 is the audio lane's flush request. It is not enough alone: the query still answers 0
    // until the worker flag in slot 2 says that a thread exists to act on it.
    p->seek_recovery.flush_epoch[1].store(3);
    EXPECT_EQ(ovra_seek_preroll_needs_audio(p), 0) << "no audio thread runs";
    p->worker_running[2].store(1);
    EXPECT_EQ(ovra_seek_preroll_needs_audio(p), 1) << "the flush reopens it";
    // No thread was ever started behind this flag, so it is cleared before the destructor tears
    // the player down.
    p->worker_running[2].store(0);
}

// Recovery is pending while the keyframe wait is armed, or while an armed preroll has a present
// lane that is not done. A file policy and a player without lanes answer 0 even with everything
// else outstanding. Under the Blu-ray policy an unfinished audio preroll does not count, but an
// unfinished video one does.
TEST(SeekRecoveryPending, HoldsWhileALaneHasNotReachedTheSeek) {
    SyncPolicy transport = policy_of(3);
    transport.seek_preroll = 2.5;
    SyncPolicy bluray = policy_of(6);
    const struct {
        const char* what;
        SyncPolicy policy;
        Lanes lanes;
        bool keyframe_wait;
        Preroll preroll;
        uint8_t pending;
        // Differs from pending only where audio alone is late: with the video done and the audio
        // not, the whole recovery is pending (1) and the video part is not (0).
        uint8_t video_pending;
    } cases[] = {
        {"a file never recovers", policy_of(1), {true, true}, true, {true, false, false}, 0, 0},
        {"no lane", transport, {false, false}, true, {true, false, false}, 0, 0},
        {"waiting for the keyframe", transport, {true, true}, true, {false, true, true}, 1, 1},
        {"no preroll armed", transport, {true, true}, false, {false, true, true}, 0, 0},
        {"video short of the target", transport, {true, true}, false, {true, false, true}, 1, 1},
        {"video there, audio not", transport, {true, true}, false, {true, true, false}, 1, 0},
        {"both there", transport, {true, true}, false, {true, true, true}, 0, 0},
        {"audio only, short of the target", transport, {false, true}, false, {true, true, false}, 1, 0},
        {"audio only, no preroll", transport, {false, true}, false, {false, true, false}, 0, 0},
        {"Blu-ray audio does not hold it", bluray, {true, true}, false, {true, true, false}, 0, 0},
        {"Blu-ray video does", bluray, {true, true}, false, {true, false, true}, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Player player;
        use_policy(player.p, c.policy);
        set_lanes(player.p, c.lanes);
        // The keyframe wait lives in the video lane and not among the preroll flags, so it holds
        // recovery even when no preroll is armed.
        if (c.keyframe_wait) player.p->lanes.video.arm_seek_recovery_wait();
        set_preroll(player.p, c.preroll);
        EXPECT_EQ(ovra_is_seek_recovery_pending(player.p), c.pending);
        EXPECT_EQ(ovra_is_video_seek_recovery_pending(player.p), c.video_pending);
    }
    EXPECT_EQ(ovra_is_seek_recovery_pending(nullptr), 0);
}

TEST(AudioFrameEpoch, OnlyAFrameOfTheCurrentEpochGenerationAndStreamIsCurrent) {
    Player player;
    OvraPlayer* p = player.p;
    p->demuxer.open.audio_stream.store(1);
    p->current_seek_generation.store(2);
    // Matches the generation 2 and stream 1 stored above, and carries transition sequence 0, that
    // of a lane which has not switched yet.
    const FfiAudioFrame current{nullptr, 0, 48000, 2, 1, 0.0, 0, 2, 1, 0};
    EXPECT_EQ(ovra_core_internal_audio_frame_epoch_is_current(p, &current), 1);
    struct Case {
        const char* what;
        FfiAudioFrame frame;
    };
    // Each copy departs from the current frame in one field, so a wrong answer points at the
    // comparison that failed.
    FfiAudioFrame older_seek = current, other_stream = current, odd = current, other_epoch = current;
    older_seek.seek_generation = 1;
    other_stream.stream_index = 2;
    odd.transition_sequence = 1;
    other_epoch.transition_sequence = 2;
    for (const Case& c : {Case{"an older seek", older_seek}, Case{"another stream", other_stream},
                          Case{"an odd epoch", odd}, Case{"another epoch", other_epoch}}) {
        EXPECT_EQ(ovra_core_internal_audio_frame_epoch_is_current(p, &c.frame), 0) << c.what;
    }
    ASSERT_TRUE(p->lanes.audio.begin_transition());
    // The frame itself is unchanged; the running transition alone makes it stale, and finishing
    // the switch does not bring it back.
    EXPECT_EQ(ovra_core_internal_audio_frame_epoch_is_current(p, &current), 0) << "a track switch runs";
    p->lanes.audio.finish_transition();
    EXPECT_EQ(ovra_core_internal_audio_frame_epoch_is_current(p, &current), 0) << "the switch moved the epoch on";
    // Reads the sequence from the lane instead of assuming how far a switch advances it.
    // Generation and stream still match, so this one field makes the frame current again.
    other_epoch.transition_sequence = p->lanes.audio.transition_sequence();
    EXPECT_EQ(ovra_core_internal_audio_frame_epoch_is_current(p, &other_epoch), 1);
    EXPECT_EQ(ovra_core_internal_audio_frame_epoch_is_current(nullptr, &current), 0);
    EXPECT_EQ(ovra_core_internal_audio_frame_epoch_is_current(p, nullptr), 0);
}

TEST(PlaybackRuntimeSnapshot, IsAllZeroForNoPlayer) {
    FfiPlaybackRuntimeSnapshot s;
    // The non-zero fill proves that the zeros come from the call and not from memory that happened
    // to be clear.
    std::fill(std::begin(s.bytes), std::end(s.bytes), uint8_t{0xAB});
    ovra_core_internal_get_playback_runtime_snapshot(nullptr, &s);
    for (uint8_t b : s.bytes) ASSERT_EQ(b, 0);
}

}  // namespace
