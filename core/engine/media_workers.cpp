// Media-worker entry and exit, the start generation's commit and rollback, and the decode
// threads' side of the end-of-stream drain.
#include "core/engine/media_workers.h"

#include <mutex>

#include "core/engine/media_worker_identity.h"
#include "core/engine/player.h"
#include "core/media/log.h"

namespace ovra::engine {
namespace {

using Lock = std::unique_lock<RankedMutex>;

// Both tables are indexed by slot, and slot n belongs to mask bit 1 << n: mask 0x5 names the read
// and audio threads.
constexpr const char* kThreadNames[4] = {"read_thread", "video_decode_thread", "audio_decode_thread",
                                         "subtitle_thread"};
constexpr const char* kRollbackNames[4] = {"read_thread_start_rollback", "video_thread_start_rollback",
                                           "audio_thread_start_rollback", "subtitle_thread_start_rollback"};

// Must not run on the worker being joined, nor with the worker lock held, which a worker needs in
// order to leave. The running flag is cleared even when there is no thread to join, so
// any_worker_running does not stay true.
void join_with_log(OvraPlayer* p, int slot, const char* name) {
    std::thread& thread = p->worker_threads[slot];
    if (!thread.joinable()) {
        p->worker_running[slot].store(0);
        return;
    }
    const int64_t started = monotonic_us();
    OVRA_LOG(kInfo, ovra::log::kTagPlayer, "stop_threads: join %s begin", name);
    thread.join();
    OVRA_LOG(kInfo, ovra::log::kTagPlayer, "stop_threads: join %s done (%lld ms)", name,
             static_cast<long long>((monotonic_us() - started) / 1000));
    p->worker_running[slot].store(0);
}

// Worker lock held: only the drain that is active with this generation and epoch listens.
bool drain_listens_locked(const OvraPlayer* p, uint32_t bit, uint64_t epoch, uint64_t generation) {
    // Both numbers have to match, so a late report about an earlier drain cannot mark the current
    // one; required leaves out lanes this drain does not wait for.
    const EofDrain& d = p->drain;
    return d.active && d.generation == generation && d.epoch == epoch && (d.required & bit);
}

}  // namespace

// The first result wins, as later calls find the drain inactive. The generation is stored with the
// result, so a reader can tell which drain it belongs to.
void finish_drain_locked(OvraPlayer* p, int32_t result) {
    EofDrain& d = p->drain;
    if (!d.active) return;
    d.active = false;
    d.result = result;
    d.result_generation = d.generation;
    p->worker_cond.notify_all();
}

void reserve_drain_token_locked(OvraPlayer* p) {
    EofDrain& d = p->drain;
    // One reservation per drain: a second failing lane keeps the first token.
    if (d.error_token) return;
    // Low bits 00 tell a drain-held reservation from a fatal-error token (01).
    const uint64_t token = 4 * p->error_token_counter.fetch_add(1) + 8;
    // Zero means the slot is free. A counter at 0 gives token 8 and at 1 gives 12, so a token is
    // never mistaken for a free slot. If another token holds the slot, the drain goes on without
    // one.
    uint64_t free_slot = 0;
    if (p->error_reservation.compare_exchange_strong(free_slot, token)) d.error_token = token;
}

void interrupt_drain(OvraPlayer* p) {
    Lock lock(p->worker_lock);
    finish_drain_locked(p, kDrainStopped);
    // Repeated because finish_drain_locked wakes nobody when no drain is active, while other
    // waiters share this condition.
    p->worker_cond.notify_all();
}

// Opens the gate for workers waiting in ovra_media_worker_enter. The token must match the start
// still in progress, with no bit dropped yet. Success clears the token, so a later rollback with
// it does nothing. An empty token succeeds only if its mask is empty too.
bool commit_worker_start(OvraPlayer* p, StartToken* token) {
    if (token->generation == 0) return token->mask == 0;
    Lock lock(p->worker_lock);
    WorkerStart& s = p->worker_start;
    if (s.generation != token->generation || s.phase != StartPhase::kStarting || s.pending != token->mask) return false;
    s.phase = s.pending ? StartPhase::kCommitted : StartPhase::kIdle;
    p->worker_cond.notify_all();
    *token = StartToken{};
    return true;
}

// Turns the waiting workers away, joins them, then frees the start for the next use. A token that
// does not match the current start changes nothing.
void rollback_worker_start(OvraPlayer* p, StartToken* token) {
    if (token->generation == 0) return;
    {
        Lock lock(p->worker_lock);
        WorkerStart& s = p->worker_start;
        if (s.generation != token->generation || s.phase != StartPhase::kStarting || s.pending != token->mask) {
            OVRA_LOG(kError, ovra::log::kTagPlayer,
                     "media worker rollback rejected: token={generation=%llu mask=0x%x} "
                     "owner={generation=%llu phase=%d mask=0x%x}",
                     static_cast<unsigned long long>(token->generation), token->mask,
                     static_cast<unsigned long long>(s.generation), static_cast<int>(s.phase), s.pending);
            return;
        }
        s.phase = StartPhase::kRolledBack;
        ++s.rollbacks;
        p->worker_cond.notify_all();
    }
    // Joined without the worker lock: each worker needs it to wake, drop its pending bit and
    // return.
    for (int slot = 0; slot < 4; ++slot)
        if (token->mask & (1u << slot)) join_with_log(p, slot, kRollbackNames[slot]);
    Lock lock(p->worker_lock);
    WorkerStart& s = p->worker_start;
    // Idle returns only if every worker dropped its bit on the way out; otherwise the phase and
    // the token stay as they are.
    if (s.generation == token->generation && s.phase == StartPhase::kRolledBack && s.pending == 0) {
        s.phase = StartPhase::kIdle;
        *token = StartToken{};
    } else {
        OVRA_LOG(kError, ovra::log::kTagPlayer, "media worker rollback completion mismatch: generation=%llu mask=0x%x",
                 static_cast<unsigned long long>(token->generation), token->mask);
    }
}

void join_workers(OvraPlayer* p) {
    for (int slot = 0; slot < 4; ++slot) join_with_log(p, slot, kThreadNames[slot]);
}

}  // namespace ovra::engine

