/*
 * Stops a player and decides which thread may do so. begin_teardown claims ownership under the
 * admission lock, cancels seeks and waits for an open in flight. stop_with_owned_teardown then
 * stops the workers, closes the media, resets the runtime, commits Stopped and gives the ownership
 * back through finish_owned_teardown, which wakes the callers waiting on admission_cond. The order
 * matters throughout: workers are joined before their queues and demuxer go, and the abort flag is
 * cleared only after that. Seek results are delivered with the admission lock released.
 */
#include "core/engine/teardown.h"

#include <mutex>

#include "core/engine/fatal_error.h"
#include "core/engine/media_workers.h"
#include "core/engine/open_candidate.h"
#include "core/engine/seek_engine.h"
#include "core/engine/state_dispatch.h"
#include "core/media/log.h"

namespace ovra::engine {
namespace {

using Lock = std::unique_lock<RankedMutex>;

void clear_abort_and_reservation(OvraPlayer* p) {
    p->abort_requested.store(0);
    p->error_reservation.store(0);
    clear_terminal_claim(p);
    p->video_suspended.store(0);
}

void publish_abort(OvraPlayer* p) {
    Lock lifecycle(p->lifecycle_lock);
    publish_abort_owned(p);
}

// The abort is published before any wake-up, so a woken worker finds it set when it checks again.
// The join comes last, once every wait handled here has been ended.
void stop_threads(OvraPlayer* p) {
    OVRA_LOG(kInfo, ovra::log::kTagPlayer, "stop_threads: begin custom_io=%d read=%d video=%d audio=%d subtitle=%d",
             p->demuxer.open.custom_io, p->worker_running[0].load(), p->worker_running[1].load(),
             p->worker_running[2].load(), p->worker_running[3].load());
    const int64_t started = monotonic_us();
    publish_abort(p);
    interrupt_drain(p);
    {
        // Taking the mutex before notifying closes the gap in which a worker has tested its
        // condition but is not yet asleep; a notification sent then would be lost. The two blocks
        // below do the same for their own conditions.
        Lock lock(p->worker_lock);
        p->worker_cond.notify_all();
    }
    {
        Lock lock(p->read_wake_lock);
        p->read_wake_cond.notify_all();
    }
    {
        // A lane held while paused waits on the state condition.
        Lock lock(p->state_lock);
        p->state_cond.notify_all();
    }
    ovra_packet_queue_abort(&p->video_queue);
    ovra_packet_queue_abort(&p->audio_queue);
    ovra_packet_queue_abort(&p->subtitle_queue);
    ovra_demuxer_abort_prefetch(&p->demuxer);
    join_workers(p);
    OVRA_LOG(kInfo, ovra::log::kTagPlayer, "stop_threads: complete (%lld ms)",
             static_cast<long long>((monotonic_us() - started) / 1000));
}

// The records start afresh, but the generations and the rollback count carry over, so the numbers
// go on counting instead of repeating values from before the stop.
void reset_worker_records(OvraPlayer* p) {
    Lock lock(p->worker_lock);
    const uint64_t start_generation = p->worker_start.generation;
    const uint64_t rollbacks = p->worker_start.rollbacks;
    const uint64_t drain_generation = p->drain.generation;
    p->worker_start = WorkerStart{};
    p->worker_start.generation = start_generation;
    p->worker_start.rollbacks = rollbacks;
    p->drain = EofDrain{};
    p->drain.generation = drain_generation;
    p->video_tail = DeliveredTail{};
    p->audio_tail = DeliveredTail{};
    forget_output_tail_locked(p);
}

}  // namespace

// On kOwned and kOpenOnOwnThread the calling thread holds the teardown, and others wait until
// finish_owned_teardown is called from that same thread. The other results leave the caller
// without a new claim.
TeardownClaim begin_teardown(OvraPlayer* p, bool finalizer) {
    if (!p) return TeardownClaim::kRefused;
    Lock lock(p->admission_lock);
    TeardownRecord& t = p->teardown;
    const std::thread::id self = std::this_thread::get_id();
    // Once destruction has been requested, only the finalizer may still start a teardown.
    if (t.destroy_requested && !finalizer) return TeardownClaim::kRefused;
    const bool opening_thread = t.open.active_generation != 0 && t.open.owner == self;
    const bool executor_owner = p->seek.executor_owner.load() == self;
    if (t.in_progress) {
        if (t.owner == self) return TeardownClaim::kAlreadyOwn;
        // The other teardown waits for this thread's open or seek to end: waiting here would hang.
        if (opening_thread || executor_owner) return TeardownClaim::kWouldWaitForItself;
        // The count covers threads still inside this wait. The second notification tells other
        // waiters on the condition that it has dropped.
        ++t.waiters;
        p->admission_cond.wait(lock, [&] { return !t.in_progress; });
        --t.waiters;
        p->admission_cond.notify_all();
        return TeardownClaim::kFinishedElsewhere;
    }
    t.in_progress = true;
    t.owner = self;
    if (t.open.active_generation) {
        t.open.cancel_requested = true;
        if (opening_thread) t.open.stop_requested_on_own_thread = true;
    }
    // The seek in flight ends as cancelled now, before the abort can make it fail.
    PendingTerminal cancelled[2];
    const int cancelled_count = cancel_seeks_for_teardown(p, cancelled);
    if (t.open.active_generation) publish_abort(p);
    // The lock is released for waking and delivery, so a callback that needs admission does not
    // block on this thread. in_progress stays set, which keeps the claim meanwhile.
    lock.unlock();
    wake_seek_workers(p);
    for (int i = 0; i < cancelled_count; ++i) deliver_seek_landing_terminal(p, cancelled[i]);
    lock.lock();
    // Tested again because the open may have ended while the lock was released.
    if (!t.open.active_generation) return TeardownClaim::kOwned;
    if (opening_thread) return TeardownClaim::kOpenOnOwnThread;
    p->admission_cond.wait(lock, [&] { return t.open.active_generation == 0; });
    return TeardownClaim::kOwned;
}

void finish_owned_teardown(OvraPlayer* p) {
    Lock lock(p->admission_lock);
    // Only the owning thread may end the teardown. A mismatch is logged and changes nothing, so
    // the real owner keeps its claim.
    if (!p->teardown.in_progress || p->teardown.owner != std::this_thread::get_id()) {
        OVRA_LOG(kError, ovra::log::kTagPlayer, "teardown ownership mismatch");
        return;
    }
    p->teardown.in_progress = false;
    p->teardown.owner = std::thread::id{};
    p->admission_cond.notify_all();
}

void stop_with_owned_teardown(OvraPlayer* p) {
    // Nothing is left to stop, but begin_teardown may have published an abort for an open that has
    // since ended, so the flag still has to be cleared and the ownership returned.
    if (p->state.load() == OVRA_STATE_STOPPED && !any_worker_running(p) && !p->demuxer.open.format) {
        clear_abort_and_reservation(p);
        finish_owned_teardown(p);
        return;
    }
    const int64_t started = monotonic_us();
    OVRA_LOG(kInfo, ovra::log::kTagPlayer, "stopping");
    stop_threads(p);
    // A Ready-state seek on another thread ends before the demuxer goes.
    ReadyExecutorHold executor(p);
    // A second pass after the one in begin_teardown, for seeks still registered now that the
    // workers are joined. Their results are kept until the executor is released below.
    PendingTerminal cancelled[2];
    const int cancelled_count = cancel_seeks_for_teardown(p, cancelled);
    OVRA_LOG(kInfo, ovra::log::kTagPlayer, "stopping: threads stopped (%lld ms), closing decoders/demuxer",
             static_cast<long long>((monotonic_us() - started) / 1000));
    ovra_packet_queue_flush(&p->video_queue);
    ovra_packet_queue_flush(&p->audio_queue);
    ovra_packet_queue_flush(&p->subtitle_queue);
    discard_open_candidate(p);
    OVRA_LOG(kInfo, ovra::log::kTagPlayer, "stopping: decoders/demuxer closed");
    reset_worker_records(p);
    p->buffering.store(0);
    p->first_video_frame.store(0);
    p->last_video_output_us.store(0);
    p->color_semantic_evidence.store(0);
    clear_abort_and_reservation(p);
    executor.release();
    for (int i = 0; i < cancelled_count; ++i) deliver_seek_landing_terminal(p, cancelled[i]);
    // Stopped is committed while the teardown is still owned, so a caller waiting in
    // begin_teardown returns only after the state has changed.
    set_state_internal(p, OVRA_STATE_STOPPED, false, nullptr);
    OVRA_LOG(kInfo, ovra::log::kTagPlayer, "stopping complete (%lld ms)",
             static_cast<long long>((monotonic_us() - started) / 1000));
    finish_owned_teardown(p);
}

// A claim other than kOwned ends the call here: the stop has already run elsewhere, is left to the
// open on this thread, or was refused.
void stop_internal(OvraPlayer* p) {
    // From a Ready-state seek's own callback: the seek stops the player when it ends.
    if (defer_stop_to_ready_seek(p)) return;
    if (begin_teardown(p, false) == TeardownClaim::kOwned) stop_with_owned_teardown(p);
}

}  // namespace ovra::engine
