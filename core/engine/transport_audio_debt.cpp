/*
 * Keeps the state machine of one debt operation per player and of the gate that holds back the
 * audio lane. A lease ties the two together: the operation remembers the gate's stage, token and
 * generation, and only while these match does ending the operation open the gate. Every end goes
 * through set_transport_audio_debt_terminal_locked, where the first reason wins. The audio lane,
 * waiting at the gate, also checks abort and deadline itself, so an operation can expire without a
 * timer. Functions that may end an operation wake the backpressure waiters after the debt lock is
 * released.
 */
#include "core/engine/transport_audio_debt.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/engine/player.h"
#include "core/media/log.h"

namespace ovra::engine {
namespace {

using Lock = std::unique_lock<RankedMutex>;

constexpr int64_t seconds_to_us(double seconds) { return static_cast<int64_t>(seconds * 1e6); }

// Unarms the backpressure owner when it is still the one the lease published.
void unarm_published_owner_locked(OvraPlayer* p) {
    // An incarnation of 0 means that no lease has published an owner. Otherwise the exchange
    // succeeds only if kind, seek generation and incarnation all still match, so an owner
    // published since then is not overwritten.
    const TransportAudioDebtOperation& op = p->audio_debt.op;
    if (op.owner_incarnation == 0) return;
    const int64_t identity = static_cast<int64_t>(op.seek_generation);
    p->lanes.backpressure.republish_if_current({decoding::kOwnerStartupVideo, identity, op.owner_incarnation},
                                               decoding::kOwnerUnarmed, identity);
}

}  // namespace

DebtPolicy transport_audio_debt_policy(OvraPlayer* p) {
    DebtPolicy d;
    const SyncPolicy policy = ovra_make_sync_policy(p);
    // Worked out before the forced values are looked at, so forcing a window changes the debt
    // fields but not this one.
    d.remote_bluray = (policy.profile == OVRA_PROFILE_BLURAY_PLAYLIST_TS || policy.profile == 7) && network_source(p);
    const int64_t forced_window = p->audio_debt.forced_window_us.load();
    const int64_t forced_horizon = p->audio_debt.forced_horizon_us.load();
    // Both values must be positive; forcing just one has no effect.
    if (forced_window > 0 && forced_horizon > 0) {
        d.capable = d.debt_class = true;
        d.window_us = forced_window;
        d.horizon_us = forced_horizon;
        return d;
    }
    d.debt_class = policy.i392 == 3;
    // Capable implies the debt class but not the reverse: class 3 with a window of 0 still permits
    // gate kinds 2 and 3. A window of 1.5 seconds becomes 1,500,000 microseconds.
    d.capable = policy.profile == OVRA_PROFILE_GENERIC_MPEGTS && d.debt_class && policy.d232 > 0.0 && policy.d240 > 0.0;
    if (d.capable) {
        d.window_us = seconds_to_us(policy.d232);
        d.horizon_us = seconds_to_us(policy.d240);
    }
    return d;
}

void wake_transport_audio_debt_waiters(OvraPlayer* p) {
    {
        // Broadcasting under the lock means that a waiter between its test and its wait cannot
        // miss the wake.
        Lock lock(p->audio_debt.lock);
        p->audio_debt.cond.notify_all();
    }
    p->lanes.backpressure.wake();
}

// Tells whether the closed gate is the one this operation's lease closed. The generation is
// compared as well, so a gate opened and closed again with otherwise equal fields does not count
// as owned.
bool transport_audio_debt_gate_matches_locked(OvraPlayer* p) {
    const TransportAudioDebtOperation& op = p->audio_debt.op;
    const ResidualAudioGate& g = p->audio_debt.gate;
    if (op.gate_stage == 0 || op.gate_token == 0 || op.gate_generation == 0) return false;
    return g.closed && g.kind == op.gate_stage && g.seek_generation == op.seek_generation &&
           g.audio_epoch == op.audio_epoch && g.token == op.gate_token && g.generation == op.gate_generation;
}

void open_residual_audio_gate_locked(OvraPlayer* p) {
    TransportAudioDebt& d = p->audio_debt;
    // The generation outlives the reset of the other fields; otherwise a later gate could repeat
    // an earlier one's number. If the counter wraps to 0 it becomes 1, because 0 stands for no
    // gate.
    const uint64_t generation = d.gate.generation + 1;
    d.gate = ResidualAudioGate{};
    d.gate.generation = generation == 0 ? 1 : generation;
    d.gate_closed.store(0);
    d.cond.notify_all();
}

bool close_residual_audio_gate_owned(OvraPlayer* p, uint32_t kind, uint64_t seek_generation, uint64_t audio_epoch,
                                     uint64_t token) {
    TransportAudioDebt& d = p->audio_debt;
    // A closed gate is never taken over: its holder's token and generation stay valid until it is
    // opened.
    if (d.gate.closed) return false;
    const uint64_t generation = d.gate.generation + 1;
    d.gate = ResidualAudioGate{true, kind, seek_generation, audio_epoch, token, generation == 0 ? 1 : generation};
    d.gate_closed.store(1);
    d.cond.notify_all();
    return true;
}

void transition_transport_audio_debt_gate_to_post_release_locked(OvraPlayer* p) {
    TransportAudioDebt& d = p->audio_debt;
    // Only an owned gate in stage 2 moves on. Gate and operation receive the new kind and
    // generation together, so the match still holds afterwards; the gate stays closed throughout.
    if (!transport_audio_debt_gate_matches_locked(p) || d.op.gate_stage != 2) return;
    const uint64_t generation = d.gate.generation + 1;
    d.gate.kind = 3;
    d.gate.generation = generation == 0 ? 1 : generation;
    d.op.gate_stage = 3;
    d.op.gate_generation = d.gate.generation;
    d.cond.notify_all();
}

bool set_transport_audio_debt_terminal_locked(OvraPlayer* p, uint32_t reason, int64_t now_us) {
    TransportAudioDebt& d = p->audio_debt;
    TransportAudioDebtOperation& op = d.op;
    // The first end wins. Later calls return false and leave reason and time as they are, so
    // several terminal events may all call this.
    if (!op.active || op.ended()) return false;
    const bool gate_owned = transport_audio_debt_gate_matches_locked(p);
    op.state = kDebtTerminal;
    op.reason = reason;
    op.terminal_us = now_us;
    ++op.version;
    // A release leaves the published backpressure owner in place; every other reason withdraws it.
    if (reason != kDebtReleased) unarm_published_owner_locked(p);
    // A gate that something else closed is left closed here. Seek publication and teardown open it
    // themselves.
    if (gate_owned) open_residual_audio_gate_locked(p);
    d.cond.notify_all();
    OVRA_LOG(kInfo, log::kTagPlayer, "transport audio debt terminal: operation=%llu reason=%u seek_gen=%llu",
             static_cast<unsigned long long>(op.id), reason, static_cast<unsigned long long>(op.seek_generation));
    return true;
}

bool refresh_transport_audio_debt_deadline_locked(OvraPlayer* p, int64_t now_us) {
    const TransportAudioDebtOperation& op = p->audio_debt.op;
    if (!op.active || op.ended()) return false;
    // The abort is tested before the deadline, so when both apply the reason is cancelled.
    // Comparing generations also catches an abort whose flag has been reset since the operation
    // began.
    if (p->abort_requested.load() || p->abort_generation.load() != op.abort_generation)
        return set_transport_audio_debt_terminal_locked(p, kDebtCancelled, now_us);
    if (now_us >= op.deadline_us) return set_transport_audio_debt_terminal_locked(p, kDebtDeadline, now_us);
    return false;
}

void refresh_transport_audio_debt_deadline(OvraPlayer* p) {
    bool changed = false;
    {
        Lock lock(p->audio_debt.lock);
        changed = refresh_transport_audio_debt_deadline_locked(p, monotonic_us());
    }
    if (changed) p->lanes.backpressure.wake();
}

bool transport_audio_debt_wait_state_for_current_seek(OvraPlayer* p, bool* blocking) {
    *blocking = false;
    Lock lock(p->audio_debt.lock);
    const TransportAudioDebtOperation& op = p->audio_debt.op;
    if (!op.active || op.seek_generation != p->current_seek_generation.load()) return false;
    *blocking = op.state != kDebtTerminal || op.reason == 0;
    return true;
}

void fill_transport_audio_debt_snapshot_locked(OvraPlayer* p, OvraTransportAudioDebtSnapshot* s, int64_t now_us) {
    // Without an active operation the caller gets the version and zeros everywhere else.
    std::memset(s, 0, sizeof *s);
    s->version_major = 1;
    s->version_minor = 1;
    const TransportAudioDebtOperation& op = p->audio_debt.op;
    if (!op.active) return;
    s->kind = op.kind;
    s->mode = op.mode;
    s->state = op.state;
    s->terminal_reason = op.reason;
    // An acknowledged end reports 0 here, while state above still shows the terminal value.
    if (op.state >= kDebtOpen && op.state <= kDebtPostRelease)
        s->reported_state = op.state;
    else if (op.state == kDebtTerminal && !op.cleanup_acknowledged)
        s->reported_state = kDebtTerminal;
    s->cleanup_acknowledged = op.cleanup_acknowledged ? 1 : 0;
    s->gate_stage = op.gate_stage;
    s->operation_id = op.id;
    s->operation_token = op.token;
    s->session_generation = op.session_generation;
    s->seek_operation_id = op.seek_operation_id;
    s->seek_operation_generation = op.seek_operation_generation;
    s->seek_generation = op.seek_generation;
    s->lease_id = op.lease_id;
    s->gate_token = op.gate_token;
    s->audio_epoch = op.audio_epoch;
    s->owner_incarnation = op.owner_incarnation;
    // The field is unsigned, so a negative generation such as -1 is reported as 0 instead of a
    // huge number.
    s->start_owner_seek_generation = static_cast<uint64_t>(std::max<int64_t>(op.start_owner_seek_generation, 0));
    s->start_owner_incarnation = op.start_owner_incarnation;
    if (op.ended()) return;
    const int64_t left = std::max<int64_t>(op.deadline_us - now_us, 0);
    s->deadline_remaining_us = left;
    // The window is capped by the time left: a window of 500,000 with 300,000 microseconds to the
    // deadline reports 300,000.
    s->debt_window_remaining_us = std::min(op.window_us, left);
}

void open_transport_audio_debt_session(OvraPlayer* p) {
    Lock lock(p->audio_debt.lock);
    uint64_t next = ++p->audio_debt.sessions;
    // Skips 0 on wrap-around, since a session generation of 0 means that no medium is open.
    if (next == 0) next = ++p->audio_debt.sessions;
    p->audio_debt.session_generation.store(next);
    p->audio_debt.first_audible.store(0);
}

void end_transport_audio_debt_session_locked(OvraPlayer* p) {
    {
        Lock lock(p->audio_debt.lock);
        set_transport_audio_debt_terminal_locked(p, kDebtCancelled, monotonic_us());
        // The call above opens only the operation's own gate; this opens one closed by anything
        // else, so no closed gate outlives the session.
        if (p->audio_debt.gate.closed) open_residual_audio_gate_locked(p);
        p->audio_debt.session_generation.store(0);
    }
    p->lanes.backpressure.wake();
}

void end_transport_audio_debt_for_seek_locked(OvraPlayer* p) {
    {
        Lock lock(p->audio_debt.lock);
        set_transport_audio_debt_terminal_locked(p, kDebtSuperseded, monotonic_us());
        if (p->audio_debt.gate.closed) open_residual_audio_gate_locked(p);
    }
    p->lanes.backpressure.wake();
}

bool hand_back_transport_audio_debt_for_track_transition_locked(OvraPlayer* p) {
    Lock lock(p->audio_debt.lock);
    TransportAudioDebtOperation& op = p->audio_debt.op;
    if (!op.active || op.state == kDebtOpen || op.state == kDebtTerminal) return false;
    // Ownership and the owner's incarnation are used before the lease fields are cleared below,
    // because both checks read those fields. Id, token and deadline are kept, so the operation's
    // time limit keeps running.
    const bool gate_owned = transport_audio_debt_gate_matches_locked(p);
    unarm_published_owner_locked(p);
    if (gate_owned) open_residual_audio_gate_locked(p);
    op.state = kDebtOpen;
    op.lease_id = 0;
    op.gate_token = 0;
    op.audio_epoch = 0;
    op.owner_incarnation = 0;
    op.gate_stage = 0;
    op.gate_generation = 0;
    ++op.version;
    p->audio_debt.cond.notify_all();
    return true;
}

// A gate not owned by the operation stays closed; the audio lane's wait leaves on the abort flag
// by itself.
void end_transport_audio_debt_for_abort(OvraPlayer* p) {
    {
        Lock lock(p->audio_debt.lock);
        set_transport_audio_debt_terminal_locked(p, kDebtCancelled, monotonic_us());
    }
    p->lanes.backpressure.wake();
}

void end_transport_audio_debt_for_state(OvraPlayer* p, uint32_t new_state) {
    uint32_t reason = 0;
    if (new_state == OVRA_STATE_COMPLETED) reason = kDebtCancelled;
    if (new_state == OVRA_STATE_ERROR) reason = kDebtFailed;
    // Other states return before the lock is taken, so ordinary state commits cost nothing here.
    if (reason == 0) return;
    {
        Lock lock(p->audio_debt.lock);
        if (!set_transport_audio_debt_terminal_locked(p, reason, monotonic_us())) return;
    }
    p->lanes.backpressure.wake();
}

bool residual_audio_gate_profile_allowed(const DebtPolicy& policy, uint32_t kind) {
    if (kind == 2 || kind == 3) return policy.debt_class;
    return kind == 1 && policy.remote_bluray;
}

bool wait_residual_audio_producer_gate(OvraPlayer* p) {
    TransportAudioDebt& d = p->audio_debt;
    // Fast path without the lock for the usual open gate. Here only an abort answers false; a
    // requested seek is tested on the slow path.
    if (!d.gate_closed.load()) return !p->abort_requested.load();
    bool changed = false;
    {
        Lock lock(d.lock);
        // A gate closed for an older seek generation no longer holds the lane, even if nobody has
        // opened it.
        while (d.gate.closed && d.gate.seek_generation == p->current_seek_generation.load() &&
               !p->abort_requested.load() && !p->seek_requested.load()) {
            // The refresh stands left of the || so that it runs on each pass, even once changed is
            // true.
            changed = refresh_transport_audio_debt_deadline_locked(p, monotonic_us()) || changed;
            // The refresh may just have ended the operation and opened the gate; without this test
            // the lane would wait once more for nothing.
            if (!d.gate.closed) break;
            // The timeout makes the lane look at the deadline and the atomic flags at least about
            // every 10 ms, even when no broadcast comes.
            d.cond.wait_for(lock, std::chrono::milliseconds(10));
        }
        // Also covers a loop that never ran or left on an abort: the operation is then ended here.
        changed = refresh_transport_audio_debt_deadline_locked(p, monotonic_us()) || changed;
    }
    if (changed) p->lanes.backpressure.wake();
    return !p->abort_requested.load() && !p->seek_requested.load();
}

}  // namespace ovra::engine
