/*
 * Decides whether a lane may work on or emit output for an epoch while seeks come and go. Two
 * mechanisms are kept apart: a lease holds the lifecycle lock between its begin and end calls,
 * while an output callback holds no lock and is tracked by a count on the player plus a per-thread
 * chain. Deferred seeks and admission barriers shut the same output gate and share one condition
 * variable with the callbacks that drain. The extern "C" functions at the end check their
 * arguments and forward to the namespace functions.
 */
#include "core/engine/presentation_lease.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "core/engine/seek_engine.h"

namespace ovra::engine {
namespace {

using Lock = std::unique_lock<RankedMutex>;

// The player pointer is only compared, never dereferenced here.
struct OpenCallback {
    uint64_t token;
    const OvraPlayer* player;
};

// This thread's open output callbacks, innermost last.
thread_local std::vector<OpenCallback> t_open_callbacks;
// Counts per thread, so two threads can both hold token 1. A token therefore means something only
// together with the thread that opened it.
thread_local uint64_t t_last_token = 0;
thread_local bool t_dispatching_deferred = false;

// The lifecycle condition is broadcast when an operation ends; an abort does not wake it, so the
// wait looks again every few milliseconds.
constexpr auto kLaneRecheck = std::chrono::milliseconds(10);

// A lane is one single bit; a combination such as 3 is refused.
bool valid_lane(uint32_t lane) { return lane == 1 || lane == 2 || lane == 4; }

bool committed(const OvraPlayer* p, uint64_t epoch) { return epoch == static_cast<uint64_t>(p->seek_epoch.load()); }

// Lifecycle lock held.
bool operation_active_locked(const OvraPlayer* p) {
    const SeekSlot& s = p->seek.published;
    // Relies on the order of the phase enumerators: each phase from kPublished to kApplying, both
    // included, counts as active.
    return s.present && s.op.phase >= OvraSeekPhase::kPublished && s.op.phase <= OvraSeekPhase::kApplying;
}

bool binding_current(OvraPlayer* p, const OvraVideoTsBinding* binding) {
    const OvraVideoTsBinding current = ovra_video_ts_authority_capture_binding(p);
    return ovra_video_ts_binding_matches(binding, &current) == 1;
}

bool thread_inside_callback_of(const OvraPlayer* p) {
    return std::any_of(t_open_callbacks.begin(), t_open_callbacks.end(),
                       [&](const OpenCallback& c) { return c.player == p; });
}

}  // namespace

bool wait_for_presentation_lane(OvraPlayer* p, uint64_t epoch) {
    Lock lock(p->lifecycle_lock);
    while (operation_active_locked(p) && !p->abort_requested.load()) p->lifecycle_cond.wait_for(lock, kLaneRecheck);
    // The lock is released on return, so a true answer can already be stale. Work that depends on
    // the epoch staying committed must still take a lease.
    return !p->abort_requested.load() && committed(p, epoch);
}

bool begin_presentation_lease(OvraPlayer* p, uint64_t epoch, const OvraVideoTsBinding* binding) {
    p->lifecycle_lock.lock();
    // All conditions are tested under the lock that is then kept, so the caller starts from the
    // state that was tested. On refusal the lock is released and no end call may follow.
    if (!p->abort_requested.load() && !operation_active_locked(p) && committed(p, epoch) &&
        (!binding || binding_current(p, binding)))
        return true;
    p->lifecycle_lock.unlock();
    return false;
}

void end_presentation_lease(OvraPlayer* p) { p->lifecycle_lock.unlock(); }

bool presentation_allows_output(OvraPlayer* p, uint64_t epoch) {
    if (!begin_presentation_lease(p, epoch, nullptr)) return false;
    end_presentation_lease(p);
    return true;
}

bool begin_output_callback(OvraPlayer* p, uint64_t epoch, const OvraVideoTsBinding* binding, uint64_t* token) {
    *token = 0;
    if (binding && !binding_current(p, binding)) return false;
    {
        Lock lock(p->seek_output_lock);
        // Tested and counted under one lock: a barrier raised at the same moment either sees this
        // callback in the count and waits for it, or is seen here and refuses it.
        if (p->abort_requested.load() || p->seek_admission_barriers > 0 || p->seek.output_seek.pending ||
            p->seek_requested.load() || !committed(p, epoch))
            return false;
        ++p->seek_output_leases;
    }
    // 0 stands for no token, so a counter that wraps round to 0 steps on to 1.
    if (++t_last_token == 0) ++t_last_token;
    t_open_callbacks.push_back({t_last_token, p});
    *token = t_last_token;
    return true;
}

void end_output_callback(OvraPlayer* p, uint64_t token) {
    const auto open = std::find_if(t_open_callbacks.begin(), t_open_callbacks.end(),
                                   [&](const OpenCallback& c) { return c.token == token && c.player == p; });
    // Searching only this thread's chain makes a second end of the same token harmless: the count
    // is lowered once per opened callback.
    if (token == 0 || open == t_open_callbacks.end()) return;
    t_open_callbacks.erase(open);
    Lock lock(p->seek_output_lock);
    if (p->seek_output_leases > 0) --p->seek_output_leases;
    // Barrier waiters and gate waiters share this condition with different predicates, so all of
    // them are woken.
    p->seek_output_cond.notify_all();
}

bool wait_for_output_gate(OvraPlayer* p, std::chrono::milliseconds slice) {
    Lock lock(p->seek_output_lock);
    const auto open = [&]() REQUIRES(p->seek_output_lock) {
        return p->seek_admission_barriers == 0 && !p->seek.output_seek.pending;
    };
    if (open()) return false;
    // An abort and a seek publication do not signal this condition: the slice bounds the wait.
    p->seek_output_cond.wait_for(lock, slice, [&]() REQUIRES(p->seek_output_lock) {
        return open() || p->abort_requested.load() || p->seek_requested.load();
    });
    // True means only that the gate was found shut on entry, even if it opened during the wait.
    // The caller has to try to begin its output again.
    return true;
}

bool inside_output_callback() { return !t_open_callbacks.empty(); }

bool defer_seek_from_output_callback(OvraPlayer* p, double target, double tolerance) {
    if (t_open_callbacks.empty()) return false;
    const bool own = thread_inside_callback_of(p);
    Lock lock(p->seek_output_lock);
    // A thread inside another player's callback defers too while this player has callbacks in
    // flight. Otherwise a callback of A seeking B and a callback of B seeking A could each wait
    // for the other to end.
    if (!own && p->seek_output_leases == 0) return false;
    // There is one slot, so a later request replaces an earlier one: targets 10 and then 20 leave
    // only 20 to run. Setting it also stops new callbacks from beginning.
    p->seek.output_seek = {true, target, tolerance};
    return true;
}

void dispatch_deferred_output_seek(OvraPlayer* p) {
    // The flag stops this thread from dispatching again from within the seek it is already
    // running.
    if (t_dispatching_deferred || thread_inside_callback_of(p)) return;
    DeferredSeek deferred;
    {
        Lock lock(p->seek_output_lock);
        if (p->seek_output_leases != 0 || !p->seek.output_seek.pending) return;
        deferred = p->seek.output_seek;
        // Emptying the slot would reopen the gate, so the barrier below is raised under the same
        // lock. Taking the request here also means that only one thread runs it.
        p->seek.output_seek = DeferredSeek{};
        // Held until the seek is admitted, so that no new callback starves it.
        ++p->seek_admission_barriers;
    }
    t_dispatching_deferred = true;
    // Runs with the output lock released; the barrier count alone keeps new callbacks out.
    seek_internal(p, false, nullptr, nullptr, nullptr, deferred.target, deferred.tolerance);
    t_dispatching_deferred = false;
    leave_admission_barrier(p);
}

void enter_admission_barrier(OvraPlayer* p) {
    Lock lock(p->seek_output_lock);
    // Raised before the wait, so the lease count can only fall from here on. An abort can end the
    // wait with callbacks still running, and the barrier still has to be left afterwards.
    ++p->seek_admission_barriers;
    p->seek_output_cond.wait(
        lock, [&]() REQUIRES(p->seek_output_lock) { return p->seek_output_leases == 0 || p->abort_requested.load(); });
}

void leave_admission_barrier(OvraPlayer* p) {
    Lock lock(p->seek_output_lock);
    // Barriers are counted, so with two holders the first to leave takes 2 to 1 and the gate stays
    // shut.
    if (p->seek_admission_barriers > 0) --p->seek_admission_barriers;
    p->seek_output_cond.notify_all();
}

}  // namespace ovra::engine

