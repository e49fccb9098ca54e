/*
 * Carries a player state change from request to callback. A commit waits until no other thread is
 * delivering, judges its guard under the locks, stores the state and generation, makes this thread
 * the dispatch owner and drops the locks; the finish half then runs the callback and gives
 * ownership up. The state lock covers the owner, depth and commit count, and state_cond wakes the
 * waiters. The test entry points can park one chosen guarded commit before it takes a lock.
 */
#include "core/engine/state_dispatch.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "core/engine/callback_registry.h"
#include "core/media/log.h"

namespace ovra::engine {
namespace {

using Lock = std::unique_lock<RankedMutex>;

// The owning thread gets false, so a commit from inside its own callback goes ahead instead of
// waiting on itself.
bool other_thread_dispatching(const OvraPlayer* p) {
    return p->state_dispatch.active && p->state_dispatch.owner != std::this_thread::get_id();
}

// The test barrier: the armed commit waits here, before any lock, until released or aborted.
void honour_commit_barrier(OvraPlayer* p, uint32_t new_state, const StateGuard& guard) {
    StateCommitBarrier& barrier = p->state_commit_barrier;
    const uint64_t token = barrier.token.load();
    if (token == 0 || token == UINT64_MAX || barrier.entered.load()) return;
    if (barrier.target_state.load() != new_state || barrier.guard_mask.load() != guard.allowed_from_mask) return;
    uint8_t not_entered = 0;
    // Of several matching commits one wins this exchange and parks; the others carry on.
    if (!barrier.entered.compare_exchange_strong(not_entered, 1)) return;
    // Polls: the release and the abort come from threads that hold no lock this one could wait on.
    while (!barrier.released.load() && !p->abort_requested.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    barrier.token.store(0);
    barrier.released.store(0);
    barrier.entered.store(0);
}

bool seek_busy(const OvraPlayer* p) { return p->seek_requested.load() || p->seek_in_flight.load(); }

bool guard_refuses(const OvraPlayer* p, const StateGuard& g) {
    const uint32_t current = p->state.load();
    // With a mask of 6, states 1 and 2 pass, while state 3 gives 1 << 3 = 8 and 6 & 8 is 0, so the
    // commit is refused. The shift needs a state below 32.
    if (g.allowed_from_mask && !(g.allowed_from_mask & (1u << current))) return true;
    if (g.require_generation && p->state_generation.load() != g.expected_generation) return true;
    if (p->teardown.in_progress || p->teardown.destroy_requested) return true;
    if (p->abort_requested.load()) return true;
    if (p->error_reservation.load() != g.expected_error_token) return true;
    if (g.refuse_while_seek_busy && seek_busy(p)) return true;
    if (g.require_seek_epoch && p->seek_epoch.load() != g.expected_seek_epoch) return true;
    if (g.require_seek_generation && p->current_seek_generation.load() != g.expected_seek_generation) return true;
    return false;
}

// The locks of one commit, taken in hierarchy order and released together.
struct CommitLocks {
    OvraPlayer* p;
    bool guarded;
    Lock admission, lifecycle, state;

    CommitLocks(OvraPlayer* player, bool with_guard) : p(player), guarded(with_guard) { take(); }

    // The guards are members, taken and released on conditions, which the thread-safety analysis
    // cannot follow.
    void take() NO_THREAD_SAFETY_ANALYSIS {
        if (guarded) {
            admission = Lock(p->admission_lock);
            lifecycle = Lock(p->lifecycle_lock);
        }
        state = Lock(p->state_lock);
    }
    void release() NO_THREAD_SAFETY_ANALYSIS {
        if (state.owns_lock()) state.unlock();
        if (lifecycle.owns_lock()) lifecycle.unlock();
        if (admission.owns_lock()) admission.unlock();
    }
    // Waits for another thread's state dispatch to end, never holding the outer locks.
    void wait_for_dispatch_owner() NO_THREAD_SAFETY_ANALYSIS {
        // The wait itself releases the state lock. A guarded commit must afterwards drop that lock
        // and retake all three from admission down to keep the lock order; another thread may
        // start dispatching in that gap, hence the loop. An unguarded commit still holds the state
        // lock when the wait returns, so it can go straight on.
        while (other_thread_dispatching(p)) {
            if (guarded) {
                lifecycle.unlock();
                admission.unlock();
            }
            p->state_cond.wait(state, [&] { return !other_thread_dispatching(p); });
            if (!guarded) return;
            state.unlock();
            take();
        }
    }
};

void end_commit_attempt(OvraPlayer* p) {
    --p->state_dispatch.commits_in_progress;
    p->state_cond.notify_all();
}

// Counts a commit attempt (state lock held) from its start; a refusal or a commit of the current
// state ends it on the way out, a committed change hands it to its dispatch, which ends it.
class CommitAttempt {
  public:
    explicit CommitAttempt(OvraPlayer* p) : p_(p) { ++p->state_dispatch.commits_in_progress; }
    ~CommitAttempt() {
        if (p_) end_commit_attempt(p_);
    }
    CommitAttempt(const CommitAttempt&) = delete;
    CommitAttempt& operator=(const CommitAttempt&) = delete;
    void hand_to_dispatch() { p_ = nullptr; }

  private:
    OvraPlayer* p_;
};

}  // namespace

// The registry lock is taken on a condition, which the thread-safety analysis cannot follow.
int commit_state_dispatch(OvraPlayer* p, uint32_t new_state, bool operation_guard, const StateGuard* guard,
                          StateDispatch* dispatch) NO_THREAD_SAFETY_ANALYSIS {
    *dispatch = StateDispatch{};
    if (!p) return 0;
    if (guard) honour_commit_barrier(p, new_state, *guard);

    CommitLocks locks(p, guard != nullptr);
    locks.wait_for_dispatch_owner();
    // Declared after the locks, so that on an early return its destructor runs while the state
    // lock is still held, as the commit count needs.
    CommitAttempt attempt(p);

    Lock registry;
    if (operation_guard) {
        registry = Lock(p->registry_lock);
        // Checked even when there is no guard. The registry lock stays held until the state is
        // stored, so a change to stop_deferred made under that lock cannot fall between the check
        // and the store.
        if (p->registry.stop_deferred) return 0;
    }
    if (guard && guard_refuses(p, *guard)) return 0;

    const uint32_t old_state = p->state.load();
    // The dispatch stays unarmed here, so finishing it does nothing, and the generation is not
    // bumped.
    if (old_state == new_state) return 1;
    p->state.store(new_state);
    p->state_generation.fetch_add(1);
    follow_state_with_clock(p, new_state);
    ovra_compressed_dv_note_play_state_transition_locked(p, static_cast<int32_t>(new_state));
    if (registry.owns_lock()) registry.unlock();
    end_transport_audio_debt_for_state(p, new_state);
    OVRA_LOG(kInfo, ovra::log::kTagPlayer, "state: %d → %d", static_cast<int>(old_state), static_cast<int>(new_state));
    // Ownership is claimed before the locks are released, so another thread's commit cannot slip
    // in ahead of this callback.
    p->state_dispatch.owner = std::this_thread::get_id();
    p->state_dispatch.active = true;
    ++p->state_dispatch.depth;
    attempt.hand_to_dispatch();
    locks.release();

    dispatch->armed = true;
    dispatch->player = p;
    dispatch->new_state = new_state;
    const DispatchMode mode = new_state == OVRA_STATE_STOPPED ? DispatchMode::kFinalStopped : DispatchMode::kNormal;
    dispatch->frame_open = begin_callback_dispatch(p, &dispatch->frame, mode) == 1;
    return 1;
}

void finish_state_dispatch(StateDispatch* dispatch) {
    if (!dispatch || !dispatch->armed) return;
    OvraPlayer* p = dispatch->player;
    // Without an open frame the callback is skipped, but the steps below still run; otherwise
    // commits from other threads would wait forever.
    if (dispatch->frame_open) {
        const FfiCoreCallbacks& callbacks = frame_callbacks(dispatch->frame);
        if (callbacks.on_state) callbacks.on_state(p, static_cast<int32_t>(dispatch->new_state), callbacks.user_data);
        ovra_end_callback_dispatch(&dispatch->frame);
    }
    Lock lock(p->state_lock);
    // A commit nested in the callback raises depth from 1 to 2. Its finish brings depth back to 1
    // and ownership stays; the outer finish reaches 0 and clears it.
    if (p->state_dispatch.depth > 0 && --p->state_dispatch.depth == 0) {
        p->state_dispatch.owner = std::thread::id{};
        p->state_dispatch.active = false;
    }
    end_commit_attempt(p);
    dispatch->armed = false;
}

// Delivery runs on the calling thread before this returns. The caller must not hold the state
// lock, which both halves take.
int set_state_internal(OvraPlayer* p, uint32_t new_state, bool operation_guard, const StateGuard* guard) {
    StateDispatch dispatch;
    if (!commit_state_dispatch(p, new_state, operation_guard, guard, &dispatch)) return 0;
    finish_state_dispatch(&dispatch);
    return 1;
}

// A commit changes state and generation in two steps under this lock; reading without it could
// pair a new state with the old generation.
StateReading read_state(OvraPlayer* p) {
    Lock lock(p->state_lock);
    return {p->state.load(), p->state_generation.load()};
}

StateGuard guard_from_reading(const OvraPlayer* p, const StateReading& reading) {
    StateGuard guard;
    guard.allowed_from_mask = 1u << reading.state;
    // The generation catches a state that was left and entered again: read as playing at 5, then
    // paused (6) and playing (7), the mask passes but 7 differs from 5 and the commit is refused.
    guard.require_generation = true;
    guard.expected_generation = reading.generation;
    guard.expected_error_token = p->error_reservation.load();
    return guard;
}

}  // namespace ovra::engine

using namespace ovra::engine;

extern "C" {

int32_t ovra_commit_eof_completion_state(OvraPlayer* player, uint64_t seek_epoch, uint64_t seek_generation) {
    if (!player) return 0;
    StateGuard guard;
    // COMPLETED is in the mask so that a repeated call can find its state already current and
    // return 1 without a second callback.
    guard.allowed_from_mask = (1u << OVRA_STATE_PLAYING) | (1u << OVRA_STATE_PAUSED) | (1u << OVRA_STATE_BUFFERING) |
                              (1u << OVRA_STATE_COMPLETED);
    guard.refuse_while_seek_busy = true;
    guard.require_seek_epoch = true;
    guard.expected_seek_epoch = static_cast<int64_t>(seek_epoch);
    guard.require_seek_generation = true;
    guard.expected_seek_generation = seek_generation;
    // Read at this call, so a reservation already held does not refuse the completion; a change
    // before the guard is judged does.
    guard.expected_error_token = player->error_reservation.load();
    return set_state_internal(player, OVRA_STATE_COMPLETED, true, &guard) ? 1 : 0;
}

int32_t ovra_test_set_state_commit_barrier(OvraPlayer* player, uint64_t token, uint32_t target_state,
                                           uint32_t guard_mask) {
    if (!player || token == 0 || token == UINT64_MAX || target_state > 7 || guard_mask == 0) return 0;
    StateCommitBarrier& barrier = player->state_commit_barrier;
    // All ones marks "being armed", so a commit never sees a half-written barrier.
    uint64_t unarmed = 0;
    if (!barrier.token.compare_exchange_strong(unarmed, UINT64_MAX)) return 0;
    barrier.target_state.store(target_state);
    barrier.guard_mask.store(guard_mask);
    barrier.released.store(0);
    barrier.entered.store(0);
    barrier.token.store(token);
    return 1;
}

int32_t ovra_test_release_state_commit_barrier(OvraPlayer* player, uint64_t token) {
    if (!player || token == 0 || player->state_commit_barrier.token.load() != token) return 0;
    // The release may come before the commit arrives; the flag then stays set and the commit
    // passes the poll without sleeping.
    player->state_commit_barrier.released.store(1);
    return 1;
}

}  // extern "C"
