// Media workers (read, video, audio, subtitle threads) and the end-of-stream drain.
//
// A start generation: play creates the needed threads while the record is "starting"; each
// worker waits at its entry until the start is committed (Playing published) or rolled back,
// so all workers of a generation begin together. A worker that ends without an abort having
// been asked is a fatal error, unless a drain absorbs it as a failed lane.
//
// The drain: at the end of the source the read thread queues a marker into every lane that
// must finish the medium, waits for each decoder's drained or failed report under a deadline
// that any consumption extends, checks the tail evidence and only then commits Completed.
// Every record here is guarded by the player's worker lock and condition (a leaf lock).
#pragma once

#include <cstdint>

#include "core/include/ovidra_core_media.h"
#include "core/include/ovidra_core_runtime.h"

struct OvraPlayer;

namespace ovra::engine {

enum class StartPhase : int32_t { kIdle = 0, kStarting = 1, kCommitted = 2, kRolledBack = 3 };

struct WorkerStart {
    StartPhase phase = StartPhase::kIdle;
    uint64_t generation = 0;
    uint32_t pending = 0;
    uint32_t entered = 0;
    uint32_t left = 0;
    uint64_t rollbacks = 0;
};

struct StartToken {
    uint64_t generation = 0;
    uint32_t mask = 0;
};

enum DrainResult : int32_t {
    kDrainNone = 0,
    kDrainCompleted = 1,
    kDrainLaneFailed = 2,
    kDrainMarkerNotQueued = 3,
    kDrainDeadline = 4,
    kDrainPremature = 5,
    kDrainSuperseded = 6,
    kDrainStopped = 7
};

struct EofDrain {
    bool active = false;
    uint64_t generation = 0;
    uint64_t epoch = 0;
    uint64_t seek_generation = 0;
    uint32_t lanes = 0;
    uint32_t required = 0;
    uint32_t drained = 0;
    uint32_t failed = 0;
    uint32_t timed_out = 0;
    uint64_t error_token = 0;
    int64_t deadline_us = 0;
    int32_t result = kDrainNone;
    uint64_t result_generation = 0;
};

// The end of the last frame a lane delivered for output, under the epoch it belongs to.
struct DeliveredTail {
    bool valid = false;
    uint64_t epoch = 0;
    double end = 0.0;  // seconds
    // The video decoder binding the frame was delivered under: a tail of a decoder the player
    // replaced since is no evidence of the end. The audio tail keeps none.
    OvraVideoTsBinding binding{};
};

// A frame a seek to the end held back, which may show the end holds no frame to present.
struct EmptyTailCandidate {
    bool valid = false;
    uint64_t terminal_frames = 0;  // the terminal-frame count when it was taken
    uint64_t operation_id = 0;
    uint64_t epoch = 0;
    int64_t pts_us = 0;
    int64_t duration_us = 0;
    int64_t end_us = 0;
};

constexpr int64_t kDrainTimeoutUs = 5'000'000;

// The video stream's duration as the end the delivered video must reach; NaN when unknown.
double expected_video_tail(OvraPlayer* player);

// Records for the host carry the seek generation of an epoch: max(epoch, 1) - 1.
inline uint64_t host_seek_generation(uint64_t epoch) { return epoch > 1 ? epoch - 1 : 0; }

// Worker lock held. Records the result once for the drain's generation.
void finish_drain_locked(OvraPlayer* player, int32_t result);
// Reserves a drain-held error token when the drain has none (worker lock held).
void reserve_drain_token_locked(OvraPlayer* player);
// Stop and fatal errors: ends a running drain with "stopped" and wakes its waiters.
void interrupt_drain(OvraPlayer* player);

// Start of a generation (play) under the worker lock: the threads are created by the caller.
bool commit_worker_start(OvraPlayer* player, StartToken* token);
void rollback_worker_start(OvraPlayer* player, StartToken* token);
// A lane turned on while Playing or Buffering: starts its decode worker (bit) as a generation
// of its own when it is not running. Called inside a track switch's media operation (admission
// lock), so no guarded state commit or teardown runs meanwhile; a Paused or Ready player starts
// it at play.
void start_lane_worker(OvraPlayer* player, uint32_t bit);
// Joins every worker thread that was started (stop).
void join_workers(OvraPlayer* player);

// Read thread: the drain at the end of the source. Returns true to keep reading.
bool run_eof_drain(OvraPlayer* player, const SourceEofEvidence& evidence);

}  // namespace ovra::engine