using namespace ovra::engine;

extern "C" {

int32_t ovra_wait_for_seek_presentation_lane(OvraPlayer* player, uint32_t lane, int64_t epoch) {
    // Negative epochs are refused before the cast, which would turn -1 into the largest unsigned
    // value.
    if (!player || !valid_lane(lane) || epoch < 0) return 0;
    return wait_for_presentation_lane(player, static_cast<uint64_t>(epoch)) ? 1 : 0;
}

// The lease is handed to the host, which ends it in a later call.
int32_t ovra_begin_seek_presentation_lease(OvraPlayer* player, uint32_t lane, int64_t epoch,
                                           uint8_t* held) NO_THREAD_SAFETY_ANALYSIS {
    // Cleared before any check, so a refused call leaves 0, which the end call ignores.
    if (held) *held = 0;
    if (!player || !held || !valid_lane(lane) || epoch < 0) return 0;
    if (!begin_presentation_lease(player, static_cast<uint64_t>(epoch), nullptr)) return 0;
    *held = 1;
    return 1;
}

int32_t ovra_begin_video_presentation_lease(OvraPlayer* player, int64_t epoch, const OvraVideoTsBinding* binding,
                                            uint8_t* held) NO_THREAD_SAFETY_ANALYSIS {
    if (held) *held = 0;
    if (!player || !held || !binding || epoch < 0) return 0;
    if (!begin_presentation_lease(player, static_cast<uint64_t>(epoch), binding)) return 0;
    *held = 1;
    return 1;
}

void ovra_end_seek_presentation_lease(OvraPlayer* player, uint8_t held) NO_THREAD_SAFETY_ANALYSIS {
    // A non-zero held unlocks the lifecycle lock, so pass it exactly once for each lease granted.
    if (player && held) end_presentation_lease(player);
}

int32_t ovra_seek_presentation_lane_allows_output(OvraPlayer* player, uint32_t lane, int64_t epoch) {
    if (!player || !valid_lane(lane) || epoch < 0) return 0;
    return presentation_allows_output(player, static_cast<uint64_t>(epoch)) ? 1 : 0;
}

int32_t ovra_begin_seek_output_callback(OvraPlayer* player, uint32_t lane, int64_t epoch, uint64_t* token) {
    if (token) *token = 0;
    if (!player || !token || !valid_lane(lane) || epoch < 0) return 0;
    return begin_output_callback(player, static_cast<uint64_t>(epoch), nullptr, token) ? 1 : 0;
}

int32_t ovra_begin_video_output_callback(OvraPlayer* player, int64_t epoch, const OvraVideoTsBinding* binding,
                                         uint64_t* token) {
    if (token) *token = 0;
    if (!player || !token || !binding || epoch < 0) return 0;
    return begin_output_callback(player, static_cast<uint64_t>(epoch), binding, token) ? 1 : 0;
}

void ovra_end_seek_output_callback(OvraPlayer* player, uint64_t token) {
    if (player) end_output_callback(player, token);
}

void ovra_dispatch_deferred_seek_after_output_callbacks(OvraPlayer* player) {
    if (player) dispatch_deferred_output_seek(player);
}

}  // extern "C"
