// Seek operations: the record every admitted seek becomes, the player's seek slots, and the
// seek recovery facts the decode lanes read after a seek.
//
// Admission (seek_admission.cpp) turns a request into an OvraSeekOperation with fresh ids and
// puts it in the published slot (the executor takes it next) or in the one-slot queue behind an
// executing operation. The executor (seek_execution.cpp) is the read thread, or the admitting
// thread while the player is Ready and no read thread runs. Every admitted operation ends in
// exactly one landing terminal receipt: landed, failed, superseded or cancelled.
//
// Guards: the slots, counters and ready-executor bookkeeping are written under the player's
// lifecycle lock; the ready-seek executor lock serialises a Ready-state execution with play and
// stop. SeekRecovery is atomics only: the decode lanes read it per packet and frame. Receipts
// are delivered with no player lock held.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "core/include/ovidra_core.h"

struct OvraPlayer;

// The seek recovery continuity, prepared target, pre-seek frame fence and audio clock realignment
// as publication found them: a failed operation puts them back (seek_continuity.h).
struct OvraSeekContinuityFacts {
    uint32_t continuity_state = 0;
    uint32_t continuity_frames = 0;
    int64_t first_pts_us = INT64_MIN;
    uint32_t prepared_state = 0;
    int64_t prepared_target_us = INT64_MIN;
    uint64_t prepared_generation = 0;
    uint8_t fence_armed = 0;
    uint64_t fence_generation = 0;
    uint32_t realign_state = 0;
    int64_t realign_target_us = INT64_MIN;
    int64_t realign_observed_us = INT64_MIN;
    uint64_t realign_generation = 0;
};

enum class OvraSeekPhase : uint32_t {
    kQueued = 1,
    kPublished = 2,
    kCommitted = 3,
    kApplying = 4,
    kApplied = 5,
    kFailed = 6,
    kSuperseded = 7,
    kCancelled = 8,
};

struct OvraSeekOperation {
    uint64_t request_token = 0;
    uint64_t operation_id = 0;
    uint64_t seek_generation = 0;
    int64_t seek_epoch = 0;  // seek_generation + 1
    uint64_t transaction_id = 0;
    int64_t target_us = 0;
    int64_t tolerance_us = 0;
    int64_t applied_us = INT64_MIN;
    // The video landing the demuxer proved for a Ready-state seek (the packet it keeps for the
    // next read), in content time; unverified otherwise.
    uint8_t landing_verified = 0;
    int64_t landed_video_pts_us = INT64_MIN;
    uint32_t presentation_mask = 0;  // lane bits 1 video, 2 audio, 4 subtitle
    uint32_t flush_mask = 0;
    uint8_t keyframe_gate = 0;
    uint8_t decoder_reopen = 0;
    uint8_t fast_seek = 0;
    // The video decoder flushes in place: no reopen and no keyframe wait whatever the gate says.
    uint8_t preserve_decoder_context = 0;
    uint8_t replay = 0;  // admitted in Completed by play
    // The medium's duration at admission (0 when unknown) and whether the target is its end (or past it).
    int64_t duration_us = 0;
    uint8_t at_end = 0;
    uint64_t source_id = 0;
    OvraSeekPhase phase = OvraSeekPhase::kQueued;
    int32_t error = 0;
    int64_t admitted_at_us = 0;
    int64_t deadline_us = 0;
    // The timestamp authority's cancel taken at publication; a failed operation hands it back.
    uint64_t ts_cancel_ticket = 0;
    OvraSeekContinuityFacts committed{};  // set at publication, carried over by a superseding one
};

