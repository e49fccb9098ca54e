// The seek machinery's entry points inside the engine: admission, execution by the read thread
// or the Ready-state executor, and the teardown cancellation (the output-callback gates are
// presentation_lease.h). Exported seek functions are thin wrappers over these.
//
// Threads: admission runs on any host thread (or a decode thread, for a seek deferred from an
// output callback); run_published_seek on the read thread; the Ready-state execution on the
// admitting thread while it holds the ready-seek executor lock. Receipts and the position
// callback are delivered with no player lock held.
#pragma once

#include <cstdint>

#include "core/engine/player.h"

namespace ovra::engine {

// A landing terminal still to be delivered once the caller holds no lock.
struct PendingTerminal {
    bool present = false;
    OvraSeekOperation op{};
    uint32_t kind = 0;
    int32_t error = 0;
};

inline constexpr uint64_t kAnySeekOrder = UINT64_MAX;

// The one admission routine. replay: the Completed replay of play. With target_us and
// tolerance_us (both or neither, and then a receipt) the integer values are used. With
// admitted_before (an admitted_seek_count taken earlier) the seek is refused with
// OVRA_ERR_STALE when any seek was admitted since; a seek deferred from an output callback is
// admitted after it without that check.
int32_t seek_internal(OvraPlayer* player, bool replay, const int64_t* target_us, const int64_t* tolerance_us,
                      FfiSeekAdmissionReceiptV1* receipt, double target, double tolerance,
                      uint64_t admitted_before = kAnySeekOrder);
// Inside a Ready-state seek's own callbacks (its landing receipts and position), a play or a
// stop asked for on that thread is recorded instead of run (true): the seek runs them when it
// ends, a stop first, then a seek asked for meanwhile, then the play.
bool defer_play_to_ready_seek(OvraPlayer* player, bool replay_completed);
bool defer_stop_to_ready_seek(OvraPlayer* player);
// How many seeks the player admitted so far (the last seek generation handed out).
uint64_t admitted_seek_count(OvraPlayer* player);
void deliver_seek_landing_terminal(OvraPlayer* player, const PendingTerminal& terminal);
// Position callback (slot 3) with a landed seek's target, so that the host's clock moves at once.
void deliver_seek_position(OvraPlayer* player, double landed);
// Lifecycle lock held: op becomes the published operation (the seek flags go up); a published
// operation it supersedes comes back for its terminal (kind 3, error -11).
PendingTerminal publish_seek_operation_locked(OvraPlayer* player, const OvraSeekOperation& op);
// Wakes the read thread and the decode lanes out of their waits after a seek changed.
void wake_seek_workers(OvraPlayer* player);

// Disarms the seek preroll: video and audio count as having reached its target, which is gone
// with its epoch, and no empty tail is confirmed.
void reset_seek_preroll(OvraPlayer* player);

// Read thread: executes the published operation, if one waits; returns at once otherwise.
void run_published_seek(OvraPlayer* player);
// Executes an operation the caller took from the published slot (phase 3); the terminal to
// deliver is returned. landed_out: the position applied, when it landed.
PendingTerminal ovra_execute_seek_demux_commit(OvraPlayer* player, const OvraSeekOperation& op, bool ready_state,
                                               double* landed_out);
// Lifecycle lock held: takes the published operation if it is op (phase 2 -> 3).
bool take_published_locked(OvraPlayer* player, uint64_t operation_id, uint64_t generation, OvraSeekOperation* out);
// A seek admitted after the executing one took its operation waits (its IO interrupts the
// executing one's): the newer seek owns the demuxer next.
bool newer_seek_pending(const OvraPlayer* player);
// The rollback of a remote Matroska seek that failed after it may have moved the cursor, to
// `position` under the source-access lock: 0 restored or the demuxer restore's error; -11 the
// source changed from `expected` (before or during the restore) or a newer seek is pending; -7
// skipped before any IO (the blocking-IO deadline is not armed or has passed, the operation
// deadline has passed, or abort). *attempted: the demuxer restore ran.
int32_t restore_remote_matroska_position_if_source_current(OvraPlayer* player,
                                                           const SourceAccessRuntimeSnapshot& expected,
                                                           const char* reason, uint64_t transaction_id,
                                                           uint64_t seek_generation, int64_t deadline_us,
                                                           bool* attempted, double position);
// A Blu-ray transport timeline read over HTTP: its tolerant seeks take a capped preroll.
bool remote_bluray_transport(const OvraPlayer* player, const SyncPolicy& policy);

// Teardown (teardown owned, workers joined): cancels the published and queued operations and
// returns their terminals (kind 4, error -7) for delivery after the stop.
int cancel_seeks_for_teardown(OvraPlayer* player, PendingTerminal out[2]);

// The ready-seek executor lock, taken by play and stop so that neither overlaps a Ready-state
// seek; held = false when this thread already holds it.
class ReadyExecutorHold {
  public:
    explicit ReadyExecutorHold(OvraPlayer* player);
    ~ReadyExecutorHold();
    ReadyExecutorHold(const ReadyExecutorHold&) = delete;
    ReadyExecutorHold& operator=(const ReadyExecutorHold&) = delete;
    void release();

  private:
    OvraPlayer* player_;
    bool held_ = false;
};

}  // namespace ovra::engine
