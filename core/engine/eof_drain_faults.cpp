// The end-of-stream drain's test faults and barriers, and the decode threads' calls that meet
// them.
#include "core/engine/eof_drain_faults.h"

#include <chrono>

#include "core/engine/media_workers.h"
#include "core/engine/player.h"
#include "core/include/ovidra_core_runtime.h"

namespace ovra::engine {
namespace {

using Lock = std::unique_lock<RankedMutex>;

// Longest sleep between two checks of a hold's condition. The abort and seek flags are atomics
// read by polling, so a change made without a notify on worker_cond is still seen after about 100
// ms.
constexpr auto kBarrierSlice = std::chrono::microseconds(100'000);

// Both numbers must match, so a drain started later, or the same generation under another seek
// epoch, does not pass for the one the caller meant.
bool drain_is(const EofDrain& d, uint64_t generation, uint64_t epoch) {
    return d.active && d.generation == generation && d.epoch == epoch;
}

// Worker lock held: a drain-side barrier armed for this generation holds the read thread until it
// is released, the drain ends or is fully drained, the player aborts, or (at the timeout) a lane
// fails.
void hold_at_locked(OvraPlayer* p, Lock& lock, EofDrainBarrier& barrier, uint64_t generation, bool end_on_failure) {
    // A drain of another generation passes through and leaves the barrier armed for its own.
    if (barrier.token == 0 || barrier.token != generation) return;
    // Set under the worker lock before the first wait; the timeout barrier's release is refused
    // until this is true.
    barrier.entered = true;
    p->worker_cond.notify_all();
    const EofDrain& d = p->drain;
    // Evaluated afresh after each wait, since wait_for gives up the lock and the drain may change
    // meanwhile. With required 6 and drained 2, bit 4 is still outstanding and the hold goes on;
    // at drained 6 the mask is 0 and it ends.
    auto holding = [&] {
        return !barrier.released && d.active && d.generation == generation && (d.required & ~d.drained) != 0 &&
               !(end_on_failure && d.failed) && !p->abort_requested.load();
    };
    while (holding()) p->worker_cond.wait_for(lock, kBarrierSlice);
    // Disarms whatever ended the hold, so a barrier works once and the slot can be armed again. A
    // release that comes after this finds token 0 and returns 0.
    barrier = EofDrainBarrier{};
    p->worker_cond.notify_all();
}

// Returns 1 when armed, or 0 while the slot still holds a token, so an earlier barrier is not
// overwritten under a waiting thread.
int32_t arm_barrier(OvraPlayer* p, EofDrainBarrier& barrier, uint64_t token, uint32_t bit) {
    Lock lock(p->worker_lock);
    if (barrier.token != 0) return 0;
    barrier = EofDrainBarrier{token, bit, false, false};
    return 1;
}

// Token and bit must be the ones the barrier was armed with. With needs_entry the call also
// returns 0 until a thread has arrived, and the caller has to try again.
int32_t release_barrier(OvraPlayer* p, EofDrainBarrier& barrier, uint64_t token, uint32_t bit, bool needs_entry) {
    Lock lock(p->worker_lock);
    if (barrier.token == 0 || barrier.token != token || barrier.bit != bit || (needs_entry && !barrier.entered))
        return 0;
    // Only marks the record; the held thread clears it on its way out, so arming stays refused
    // until then. When no entry is needed, a release may come first, and the thread that arrives
    // later passes straight through and disarms.
    barrier.released = true;
    p->worker_cond.notify_all();
    return 1;
}

}  // namespace

int64_t drain_timeout_us_locked(const OvraPlayer* p, uint64_t generation, uint64_t epoch) {
    const EofDrainFault& f = p->drain_faults.fault;
    // `armed` is not tested: the worker clears it when it takes the fault, but the shortened
    // deadline has to last for the rest of that drain. A deadline of 0 means the normal timeout.
    const bool own = f.kind == 2 && f.deadline_us > 0 && f.generation == generation && f.epoch == epoch;
    return own ? f.deadline_us : kDrainTimeoutUs;
}

void hold_at_timeout_barrier_locked(OvraPlayer* p, Lock& lock, uint64_t generation) {
    // A lane failure ends this hold, hence the true.
    hold_at_locked(p, lock, p->drain_faults.timeout, generation, true);
}

void hold_at_failure_barrier_locked(OvraPlayer* p, Lock& lock, uint64_t generation) {
    // The failure is what brings the thread here, so it must not end the hold as well; false keeps
    // it waiting.
    hold_at_locked(p, lock, p->drain_faults.failure, generation, false);
}

}  // namespace ovra::engine

using namespace ovra::engine;

extern "C" {

// Returns 0 for no fault, or the kind taken: 1 at once, 2 only after the stall is over.
int32_t ovra_media_worker_apply_eof_test_fault(OvraPlayer* p, uint32_t bit, uint64_t epoch, uint64_t generation) {
    if (!p || bit < 2) return 0;
    Lock lock(p->worker_lock);
    EofDrainFault& f = p->drain_faults.fault;
    const EofDrain& d = p->drain;
    // The fault fires only while its own drain is active and still waits for this worker; a worker
    // already marked drained leaves it armed.
    if (!f.armed || f.bit != bit || f.generation != generation || f.epoch != epoch || !drain_is(d, generation, epoch) ||
        !(d.required & bit) || (d.drained & bit))
        return 0;
    // Cleared before the stall, whose waits release the lock, so the fault cannot be taken twice.
    f.armed = false;
    ++f.consumed;
    // Copied because the record may be armed anew while the stall below has released the lock.
    const int32_t kind = f.kind;
    if (kind != 2) return kind;
    // The stall gives way to a seek as soon as it is requested or the epoch has moved, so a
    // stalled worker does not hold a seek up.
    while (drain_is(d, generation, epoch) && !p->abort_requested.load() && !p->seek_requested.load() &&
           static_cast<uint64_t>(p->seek_epoch.load()) == epoch)
        p->worker_cond.wait_for(lock, kBarrierSlice);
    return kind;
}

void ovra_media_worker_wait_eof_decoder_input_test_barrier(OvraPlayer* p, uint32_t bit, uint64_t generation) {
    // Generation 0 must be turned away here, as it would equal the token of a disarmed barrier.
    if (!p || generation == 0) return;
    Lock lock(p->worker_lock);
    EofDrainBarrier& barrier = p->drain_faults.decoder_input;
    if (barrier.token != generation || barrier.bit != bit) return;
    barrier.entered = true;
    p->worker_cond.notify_all();
    while (!barrier.released && !p->abort_requested.load()) p->worker_cond.wait_for(lock, kBarrierSlice);
    // Only a release or an abort gets here; unlike the read thread's holds, the end of the drain
    // does not free the decode thread.
    barrier = EofDrainBarrier{};
    p->worker_cond.notify_all();
}

// Called with the worker lock held by the caller's guard: counts with atomics only.
void ovra_media_worker_note_eof_decoder_input_dispatch(OvraPlayer* p, uint32_t bit, uint64_t epoch,
                                                       uint64_t generation) {
    if (!p) return;
    EofDrainFaults& f = p->drain_faults;
    f.dispatches.fetch_add(1);
    // Read once, so that the comparison and the epoch recorded below agree even if a seek moves it
    // in between.
    const uint64_t current = static_cast<uint64_t>(p->seek_epoch.load());
    if (epoch == current) return;
    // A dispatch for epoch 3 while the player is at 4 counts in both counters and stores 3 as the
    // stale epoch and 4 as the current one. The fields below describe the latest stale dispatch
    // only.
    f.stale_dispatches.fetch_add(1);
    f.last_stale_bit.store(bit);
    f.last_stale_generation.store(generation);
    f.last_stale_epoch.store(epoch);
    f.epoch_at_stale.store(current);
}

int32_t ovra_test_arm_eof_drain_fault(OvraPlayer* p, uint32_t bit, int32_t kind, uint64_t generation, uint64_t epoch,
                                      int64_t deadline_us) {
    // Worker bits start at 2, and a deadline goes only with a stall (kind 2).
    if (!p || bit < 2 || (kind != 1 && kind != 2) || generation == 0 || epoch < 1 || deadline_us < 0 ||
        (deadline_us != 0 && kind != 2))
        return 0;
    Lock lock(p->worker_lock);
    EofDrainFault& f = p->drain_faults.fault;
    if (f.armed) return 0;
    // Carried over because the assignment below replaces the whole record; the count runs on
    // across armings.
    const uint32_t consumed = f.consumed;
    f = EofDrainFault{true, bit, kind, generation, epoch, deadline_us, consumed};
    return 1;
}

int32_t ovra_test_set_eof_timeout_barrier(OvraPlayer* p, uint64_t token) {
    // This barrier belongs to the whole drain, so its bit is 0, and the release must pass 0 too.
    return p && token ? arm_barrier(p, p->drain_faults.timeout, token, 0) : 0;
}

int32_t ovra_test_release_eof_timeout_barrier(OvraPlayer* p, uint64_t token) {
    return p && token ? release_barrier(p, p->drain_faults.timeout, token, 0, true) : 0;
}

int32_t ovra_test_set_eof_failure_barrier(OvraPlayer* p, uint64_t token) {
    return p && token ? arm_barrier(p, p->drain_faults.failure, token, 0) : 0;
}

int32_t ovra_test_release_eof_failure_barrier(OvraPlayer* p, uint64_t token) {
    return p && token ? release_barrier(p, p->drain_faults.failure, token, 0, false) : 0;
}

int32_t ovra_test_set_eof_decoder_input_barrier(OvraPlayer* p, uint32_t bit, uint64_t token) {
    if (!p || token == 0 || (bit != OVRA_WORKER_VIDEO && bit != OVRA_WORKER_AUDIO)) return 0;
    // The counters are reset only once the barrier is armed, so a refused call leaves the running
    // counts alone.
    if (arm_barrier(p, p->drain_faults.decoder_input, token, bit) != 1) return 0;
    EofDrainFaults& f = p->drain_faults;
    f.dispatches.store(0);
    f.stale_dispatches.store(0);
    f.last_stale_bit.store(0);
    f.last_stale_generation.store(0);
    f.last_stale_epoch.store(0);
    f.epoch_at_stale.store(0);
    return 1;
}

int32_t ovra_test_release_eof_decoder_input_barrier(OvraPlayer* p, uint32_t bit, uint64_t token) {
    return p && token ? release_barrier(p, p->drain_faults.decoder_input, token, bit, false) : 0;
}

FfiEofDecoderInputDispatchSnapshot ovra_test_get_eof_decoder_input_dispatch_snapshot(OvraPlayer* p) {
    FfiEofDecoderInputDispatchSnapshot s{};
    if (!p) return s;
    // Reads the atomics without the worker lock; a null player gives an all-zero snapshot.
    const EofDrainFaults& f = p->drain_faults;
    s.dispatch_count = f.dispatches.load();
    s.stale_epoch_dispatch_count = f.stale_dispatches.load();
    s.last_stale_worker = f.last_stale_bit.load();
    s.last_stale_drain_generation = f.last_stale_generation.load();
    s.last_stale_epoch = f.last_stale_epoch.load();
    s.current_epoch_at_stale = f.epoch_at_stale.load();
    return s;
}

}  // extern "C"