namespace ovra::engine {

// Every operation must land, fail or be superseded within this time of its admission.
inline constexpr int64_t kSeekOperationBudgetUs = 15'000'000;

// A target or landing this close to the medium's duration is its end.
inline constexpr int64_t kAtEndToleranceUs = 2000;

struct SeekSlot {
    bool present = false;
    OvraSeekOperation op{};
};

// A seek asked for from inside an output callback; it runs when the callback has ended. Guarded
// by the seek output-lease lock.
struct DeferredSeek {
    bool pending = false;
    double target = 0.0;
    double tolerance = 0.0;
};

// The video output catch-up owner (video_output_catchup.h). Lifecycle lock.
struct VideoOutputCatchup {
    uint64_t revision = 0;  // grows (wrapping to 1) at every arming
    uint32_t state = 0;     // 0 none, 1 armed, 2 completed, 3 ended
    uint32_t reason = 0;
    uint64_t epoch = 0;
    OvraVideoTsBinding binding{};
    int64_t origin_us = 0;     // the last video output time when armed
    int64_t requested_us = 0;  // the floor asked for
    int64_t target_us = 0;     // the floor applied
    uint32_t dropped = 0;
    uint32_t max_drops = 0;
};

// The typed video transition: the one flush or reopen the video thread is to carry out next
// (lane_flush.h). Lifecycle lock.
struct VideoTransition {
    uint32_t action = 0;      // 1 flush in place, 2 reopen the decoder
    uint32_t mode = 0;        // 1 precommitted by a seek, 3 non-seek command, 4 reopen now
    uint32_t slot_state = 0;  // 0 empty, 1 published, 2 claimed by the video thread
    OvraVideoTsBinding binding{};
    uint64_t sequence = 0;  // bumped at every publication, never 0 once used
    uint64_t reopen_epoch = 0;
    bool reopen_required = false;
    bool deferred_reopen = false;  // a mode-4 reopen waits for the slot
    bool steady_wait = false;      // mode 3: the keyframe wait of a steady-state migration
};

// Play, stop and seek asked for from inside a Ready-state seek's own callbacks.
struct ReadyExecutorRequests {
    bool window_open = false;
    bool teardown = false;
    bool play = false;
    bool play_replays_completed = true;
    bool seek = false;
    double seek_target = 0.0;
    double seek_tolerance = 0.0;
};

// Lifecycle lock.
struct SeekRuntime {
    uint64_t request_tokens = 0;
    uint64_t transaction_ids = 0;
    uint64_t operation_ids = 0;
    uint64_t generations = 0;
    SeekSlot published;
    SeekSlot queued;
    SeekSlot last_finished;
    // The last applied operation that presented video: a seek to the end reads it to tell an
    // empty video tail from missing frames (video_content_notes.h).
    SeekSlot landing_video;
    // The thread running a Ready-state seek (read by play and stop to spot their own thread).
    std::atomic<std::thread::id> executor_owner{};
    // A receipt-less seek asked for from inside an output callback.
    DeferredSeek output_seek;
    // The Ready-state executor's callback window and what its callbacks asked for; written and
    // read only by the executing thread (executor_owner), which runs the requests when it ends.
    ReadyExecutorRequests ready_requests;
    VideoOutputCatchup catchup;
    VideoTransition video_transition;
    // The authority's binding moved with no transition for the video lane (an in-buffer seek, a
    // migration whose command was refused): the decoder runs on, its frames now of this binding.
    // The lane takes it before its next packet (SeekRecovery::video_rebind_pending).
    OvraVideoTsBinding video_rebind{};
};

// Read lock-free by the decode lanes.
struct SeekRecovery {
    // Set at publication, cleared when an executor takes the operation: the demuxer's interrupt
    // callback ends a blocking read for a waiting seek, not the seek's own IO.
    std::atomic<uint8_t> commit_pending{0};
    // Per lane (video, audio, subtitle): the epoch whose decoder flush is still to be done.
    std::atomic<uint64_t> flush_epoch[3] = {};
    std::atomic<uint8_t> preroll_active{0};
    std::atomic<uint8_t> preroll_video_done{1};
    std::atomic<uint8_t> preroll_audio_done{1};
    std::atomic<int64_t> preroll_target_us{0};
    std::atomic<uint64_t> preroll_epoch{0};
    // A frame short of the target went out as the seek's preview (one per armed preroll).
    std::atomic<uint8_t> preroll_preview_emitted{0};
    // The epoch of a seek that landed on the end of the medium: its drain needs no delivered
    // video tail, since every frame before the landing is held back.
    std::atomic<uint64_t> empty_tail_epoch{0};
    // Audio clock realignment: 0 none, 1 pending, 2 accepted.
    std::atomic<uint32_t> realign_state{0};
    std::atomic<int64_t> realign_target_us{INT64_MIN};
    std::atomic<int64_t> realign_observed_us{INT64_MIN};
    std::atomic<uint64_t> realign_generation{0};
    // Seek recovery continuity (seek_continuity.h): 0 none, 1 pending, 2 first frame decoded,
    // 3 decoder established, 4 visible confirmed.
    std::atomic<uint32_t> continuity_state{0};
    std::atomic<uint32_t> continuity_frames{0};
    std::atomic<int64_t> first_pts_us{INT64_MIN};
    std::atomic<int64_t> continuity_log_us{0};
    // Prepared target: 0 none, 1 pending, 2 accepted; the pre-seek frame fence with it.
    std::atomic<uint32_t> prepared_state{0};
    std::atomic<int64_t> prepared_target_us{INT64_MIN};
    std::atomic<uint64_t> prepared_generation{0};
    std::atomic<uint8_t> fence_armed{0};
    std::atomic<uint64_t> fence_generation{0};
    // Why the video thread last dropped a decoded frame as stale: 1 pre-seek fence, 3 first
    // frame outside the prepared target, 5 display invalidated.
    std::atomic<uint32_t> stale_reason{0};
    // The newest frame the host showed (visible frontier) and the newest the core delivered.
    std::atomic<int64_t> visible_pts_us{INT64_MIN};
    std::atomic<uint64_t> visible_generation{0};
    std::atomic<int64_t> output_pts_us{INT64_MIN};
    std::atomic<uint64_t> output_generation{0};
    // The landed seek's fast-seek flag and tolerance (the prepared target's acceptance).
    std::atomic<uint8_t> fast_seek{0};
    std::atomic<int64_t> tolerance_us{0};
    // The video flush pending for the video thread outside any seek epoch (lane_flush.h).
    std::atomic<uint8_t> video_flush_pending{0};
    // SeekRuntime::video_rebind waits for the video lane.
    std::atomic<uint8_t> video_rebind_pending{0};
    // When the last seek was applied (monotonic microseconds), and the epoch whose end-of-stream
    // marker the video lane took: the audio's release after a seek (video_preroll_release.h).
    std::atomic<int64_t> applied_at_us{0};
    std::atomic<uint64_t> video_end_epoch{0};
};

// A lane marked its part of the preroll of `epoch` done: once every lane the preroll waits for
// is, the preroll ends ("seek preroll complete"); audio done before video is told too. Lock-free;
// exactly one caller ends it.
void note_seek_preroll_lane_done(OvraPlayer* player, uint64_t epoch);

}  // namespace ovra::engine
