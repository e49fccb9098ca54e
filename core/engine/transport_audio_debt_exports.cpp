// The exported transport-audio-debt contract and residual-gate calls (transport_audio_debt.h).
#include <chrono>
#include <mutex>
#include <thread>

#include "core/engine/player.h"
#include "core/engine/presentation_lease.h"
#include "core/engine/transport_audio_debt.h"

namespace ovra::engine {
namespace {

using Lock = std::unique_lock<RankedMutex>;

// A seek deferred from an output callback is a seek intent the evidence must not overtake: the
// call waits for it to be dispatched, in 1 ms steps and holding no lock, for at most this long.
// From inside an output callback it cannot be dispatched meanwhile, so it does not wait at all.
constexpr auto kSeekIntentWait = std::chrono::milliseconds(50);

// Steps the counter and returns it, stepping once more when it wraps to 0: from the largest uint64
// the first step gives 0 and the second gives 1. No id, token or lease made here is therefore 0,
// which the checks below use to mean "none". The increment is not atomic, so begin and bind call
// it with the debt lock held.
uint64_t next_nonzero(uint64_t* counter) {
    uint64_t value = ++*counter;
    return value != 0 ? value : ++*counter;
}

// A range test, so it depends on the numeric order of the state constants: a state numbered
// between ready and buffering, both ends included, admits debt work.
bool state_admits_debt(uint32_t state) { return state >= OVRA_STATE_READY && state <= OVRA_STATE_BUFFERING; }

// Admission and lifecycle locks held.
bool may_begin_locked(OvraPlayer* p, uint64_t session) {
    const TeardownRecord& t = p->teardown;
    // A zero session is refused even if the stored generation is also 0, because the session
    // getter returns 0 for "not admitted".
    return session != 0 && session == p->audio_debt.session_generation.load() && t.open.active_generation == 0 &&
           !t.in_progress && !t.destroy_requested && !p->abort_requested.load() && p->error_reservation.load() == 0 &&
           state_admits_debt(p->state.load());
}

// bind and close_gate accept only an even value equal to the caller's epoch, so evidence of an
// older audio transition cannot close a gate for a newer one.
uint64_t current_audio_epoch(OvraPlayer* p) { return p->timing.audio_transition_version.load(); }

void wait_for_seek_intent(OvraPlayer* p) {
    if (inside_output_callback()) return;
    const auto until = std::chrono::steady_clock::now() + kSeekIntentWait;
    // Running out of time is not reported: the caller goes on either way and relies on its own
    // checks under the debt lock.
    while (std::chrono::steady_clock::now() < until) {
        {
            // The inner scope drops the lock before the sleep. Held across it, the lock would keep
            // out the thread that has to clear the pending flag.
            Lock lock(p->seek_output_lock);
            if (!p->seek.output_seek.pending) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Where a kind-2 operation takes its start and deadline: the published operation of this
// generation, or the one that landed it without error.
bool seek_operation_of_locked(OvraPlayer* p, uint64_t generation, OvraSeekOperation* out) {
    // Writes `out` only when it returns true. The published operation is looked at first, the
    // finished one second.
    const SeekRuntime& s = p->seek;
    if (s.published.present && s.published.op.seek_generation == generation) {
        *out = s.published.op;
        return true;
    }
    // The finished slot counts only if its seek was applied without error. A failed seek gives
    // false, and begin then answers 5.
    const SeekSlot& f = s.last_finished;
    if (f.present && f.op.seek_generation == generation && f.op.phase == OvraSeekPhase::kApplied && f.op.error == 0) {
        *out = f.op;
        return true;
    }
    return false;
}

// Needs the debt lock. True while the backpressure owner is still the one that bind published:
// same incarnation, startup-video owner, same seek. An incarnation of 0 means that nothing was
// bound yet, which must not match.
bool owner_is_published_lease_locked(OvraPlayer* p) {
    const TransportAudioDebtOperation& op = p->audio_debt.op;
    const decoding::OwnerSnapshot owner = p->lanes.backpressure.snapshot();
    return op.owner_incarnation != 0 && owner.incarnation == op.owner_incarnation &&
           owner.owner == decoding::kOwnerStartupVideo &&
           owner.seek_identity == static_cast<int64_t>(op.seek_generation);
}

// Id and token must both match the active operation. Once begin has put a new one in its place,
// the old pair stops matching and the callers answer 3.
bool names_operation_locked(OvraPlayer* p, uint64_t id, uint64_t token) {
    const TransportAudioDebtOperation& op = p->audio_debt.op;
    return op.active && op.id == id && op.token == token;
}

// Call it after the change and with the debt lock held: it marks the operation as changed and
// wakes the threads waiting on the condition.
void applied_locked(OvraPlayer* p) {
    ++p->audio_debt.op.version;
    p->audio_debt.cond.notify_all();
}

// Results: 1 new operation, 2 the same operation is already running, 3 it has ended, 4 the policy
// does not allow it, 5 the seek has no usable operation, 6 refused by session, state, seek or
// owner. The snapshot is filled for 1, 2 and 3 only.
int32_t begin(OvraPlayer* p, uint64_t session, int64_t seek_generation, uint32_t mode,
              OvraTransportAudioDebtSnapshot* snapshot) {
    const DebtPolicy policy = transport_audio_debt_policy(p);
    // Locks go in the order admission, lifecycle, debt, as in bind. A different order in one of
    // them could deadlock the two.
    Lock admission(p->admission_lock);
    Lock lifecycle(p->lifecycle_lock);
    if (!may_begin_locked(p, session)) return 6;
    if (!policy.capable || policy.window_us <= 0 || policy.horizon_us <= 0) return 4;
    TransportAudioDebt& d = p->audio_debt;
    Lock lock(d.lock);
    const uint64_t current = p->current_seek_generation.load();
    // Asked again under the debt lock, since the abort flag, error reservation and state are
    // atomics that may have moved since the first check. A nonzero seek generation must also be
    // the current one; 0 asks for an operation not tied to a seek.
    if (!may_begin_locked(p, session) || (seek_generation != 0 && static_cast<uint64_t>(seek_generation) != current))
        return 6;
    const uint32_t kind = seek_generation != 0 ? 2 : 1;
    const int64_t now = monotonic_us();
    TransportAudioDebtOperation& op = d.op;
    // A repeated begin gets the existing operation back instead of a second one. The mode is not
    // compared, so a repeat with another mode keeps the first mode.
    if (op.active && op.kind == kind && op.seek_generation == current && op.session_generation == session) {
        refresh_transport_audio_debt_deadline_locked(p, now);
        fill_transport_audio_debt_snapshot_locked(p, snapshot, now);
        return op.ended() ? 3 : 2;
    }
    const decoding::OwnerSnapshot owner = p->lanes.backpressure.snapshot();
    // The owner may be taken over if it is unarmed, belongs to an older seek, or is already
    // startup video for this seek. With current seek 7, an owner of seek 6 passes and startup
    // video of seek 7 passes, but another armed owner of seek 7 gives 6.
    const bool owner_free =
        owner.owner == decoding::kOwnerUnarmed || owner.seek_identity < static_cast<int64_t>(current) ||
        (owner.owner == decoding::kOwnerStartupVideo && owner.seek_identity == static_cast<int64_t>(current));
    if (!owner_free) return 6;
    OvraSeekOperation seek_op{};
    if (kind == 2 && !seek_operation_of_locked(p, current, &seek_op)) return 5;

    // Placed after the last refusal, so a begin that is turned down leaves the active operation as
    // it was.
    if (op.active) set_transport_audio_debt_terminal_locked(p, kDebtSuperseded, now);
    TransportAudioDebtOperation next;
    next.active = true;
    next.kind = kind;
    next.mode = mode;
    next.state = kDebtOpen;
    next.id = next_nonzero(&d.operation_ids);
    next.token = next_nonzero(&d.operation_tokens);
    next.session_generation = session;
    next.abort_generation = p->abort_generation.load();
    next.seek_generation = current;
    if (kind == 2) {
        // A seek operation takes over the start and deadline of the seek itself, so time already
        // spent counts. For a seek admitted at 100 s with its deadline at 110 s, a begin at 103 s
        // leaves 7 s. Without a seek the full horizon runs from now.
        next.seek_operation_id = seek_op.operation_id;
        next.seek_operation_generation = seek_op.seek_generation;
        next.start_us = seek_op.admitted_at_us;
        next.deadline_us = seek_op.deadline_us;
    } else {
        next.start_us = now;
        next.deadline_us = now + policy.horizon_us;
    }
    next.window_us = policy.window_us;
    // Owner, seek and incarnation as they stand now. bind compares all three and refuses if the
    // owner changed in between.
    next.start_owner = owner.owner;
    next.start_owner_seek_generation = owner.seek_identity;
    next.start_owner_incarnation = owner.incarnation;
    // Continues from the replaced operation's version, so a reader comparing versions sees the
    // replacement as a change and not as a restart from 0.
    next.version = op.version + 1;
    op = next;
    // The refresh can end the new operation at once, for instance when an inherited deadline has
    // already passed. That is why the return below tests ended() and may give 3.
    refresh_transport_audio_debt_deadline_locked(p, now);
    fill_transport_audio_debt_snapshot_locked(p, snapshot, now);
    d.cond.notify_all();
    return op.ended() ? 3 : 1;
}

// Turns an open operation into a lease: it closes the kind-2 gate, then publishes startup video as
// backpressure owner. Results: 1 bound, 2 already bound with the same values, 3 not this operation
// or not admitted, 4 ended, 5 conflict.
int32_t bind(OvraPlayer* p, uint64_t id, uint64_t token, uint64_t gate_token, uint64_t epoch,
             OvraTransportAudioDebtSnapshot* snapshot) {
    const DebtPolicy policy = transport_audio_debt_policy(p);
    int32_t result = 0;
    {
        Lock admission(p->admission_lock);
        Lock lifecycle(p->lifecycle_lock);
        TransportAudioDebt& d = p->audio_debt;
        // Worked out before the debt lock but used only after the ended test, so an operation that
        // has run out is reported as 4 with a snapshot even when the player no longer admits work.
        const bool admitted = may_begin_locked(p, d.session_generation.load());
        Lock lock(d.lock);
        TransportAudioDebtOperation& op = d.op;
        const int64_t now = monotonic_us();
        if (!names_operation_locked(p, id, token)) return 3;
        refresh_transport_audio_debt_deadline_locked(p, now);
        if (op.ended()) {
            fill_transport_audio_debt_snapshot_locked(p, snapshot, now);
            return 4;
        }
        if (!admitted || !policy.capable || op.session_generation != d.session_generation.load()) return 3;
        // A repeated bind changes nothing. It gives 2 only if token and epoch are the same, the
        // gate is still at stage 2 and the lease still owns the backpressure; otherwise it gives
        // 5.
        if (op.state != kDebtOpen) {
            const bool same = op.lease_id != 0 && op.gate_token == gate_token && op.audio_epoch == epoch &&
                              op.gate_stage == 2 && transport_audio_debt_gate_matches_locked(p) &&
                              owner_is_published_lease_locked(p);
            fill_transport_audio_debt_snapshot_locked(p, snapshot, now);
            return same ? 2 : 5;
        }
        const uint64_t audio_epoch = current_audio_epoch(p);
        const decoding::OwnerSnapshot owner = p->lanes.backpressure.snapshot();
        const bool owner_unchanged = owner.owner == op.start_owner &&
                                     owner.seek_identity == op.start_owner_seek_generation &&
                                     owner.incarnation == op.start_owner_incarnation;
        // Closing the gate stands last in the chain because it has an effect: it is tried only
        // when seek, epoch and owner have passed, so those refusals leave the gate untouched.
        if (op.seek_generation != p->current_seek_generation.load() || (audio_epoch & 1) || epoch != audio_epoch ||
            !owner_unchanged || !close_residual_audio_gate_owned(p, 2, op.seek_generation, epoch, gate_token)) {
            fill_transport_audio_debt_snapshot_locked(p, snapshot, now);
            return 5;
        }
        op.gate_stage = 2;
        op.gate_generation = d.gate.generation;
        op.lease_id = next_nonzero(&d.lease_ids);
        op.gate_token = gate_token;
        op.audio_epoch = epoch;
        {
            decoding::AudioBackpressure& bp = p->lanes.backpressure;
            // The owner lock is taken inside the debt lock and held just for the publish. Code
            // that holds the owner lock must therefore not go on to take the debt lock.
            std::lock_guard<std::mutex> guard(bp.owner_lock());
            // The returned incarnation identifies this lease from now on: evidence has to name it,
            // and later ownership changes are made only while it is still current.
            op.owner_incarnation =
                bp.publish_owned(decoding::kOwnerStartupVideo, static_cast<int64_t>(op.seek_generation), true);
        }
        op.state = kDebtLeaseBound;
        applied_locked(p);
        refresh_transport_audio_debt_deadline_locked(p, now);
        fill_transport_audio_debt_snapshot_locked(p, snapshot, now);
        result = op.ended() ? 4 : 1;
    }
    // Done after the block has released its locks, so that a woken thread does not run straight
    // into them.
    p->lanes.backpressure.wake();
    return result;
}

// Debt lock held, operation bound (states 2 .. 4). 1 applied, 2 already there, 4 illegal.
int32_t apply_bound_evidence_locked(OvraPlayer* p, uint32_t kind, int64_t now) {
    TransportAudioDebtOperation& op = p->audio_debt.op;
    switch (kind) {
        // Moves a fresh lease to stage A. In stage A or later the step is already behind, so the
        // answer is 2.
        case 1:
            if (op.state != kDebtLeaseBound) return 2;
            op.state = kDebtStageA;
            break;
        // Valid from stage A only. The gate moves to its post-release form together with the
        // state, under the same debt lock.
        case 2:
            if (op.state == kDebtPostRelease) return 2;
            if (op.state != kDebtStageA) return 4;
            op.state = kDebtPostRelease;
            transition_transport_audio_debt_gate_to_post_release_locked(p);
            break;
        // Ends the operation as released, and only from post-release. The owner passes from
        // startup video to audio released if this lease still holds it; a result of 0 means it did
        // not, and the old incarnation is kept.
        case 3: {
            if (op.state != kDebtPostRelease) return 4;
            p->audio_debt.first_audible.store(1);
            const int64_t identity = static_cast<int64_t>(op.seek_generation);
            const uint64_t incarnation = p->lanes.backpressure.republish_if_current(
                {decoding::kOwnerStartupVideo, identity, op.owner_incarnation}, decoding::kOwnerAudioReleased,
                identity);
            if (incarnation != 0) op.owner_incarnation = incarnation;
            set_transport_audio_debt_terminal_locked(p, kDebtReleased, now);
            return 1;
        }
        // Steps back to the bound state. Kinds 1 and 2 must then be sent again before kind 3 is
        // accepted.
        case 4:
            if (op.state != kDebtStageA && op.state != kDebtPostRelease) return 4;
            op.state = kDebtLeaseBound;
            break;
        // Only kind 5 gets here, as the exported call lets through 1 to 5. It fails the operation
        // from whichever bound state it is in.
        default:
            set_transport_audio_debt_terminal_locked(p, kDebtFailed, now);
            return 1;
    }
    applied_locked(p);
    return 1;
}

// Results: 1 applied, 2 already there, 3 wrong operation, lease or owner, 4 not legal in this
// state, 5 already ended. The snapshot is filled except when id or token do not match.
int32_t evidence(OvraPlayer* p, uint64_t id, uint64_t token, uint64_t lease, uint64_t gate_token, uint64_t incarnation,
                 uint32_t kind, OvraTransportAudioDebtSnapshot* snapshot) {
    // Must come before the debt lock, because it can sleep for up to 50 ms.
    wait_for_seek_intent(p);
    int32_t result = 0;
    {
        TransportAudioDebt& d = p->audio_debt;
        Lock lock(d.lock);
        TransportAudioDebtOperation& op = d.op;
        const int64_t now = monotonic_us();
        if (!names_operation_locked(p, id, token)) return 3;
        refresh_transport_audio_debt_deadline_locked(p, now);
        if (op.ended()) {
            fill_transport_audio_debt_snapshot_locked(p, snapshot, now);
            return 5;
        }
        // An open operation has no lease yet, so the caller must pass 0 for lease, gate token and
        // incarnation. Only kind 5 is legal here, which lets a caller give up before binding.
        if (op.state == kDebtOpen) {
            if (lease != 0 || gate_token != 0 || incarnation != 0) {
                result = 3;
            } else if (kind != 5) {
                result = 4;
            } else {
                set_transport_audio_debt_terminal_locked(p, kDebtFailed, now);
                result = 1;
            }
        } else {
            const bool lease_named = lease != 0 && gate_token != 0 && incarnation != 0 && lease == op.lease_id &&
                                     gate_token == op.gate_token && incarnation == op.owner_incarnation;
            // Failure is accepted even when the gate or owner has been lost, since that may be the
            // very thing to report. The lease values must still match.
            const bool still_owned =
                kind == 5 || (transport_audio_debt_gate_matches_locked(p) && owner_is_published_lease_locked(p));
            result = lease_named && still_owned ? apply_bound_evidence_locked(p, kind, now) : 3;
        }
        fill_transport_audio_debt_snapshot_locked(p, snapshot, now);
    }
    if (result == 1) p->lanes.backpressure.wake();
    return result;
}

// Results: 1 running, 2 terminal, 3 no such operation, with the snapshot untouched. Reading also
// applies the deadline, so a poll can itself end the operation and must then wake the backpressure
// waiters.
int32_t operation_snapshot(OvraPlayer* p, uint64_t id, uint64_t token, OvraTransportAudioDebtSnapshot* snapshot) {
    bool changed = false;
    int32_t result = 3;
    {
        Lock lock(p->audio_debt.lock);
        const int64_t now = monotonic_us();
        if (names_operation_locked(p, id, token)) {
            changed = refresh_transport_audio_debt_deadline_locked(p, now);
            fill_transport_audio_debt_snapshot_locked(p, snapshot, now);
            result = p->audio_debt.op.state == kDebtTerminal ? 2 : 1;
        }
    }
    if (changed) p->lanes.backpressure.wake();
    return result;
}

// Results: 1 first acknowledgement, 2 repeated, 3 no such operation, 4 not ended yet.
int32_t acknowledge(OvraPlayer* p, uint64_t id, uint64_t token, OvraTransportAudioDebtSnapshot* snapshot) {
    Lock lock(p->audio_debt.lock);
    TransportAudioDebtOperation& op = p->audio_debt.op;
    const int64_t now = monotonic_us();
    if (!names_operation_locked(p, id, token)) return 3;
    refresh_transport_audio_debt_deadline_locked(p, now);
    int32_t result = 1;
    if (!op.ended()) {
        result = 4;
    } else if (op.cleanup_acknowledged) {
        result = 2;
    } else {
        op.cleanup_acknowledged = true;
        // After a release the owner stays as kind 3 left it. After another ending, a bound lease
        // gives the owner back as unarmed, but only if it is still this incarnation, so a newer
        // owner is not disturbed. Incarnation 0 means never bound.
        if (op.reason != kDebtReleased && op.owner_incarnation != 0) {
            const int64_t identity = static_cast<int64_t>(op.seek_generation);
            p->lanes.backpressure.republish_if_current({decoding::kOwnerStartupVideo, identity, op.owner_incarnation},
                                                       decoding::kOwnerUnarmed, identity);
        }
        applied_locked(p);
    }
    fill_transport_audio_debt_snapshot_locked(p, snapshot, now);
    return result;
}

// Returns 1 with the gate generation, or 0 without writing it. The caller must keep that
// generation, as open_gate asks for it.
int32_t close_gate(OvraPlayer* p, uint32_t kind, int64_t seek_generation, uint64_t epoch, uint64_t token,
                   uint64_t* generation_out) {
    if (!residual_audio_gate_profile_allowed(transport_audio_debt_policy(p), kind)) return 0;
    Lock lock(p->audio_debt.lock);
    const uint64_t audio_epoch = current_audio_epoch(p);
    if (static_cast<uint64_t>(seek_generation) != p->current_seek_generation.load() || (audio_epoch & 1) ||
        epoch != audio_epoch)
        return 0;
    const ResidualAudioGate& g = p->audio_debt.gate;
    if (!g.closed) {
        close_residual_audio_gate_owned(p, kind, static_cast<uint64_t>(seek_generation), epoch, token);
        *generation_out = g.generation;
        return 1;
    }
    // A gate already closed counts as success only for the same kind, seek, epoch and token, so a
    // repeated close gets the same generation and another holder gets 0.
    if (g.kind != kind || g.seek_generation != static_cast<uint64_t>(seek_generation) || g.audio_epoch != epoch ||
        g.token != token)
        return 0;
    *generation_out = g.generation;
    return 1;
}

int32_t open_gate(OvraPlayer* p, uint32_t kind, int64_t seek_generation, uint64_t token, uint64_t generation) {
    Lock lock(p->audio_debt.lock);
    const ResidualAudioGate& g = p->audio_debt.gate;
    // An open gate gives 1 whatever the caller names, so opening twice succeeds.
    if (!g.closed) return 1;
    // The generation ties the call to one closing of the gate. Epoch and current seek are not
    // compared, so the holder can still open its gate after either has moved on.
    if (g.kind != kind || g.seek_generation != static_cast<uint64_t>(seek_generation) || g.token != token ||
        g.generation != generation)
        return 0;
    open_residual_audio_gate_locked(p);
    return 1;
}

}  // namespace
}  // namespace ovra::engine

using namespace ovra::engine;

extern "C" {

// Gives the session to pass to begin, or 0 when work is not admitted now. The answer can be out of
// date once the locks are released, so begin checks it again.
uint64_t ovra_core_internal_get_transport_audio_debt_session_generation(OvraPlayer* player) {
    if (!player) return 0;
    Lock admission(player->admission_lock);
    Lock lifecycle(player->lifecycle_lock);
    const uint64_t session = player->audio_debt.session_generation.load();
    return may_begin_locked(player, session) ? session : 0;
}

int32_t ovra_core_internal_begin_transport_audio_debt_operation(OvraPlayer* player, uint64_t session_generation,
                                                                int64_t seek_generation, uint32_t mode,
                                                                OvraTransportAudioDebtSnapshot* snapshot) {
    // 0 is kept for bad arguments, apart from the results of begin. A seek generation of 0 is
    // valid and asks for an operation without a seek.
    if (!player || !snapshot || session_generation == 0 || seek_generation < 0 || (mode != 1 && mode != 2)) return 0;
    return begin(player, session_generation, seek_generation, mode, snapshot);
}

int32_t ovra_core_internal_bind_transport_audio_debt_lease_if_current(OvraPlayer* player, uint64_t operation_id,
                                                                      uint64_t operation_token, uint64_t gate_token,
                                                                      uint64_t audio_epoch,
                                                                      OvraTransportAudioDebtSnapshot* snapshot) {
    if (!player || !snapshot || operation_id == 0 || operation_token == 0 || gate_token == 0 || (audio_epoch & 1))
        return 0;
    return bind(player, operation_id, operation_token, gate_token, audio_epoch, snapshot);
}

int32_t ovra_core_internal_submit_transport_audio_debt_evidence_if_current(
    OvraPlayer* player, uint64_t operation_id, uint64_t operation_token, uint64_t lease_id, uint64_t gate_token,
    uint64_t owner_incarnation, uint32_t evidence_kind, OvraTransportAudioDebtSnapshot* snapshot) {
    // Lease, gate token and incarnation are not checked for 0 here, because an operation that is
    // not bound yet requires them to be 0.
    if (!player || !snapshot || operation_id == 0 || operation_token == 0 || evidence_kind < 1 || evidence_kind > 5)
        return 0;
    return evidence(player, operation_id, operation_token, lease_id, gate_token, owner_incarnation, evidence_kind,
                    snapshot);
}

int32_t ovra_core_internal_get_transport_audio_debt_operation_snapshot(OvraPlayer* player, uint64_t operation_id,
                                                                       uint64_t operation_token,
                                                                       OvraTransportAudioDebtSnapshot* snapshot) {
    if (!player || !snapshot || operation_id == 0 || operation_token == 0) return 0;
    return operation_snapshot(player, operation_id, operation_token, snapshot);
}

int32_t ovra_core_internal_ack_transport_audio_debt_terminal_cleanup_if_current(
    OvraPlayer* player, uint64_t operation_id, uint64_t operation_token, OvraTransportAudioDebtSnapshot* snapshot) {
    if (!player || !snapshot || operation_id == 0 || operation_token == 0) return 0;
    return acknowledge(player, operation_id, operation_token, snapshot);
}

int32_t ovra_core_internal_close_remote_bluray_residual_audio_producer_gate(OvraPlayer* player, uint32_t kind,
                                                                            int64_t seek_generation,
                                                                            uint64_t audio_epoch, uint64_t token,
                                                                            uint64_t* gate_generation) {
    // Kind 2 is refused because that gate is closed by bind alone. The open call below does accept
    // it.
    if (!player || !gate_generation || (kind != 1 && kind != 3) || seek_generation < 0 || token == 0 ||
        (audio_epoch & 1))
        return 0;
    return close_gate(player, kind, seek_generation, audio_epoch, token, gate_generation);
}

int32_t ovra_core_internal_open_remote_bluray_residual_audio_producer_gate(OvraPlayer* player, uint32_t kind,
                                                                           int64_t seek_generation, uint64_t token,
                                                                           uint64_t gate_generation) {
    if (!player || kind < 1 || kind > 3 || seek_generation < 0 || token == 0 || gate_generation == 0) return 0;
    return open_gate(player, kind, seek_generation, token, gate_generation);
}

int32_t ovra_test_force_transport_audio_debt_policy(OvraPlayer* player, double window_seconds, double horizon_seconds) {
    if (!player) return 0;
    const bool clear = window_seconds == 0.0 && horizon_seconds == 0.0;
    // Written as a negated range so that NaN fails too. One zero beside a positive value is also
    // refused; only both zeros skip the test and store 0. A window of 2.5 s is stored as 2500000
    // us.
    if (!clear &&
        !(window_seconds > 0.0 && horizon_seconds > 0.0 && window_seconds < 3600.0 && horizon_seconds < 3600.0))
        return 0;
    player->audio_debt.forced_window_us.store(static_cast<int64_t>(window_seconds * 1e6));
    player->audio_debt.forced_horizon_us.store(static_cast<int64_t>(horizon_seconds * 1e6));
    return 1;
}

}  // extern "C"