using namespace ovra::engine;

extern "C" {

// Returns 1 when the worker may run. It waits for the start to be committed or rolled back; a
// rolled-back worker gets 0 and must exit without doing its work.
int32_t ovra_media_worker_enter(OvraPlayer* p, uint32_t bit) {
    if (!p || bit == 0) return 0;
    Lock lock(p->worker_lock);
    WorkerStart& s = p->worker_start;
    p->worker_cond.wait(lock, [&] { return s.phase != StartPhase::kStarting || !(s.pending & bit); });
    // No start is pending for this worker: it is let in during a committed start and refused
    // otherwise.
    if (!(s.pending & bit)) {
        if (s.phase != StartPhase::kCommitted) return 0;
    } else if (s.phase == StartPhase::kCommitted) {
        s.entered |= bit;
        s.left &= ~bit;
        s.pending &= ~bit;
        if (s.pending == 0) s.phase = StartPhase::kIdle;
        p->worker_cond.notify_all();
        // Holds early workers until the last one has entered. With mask 0x6, video leaves 0x4
        // pending and waits; audio then clears it, the phase turns idle and both go on.
        p->worker_cond.wait(lock, [&] { return s.phase != StartPhase::kCommitted; });
    } else {
        // The bit is dropped on refusal too, since rollback_worker_start expects none left after
        // its joins.
        s.pending &= ~bit;
        p->worker_cond.notify_all();
        return 0;
    }
    lock.unlock();
    set_media_worker_identity(p, bit);
    return 1;
}

void ovra_media_worker_leave(OvraPlayer* p, uint32_t bit, int32_t unexpected) {
    if (!p) return;
    bool failure = false;
    {
        Lock lock(p->worker_lock);
        WorkerStart& s = p->worker_start;
        const bool had_entered = (s.entered & bit) != 0;
        s.entered &= ~bit;
        s.left |= bit;
        // An exit counts as a failure only if the worker had been admitted and no abort is under
        // way.
        if (unexpected && had_entered && !p->abort_requested.load()) {
            // While a drain still waits for this lane, the failure goes to the drain instead of
            // raising an error here. A lane that already drained takes the other branch.
            EofDrain& d = p->drain;
            if (d.active && (d.required & bit) && !(d.drained & bit)) {
                d.failed |= bit;
                reserve_drain_token_locked(p);
            } else {
                failure = true;
            }
        }
        p->worker_cond.notify_all();
    }
    // A video worker of a Dolby Vision binding fails its leg instead; the lane tells the host.
    const bool lane_handled =
        failure && bit == OVRA_WORKER_VIDEO && ovra_compressed_dv_note_core_video_leg_failure(p) == 1;
    // The abort flag is read again because it may have been set after the lock was released. The
    // error is raised with the worker lock free, as callbacks must be.
    if (failure && !lane_handled && !p->abort_requested.load())
        ovra_fire_error(p, OVRA_ERR_FAILED, "Media worker exited unexpectedly");
    // Cleared last, so a stop called from an error callback on this thread is still recognised as
    // coming from a worker.
    if (is_media_worker_of(p)) set_media_worker_identity(nullptr, 0);
}

// The worker lock is held by the guard from this call to the end call, which the thread-safety
// analysis cannot follow.
int32_t ovra_media_worker_begin_eof_decoder_input(OvraPlayer* p, uint32_t bit, uint64_t epoch, uint64_t generation,
                                                  OvraEofDecoderInputGuard* guard) NO_THREAD_SAFETY_ANALYSIS {
    if (!guard) return 0;
    *guard = OvraEofDecoderInputGuard{};
    if (!p || (bit != OVRA_WORKER_VIDEO && bit != OVRA_WORKER_AUDIO) || epoch < 1 || generation == 0) return 0;
    // Locked by hand because the lock outlives this function. While it is held, the drain cannot
    // be finished or interrupted between the check and the decoder taking its end of input.
    p->worker_lock.lock();
    const EofDrain& d = p->drain;
    // The lane must still be awaited, with no outcome recorded for it, and neither a seek nor an
    // abort may have overtaken the drain.
    const bool wanted = drain_listens_locked(p, bit, epoch, generation) &&
                        !((d.drained | d.failed | d.timed_out) & bit) &&
                        static_cast<uint64_t>(p->seek_epoch.load()) == epoch && !p->abort_requested.load();
    if (!wanted) {
        p->worker_lock.unlock();
        return 0;
    }
    guard->held = 1;
    guard->lock = &p->worker_lock;
    return 1;
}

void ovra_media_worker_end_eof_decoder_input(OvraEofDecoderInputGuard* guard) NO_THREAD_SAFETY_ANALYSIS {
    // An unheld guard is ignored. Begin clears the guard before its other checks, so this may be
    // called whatever begin returned.
    if (!guard || !guard->held) return;
    guard->held = 0;
    static_cast<RankedMutex*>(guard->lock)->unlock();
    guard->lock = nullptr;
}

void ovra_media_worker_note_eof_drained(OvraPlayer* p, uint32_t bit, uint64_t epoch, uint64_t generation) {
    // Bit 1 is the read thread, which has no decoder to drain.
    if (!p || bit < 2) return;
    Lock lock(p->worker_lock);
    if (drain_listens_locked(p, bit, epoch, generation)) p->drain.drained |= bit;
    p->worker_cond.notify_all();
}

void ovra_media_worker_note_eof_failed(OvraPlayer* p, uint32_t bit, uint64_t epoch, uint64_t generation) {
    if (!p || bit < 2) return;
    Lock lock(p->worker_lock);
    if (drain_listens_locked(p, bit, epoch, generation)) {
        p->drain.failed |= bit;
        // Reserves the error slot under the same lock that records the failure, so a thread that
        // sees the failed bit also sees the outcome of the reservation.
        reserve_drain_token_locked(p);
    }
    p->worker_cond.notify_all();
}

}  // extern "C"
