// System-A display receipts: the host's capability report before the physical open (which makes
// later operations bounded), the readiness arm of an operation, and then exactly one of display
// ready (confirms the operation, or turns it into one without attempt) or renderer terminal
// (issues the strong fallback ticket at once). Reports for an arm still waiting on the Dolby
// Vision rebind release are held and applied when it completes.
#include <atomic>
#include <cstring>
#include <mutex>

#include "core/engine/continuity/coordinator.h"
#include "core/engine/player.h"

namespace ovra::engine::continuity {
namespace {

// The caller has already ruled out null. Of the three display identities the first is required,
// and either of the other two may be zero but not both.
bool capability_observation_ok(const FfiSystemADisplayCapabilityObservation* o) {
    return well_headed(o) && o->capable <= 1 && o->reserved_word == 0 && o->display_identity_1 != 0 &&
           (o->display_identity_2 != 0 || o->display_identity_3 != 0) && o->reserved[0] == 0 && o->reserved[1] == 0;
}

// Kind and capable must agree: kind 1 goes with capable 1, kind 2 with capable 0. A well-formed
// "not capable" receipt passes here, so arming with it is answered kRefused by make_arm_locked
// rather than kInvalid.
bool capability_receipt_ok(const FfiSystemADisplayCapabilityReceipt* r) {
    const bool kind = (r->capability_kind == 1 && r->capability_kind_repeated == 1 && r->capable == 1) ||
                      (r->capability_kind == 2 && r->capability_kind_repeated == 2 && r->capable == 0);
    return well_headed(r) && r->status == 1 && r->marker == 1 && r->reserved_word == 0 &&
           r->coordinator_generation != 0 && r->binding_generation_2 != 0 && r->binding_generation_3 != 0 &&
           r->capability_generation != 0 && r->display_identity_1 != 0 &&
           (r->display_identity_2 != 0 || r->display_identity_3 != 0) && r->reserved[0] == 0 && r->reserved[1] == 0 &&
           kind;
}

// Every field from 0 to 87 but the reserved word at 28.
bool capability_receipt_equal(const FfiSystemADisplayCapabilityReceipt& a,
                              const FfiSystemADisplayCapabilityReceipt& b) {
    // The lengths depend on the field layout: bytes 0 to 27, then 56 bytes from
    // coordinator_generation at 32, which ends at 87. Moving or adding a field means changing both
    // lengths, or a field drops out of the comparison unnoticed.
    return std::memcmp(&a, &b, 28) == 0 && std::memcmp(&a.coordinator_generation, &b.coordinator_generation, 56) == 0;
}

// A seek_generation of 0 is accepted here, because whether it fits depends on the operation, which
// is not known until the lock is held. make_arm_locked then demands the operation's own source and
// seek generation.
bool request_ok(const FfiSystemADisplayReadinessRequest* r) {
    return well_headed(r) && (r->arm_kind == 1 || r->arm_kind == 2) && r->reserved_word == 0 && r->source_id >= 1 &&
           r->seek_generation >= 0 && r->request_id != 0 && r->display_identity != 0 && r->probe_generation != 0 &&
           r->host_reset_value_1 != 0 && r->host_reset_value_2 != 0 && r->packet_identity != 0 && r->reserved[0] == 0 &&
           r->reserved[1] == 0;
}

// Checks an identity the host echoes back in a report. The seal is kept out of the list of
// required values because it must be zero for intent 1. With arm kind 1, seal 0 and seek
// generation 0, intent 1 passes; intent 2 needs arm kind 2, a seal and a seek generation above 0.
bool identity_ok(const FfiSystemADisplayIdentity& d) {
    if (!well_headed(&d)) return false;
    const uint64_t required[] = {d.coordinator_generation,   d.operation_id,          d.operation_generation,
                                 d.continuity_generation,    d.binding_generation_2,  d.binding_generation_3,
                                 d.physical_open_generation, d.capability_generation, d.display_identity,
                                 d.probe_generation,         d.host_reset_value_1,    d.host_reset_value_2,
                                 d.packet_identity};
    for (uint64_t v : required)
        if (v == 0) return false;
    if (d.source_id < 1 || d.seek_generation < 0 || d.reserved[0] != 0 || d.reserved[1] != 0) return false;
    return (d.intent == 2 && d.seek_generation != 0 && d.arm_kind == 2 && d.display_reset_seal_id != 0) ||
           (d.intent == 1 && d.arm_kind == 1 && d.display_reset_seal_id == 0);
}

bool identity_equal(const FfiSystemADisplayIdentity& a, const FfiSystemADisplayIdentity& b) {
    // Compares raw bytes from the header up to reserved, so an echoed identity must match in its
    // header too, and a field added after reserved would not be compared.
    return std::memcmp(&a, &b, offsetof(FfiSystemADisplayIdentity, reserved)) == 0;
}

// Contradictory flags are let through on purpose of verdict_of: ready 1 with failed 1, or both 0,
// is a valid report that counts as "not ready".
bool ready_observation_ok(const FfiSystemADisplayReadyObservation* o) {
    return well_headed(o) && o->status == 1 && o->ready <= 1 && o->failed <= 1 && o->reserved_word == 0 &&
           identity_ok(o->identity) && o->arm_generation != 0 && o->host_observation_value != 0 &&
           o->reserved[0] == 0 && o->reserved[1] == 0;
}

bool terminal_observation_ok(const FfiSystemARendererTerminalObservation* o) {
    return well_headed(o) && (o->terminal_kind == 1 || o->terminal_kind == 2) && identity_ok(o->identity) &&
           o->arm_generation != 0 && o->host_observation_value != 0 && o->reserved[0] == 0 && o->reserved[1] == 0;
}

// Compares the flags themselves, not the verdict drawn from them. While a report is held, ready 0
// with failed 0 and ready 0 with failed 1 are therefore different reports, though both would give
// verdict 2.
bool same_ready(const FfiSystemADisplayReadyObservation& a, const FfiSystemADisplayReadyObservation& b) {
    return a.status == b.status && a.ready == b.ready && a.failed == b.failed &&
           identity_equal(a.identity, b.identity) && a.arm_generation == b.arm_generation &&
           a.host_observation_value == b.host_observation_value;
}

// Stricter than the repeat test in reduce_renderer_terminal_locked, which does not look at
// host_observation_value.
bool same_terminal(const FfiSystemARendererTerminalObservation& a, const FfiSystemARendererTerminalObservation& b) {
    return a.terminal_kind == b.terminal_kind && a.host_detail == b.host_detail &&
           identity_equal(a.identity, b.identity) && a.arm_generation == b.arm_generation &&
           a.host_observation_value == b.host_observation_value;
}

// Verdict 1 needs ready 1 and failed 0; the combinations 0/0, 0/1 and 1/1 all give 2.
uint32_t verdict_of(const FfiSystemADisplayReadyObservation& o) { return o.ready == 1 && o.failed == 0 ? 1 : 2; }

// Matching the generation as well as the identity keeps out a report made for an earlier arm of
// the same operation, whose identity could be the same.
bool for_held_arm(const SystemADisplayState& d, uint64_t arm_generation, const FfiSystemADisplayIdentity& id) {
    return d.armed && d.arm.arm_generation == arm_generation && identity_equal(d.arm.identity, id);
}

// While an arm releases its rebind, the first report for that arm is held and applied once the
// arm lands; the same report again is already done, any other is refused.
template <class Observation, class Same>
int32_t hold_during_arm(SystemADisplayState& d, uint32_t kind, Observation& held, const Observation& o, Same same) {
    // A buffered_kind of 0 means nothing is held, 1 a ready report and 2 a renderer terminal.
    // There is room for one report of either kind, so with a ready report held, a terminal for the
    // same arm gets kRefused and does not replace it.
    if (!for_held_arm(d, o.arm_generation, o.identity)) return kStale;
    if (d.buffered_kind == 0) {
        d.buffered_kind = kind;
        held = o;
        return kDeferred;
    }
    return d.buffered_kind == kind && same(held, o) ? kAlreadyDone : kRefused;
}

// The arm record itself stays, because a repeated report is recognised by its arm_generation after
// the arm is used up. The arm_consumed flag makes make_arm_locked refuse another arm, which is the
// difference from drop_arm.
void consume_arm(SystemADisplayState& d) {
    d.armed = false;
    d.arm_pending = false;
    d.arm_consumed = true;
    d.buffered_kind = 0;
}

// Takes now, advances the deadlines and finds the caller's active and live slot.
int32_t enter_locked(Coordinator* c, OvraPlayer* p, const FfiPlaybackContinuityBinding* b, uint64_t* now, int* slot) {
    if (!now_ns(now)) return kCannotProceed;
    // Deadlines go first so that the slot lookup and the state tests that follow see what an
    // expired deadline has changed. A report that comes in late is thus judged against the
    // operation as it stands now.
    ovra_continuity_advance_deadlines_locked(c, *now);
    *slot = current_binding_slot(c, p, b);
    return active_and_live(c, *slot) ? kAccepted : kStale;
}

// A verdict of "not ready" ends the attempt: no ticket, no successor, no deadlines.
void drop_attempt_locked(Coordinator* c) {
    // The caller has just written display_ready_generation and display_verdict. They are left
    // alone here, so the operation still shows that a verdict of 2 ended it.
    FfiPlaybackContinuityOperation& op = c->op;
    c->ticket_present = false;
    c->ticket = FfiStrongFallbackTicket{};
    clear_successor_locked(c);
    op.successor_stage = 0;
    op.ticket_generation = 0;
    op.successor_binding_generation_2 = 0;
    op.successor_binding_generation_3 = 0;
    op.commit_generation = 0;
    op.cutover_generation = 0;
    op.phase_reason = 0;
    op.operation_reason = 0;
    op.phase_change_generation = 0;
    op.deadline_ns = 0;
    op.strong_fallback_at_ns = 0;
    op.fallback_budget_ns = 0;
    op.operation_state = 6;
    op.display_phase = 7;
}

// Reached from the host's submit call and from apply_released_arm_locked for a held report, with
// the lock held in both cases. Tests run from the stored receipt to the attempt and then to the
// arm, and nothing is changed until all of them have passed.
int32_t reduce_display_ready_locked(Coordinator* c, int slot, const FfiSystemADisplayReadyObservation& o, uint64_t now,
                                    FfiSystemADisplayReadyReceipt* out) {
    SystemADisplayState& d = c->display;
    // The stored receipt is looked at before the attempt, since an accepted report changes the
    // operation and its repeat must still find its receipt. The same arm with the opposite verdict
    // gets kStale: the first verdict stands.
    if (d.ready_present) {
        if (d.arm.arm_generation == o.arm_generation && identity_equal(d.ready.identity, o.identity) &&
            d.ready.verdict == verdict_of(o)) {
            *out = d.ready;
            return kAlreadyDone;
        }
        return kStale;
    }
    // Ready and terminal exclude each other: whichever is accepted first makes the other kRefused.
    // A pending arm is refused here as well, so callers must hold the report or clear arm_pending
    // first.
    if (d.terminal_present || !current_strong_attempt(c, slot) || d.arm_pending || d.arm_consumed) return kRefused;
    if (!for_held_arm(d, o.arm_generation, o.identity)) return kStale;
    uint64_t generation = 0;
    // Drawn before the arm is consumed, so that a failure leaves the arm in place and the host can
    // send the same report again.
    if (!draw_identity(&generation)) return kCannotProceed;
    consume_arm(d);
    clear_record(&d.ready);
    d.ready.status = 1;
    d.ready.verdict = verdict_of(o);
    d.ready.identity = o.identity;
    d.ready.receipt_generation = generation;
    d.ready.accepted_at_ns = now;
    d.ready_present = true;
    FfiPlaybackContinuityOperation& op = c->op;
    op.display_ready_generation = generation;
    op.display_verdict = d.ready.verdict;
    // Both verdicts have used up the arm by now, so a host that reported "not ready" cannot
    // correct it to "ready" on the same arm.
    if (d.ready.verdict == 1) {
        op.display_phase = 2;
        op.phase_reason = 1;
        op.phase_change_generation = stamp();
        set_operation_state(op, 2, 1);
        drop_render_token(c);
    } else {
        drop_attempt_locked(c);
    }
    bump(c);
    *out = d.ready;
    return kAccepted;
}

// The counterpart of reduce_display_ready_locked, with the same order of tests. Here an accepted
// report also leads to a strong fallback ticket, which is handed out with the receipt.
int32_t reduce_renderer_terminal_locked(Coordinator* c, int slot, const FfiSystemARendererTerminalObservation& o,
                                        uint64_t now, FfiSystemARendererTerminalReceipt* out,
                                        FfiStrongFallbackTicket* ticket) {
    SystemADisplayState& d = c->display;
    if (d.terminal_present) {
        if (d.arm.arm_generation == o.arm_generation && d.terminal.terminal_kind == o.terminal_kind &&
            d.terminal.host_detail == o.host_detail && identity_equal(d.terminal.identity, o.identity)) {
            *out = d.terminal;
            // A repeat hands out the ticket again, so a host that lost the first answer can
            // recover it. Once the coordinator no longer holds a ticket, the caller's record is
            // left as it was.
            if (ticket && c->ticket_present) *ticket = c->ticket;
            return kAlreadyDone;
        }
        return kStale;
    }
    if (d.ready_present || !current_strong_attempt(c, slot) || d.arm_pending || d.arm_consumed) return kRefused;
    if (!for_held_arm(d, o.arm_generation, o.identity)) return kStale;
    uint64_t generation = 0;
    // As with a ready report, a failed draw must come before any change, or the arm would be spent
    // without a receipt.
    if (!draw_identity(&generation)) return kCannotProceed;
    clear_record(&d.terminal);
    d.terminal.status = 1;
    d.terminal.terminal_kind = o.terminal_kind;
    d.terminal.identity = o.identity;
    d.terminal.receipt_generation = generation;
    d.terminal.accepted_at_ns = now;
    d.terminal.host_detail = o.host_detail;
    d.terminal_present = true;
    consume_arm(d);
    FfiPlaybackContinuityOperation& op = c->op;
    op.display_phase = 3;
    op.phase_reason = 4;
    op.phase_change_generation = stamp();
    // Issued under the same hold of the lock and with the same time as the receipt, so no other
    // caller can see the terminal phase before the ticket has been dealt with.
    ovra_continuity_issue_strong_fallback_ticket_locked(c, now);
    bump(c);
    *out = d.terminal;
    // The ticket is tested for, not assumed: an accepted report can come back without one if none
    // was issued.
    if (ticket && c->ticket_present) *ticket = c->ticket;
    return kAccepted;
}

// Unlike consume_arm, this forgets the arm altogether, held report included. With arm_consumed
// cleared, the host may ask for a new arm, which is what a failed release calls for.
void drop_arm(SystemADisplayState& d) {
    d.armed = false;
    d.arm_pending = false;
    d.arm_consumed = false;
    d.arm = FfiSystemADisplayReadinessArm{};
    d.buffered_kind = 0;
    d.buffered_ready = FfiSystemADisplayReadyObservation{};
    d.buffered_terminal = FfiSystemARendererTerminalObservation{};
}

// A test's barrier inside the release window (ovra_test_set_playback_continuity_arm_release_barrier).
std::atomic<void (*)(void*)> s_arm_release_barrier{nullptr};
std::atomic<void*> s_arm_release_context{nullptr};

void run_arm_release_barrier() {
    if (void (*barrier)(void*) = s_arm_release_barrier.load()) barrier(s_arm_release_context.load());
}

// The lane's release answers 1 released, 2 not current, 3 refused, 4 busy.
int32_t release_result(int32_t lane) {
    // Any answer outside 1 to 4 becomes kInvalid, so an unknown value from the lane cannot pass
    // for a release.
    switch (lane) {
        case 1:
            return kAccepted;
        case 2:
            return kStale;
        case 3:
            return kRefused;
        case 4:
            return kCannotProceed;
        default:
            return kInvalid;
    }
}

// Tests the request against the operation, the slot and the capability and, when it may arm,
// draws the arm and keeps it (pending for arm kind 2). Writes the identity it built.
int32_t make_arm_locked(Coordinator* c, OvraPlayer* p, const FfiPlaybackContinuityBinding* b,
                        const FfiSystemADisplayCapabilityReceipt* capability,
                        const FfiSystemADisplayReadinessRequest* rq, const FfiCompressedDvDisplayResetReceipt* reset,
                        FfiSystemADisplayIdentity* id) {
    uint64_t now = 0;
    int slot = kNoSlot;
    const int32_t entered = enter_locked(c, p, b, &now, &slot);
    if (entered != kAccepted) return entered;
    SystemADisplayState& d = c->display;
    const FfiPlaybackContinuityOperation& op = c->op;
    const FfiPlaybackContinuityBinding& sb = c->slots[slot].binding;
    // Intent 1 goes with arm kind 1 and no reset receipt. Any other intent needs arm kind 2 and a
    // sealed reset receipt that repeats the request's source, seek generation, display, probe,
    // both host reset values and packet. One differing value, such as a receipt for the previous
    // seek generation, refuses the arm.
    const bool dv_matches = op.intent == 1 ? rq->arm_kind == 1 && !reset
                                           : rq->arm_kind == 2 && reset && reset->source == rq->source_id &&
                                                 reset->seek_generation == rq->seek_generation &&
                                                 reset->display_identity == rq->display_identity &&
                                                 reset->probe_generation == rq->probe_generation &&
                                                 reset->host_reset_value_1 == rq->host_reset_value_1 &&
                                                 reset->host_reset_value_2 == rq->host_reset_value_2 &&
                                                 reset->packet_identity == rq->packet_identity && reset->seal_id != 0;
    // The receipt handed in must be the very one the coordinator stored, must say capable, and
    // must belong to the binding now in the slot. This ties the arm to the report made before the
    // open, so a rebound player cannot arm with its old receipt.
    if (!current_strong_attempt(c, slot) || !d.capability_present ||
        !capability_receipt_equal(d.capability, *capability) || capability->capability_kind != 1 ||
        capability->binding_generation_2 != sb.binding_generation_2 ||
        capability->binding_generation_3 != sb.binding_generation_3 || rq->source_id != op.source_id ||
        rq->seek_generation != op.seek_generation || !dv_matches)
        return kRefused;

    // Where the coordinator has its own value it is used, and the request supplies just the
    // display, probe, reset and packet values. The host must echo this identity in its report, so
    // it is built in full before the repeat test, which compares it.
    clear_record(id);
    id->intent = op.intent;
    id->arm_kind = rq->arm_kind;
    id->coordinator_generation = c->generation;
    id->operation_id = op.operation_id;
    id->operation_generation = op.operation_generation;
    id->continuity_generation = op.continuity_generation;
    id->binding_generation_2 = sb.binding_generation_2;
    id->binding_generation_3 = sb.binding_generation_3;
    id->physical_open_generation = op.physical_open_generation;
    id->source_id = op.source_id;
    id->seek_generation = op.seek_generation;
    id->capability_generation = d.capability.capability_generation;
    id->display_identity = rq->display_identity;
    id->probe_generation = rq->probe_generation;
    id->host_reset_value_1 = rq->host_reset_value_1;
    id->host_reset_value_2 = rq->host_reset_value_2;
    // Zero for arm kind 1 is what identity_ok expects of intent 1, and the test also avoids
    // reading reset, which is null in that case.
    id->display_reset_seal_id = rq->arm_kind == 2 ? reset->seal_id : 0;
    id->packet_identity = rq->packet_identity;

    // A retry gets its arm back if request and identity are the same and the arm is not pending. A
    // second call during the release window is refused, because the first call has yet to learn
    // whether the arm will stand.
    if (d.armed) {
        const bool same = !d.arm_pending && !d.arm_consumed && d.arm.request_id == rq->request_id &&
                          identity_equal(d.arm.identity, *id);
        return same ? kAlreadyDone : kRefused;
    }
    // An arm that has led to a receipt is not replaced while these flags are set, so one attempt
    // cannot collect a second verdict through a fresh arm.
    if (d.arm_consumed || d.ready_present || d.terminal_present) return kRefused;
    uint64_t generation = 0;
    if (!draw_identity(&generation)) return kCannotProceed;
    clear_record(&d.arm);
    d.arm.status = 1;
    d.arm.identity = *id;
    d.arm.arm_generation = generation;
    d.arm.request_id = rq->request_id;
    d.armed = true;
    d.arm_consumed = false;
    d.buffered_kind = 0;
    // Arm kind 1 takes reports at once. Kind 2 stays pending until the lane has released the
    // rebind, and reports that arrive meanwhile go to hold_during_arm.
    d.arm_pending = rq->arm_kind == 2;
    return kAccepted;
}

// The rebind was released and the arm is still ours: it stops pending and a report held
// meanwhile is applied now (its receipt is the host's to ask for again).
int32_t apply_released_arm_locked(Coordinator* c, OvraPlayer* p, const FfiPlaybackContinuityBinding* b,
                                  FfiSystemADisplayReadinessArm* out) {
    SystemADisplayState& d = c->display;
    // Must be cleared before the held report is applied, because both reducers refuse while an arm
    // is pending. The report is copied out first for a similar reason: drop_arm and the reducers
    // empty the buffer.
    d.arm_pending = false;
    const uint32_t kind = d.buffered_kind;
    const FfiSystemADisplayReadyObservation ready = d.buffered_ready;
    const FfiSystemARendererTerminalObservation terminal = d.buffered_terminal;
    d.buffered_kind = 0;
    d.buffered_ready = FfiSystemADisplayReadyObservation{};
    d.buffered_terminal = FfiSystemARendererTerminalObservation{};
    uint64_t now = 0;
    int slot = kNoSlot;
    // Without a time neither deadlines nor the held report can be handled, so the arm is given up
    // even though the rebind is already released.
    if (!now_ns(&now)) {
        drop_arm(d);
        clear_record(out);
        return kCannotProceed;
    }
    // The lock was open during the release, so a deadline may have passed or the binding may have
    // changed since make_arm_locked tested them. Both are tested again before the arm is handed
    // out.
    ovra_continuity_advance_deadlines_locked(c, now);
    slot = current_binding_slot(c, p, b);
    if (slot == kNoSlot || !current_strong_attempt(c, slot)) {
        drop_arm(d);
        clear_record(out);
        return kRefused;
    }
    *out = d.arm;
    // The reducer's answer does not change the result, since this call answers for the arm and not
    // for the report. If ready 1, failed 0 was held, verdict 1 is stored now, and the host's next
    // identical report gets kAlreadyDone with that receipt.
    if (kind == 1) {
        FfiSystemADisplayReadyReceipt discarded{};
        reduce_display_ready_locked(c, slot, ready, now, &discarded);
    } else if (kind == 2) {
        FfiSystemARendererTerminalReceipt discarded{};
        FfiStrongFallbackTicket no_ticket{};
        reduce_renderer_terminal_locked(c, slot, terminal, now, &discarded, &no_ticket);
    } else {
        // The reducers bump for themselves when they accept a report; with nothing held, the
        // landed arm is the change to announce.
        bump(c);
    }
    return kAccepted;
}

}  // namespace
}  // namespace ovra::engine::continuity

using namespace ovra::engine::continuity;

extern "C" {

// Stores one capability receipt per display state and hands back a copy, which the host must
// present unchanged when it arms. No clock is read and no deadline advanced, as the call is
// refused once an operation is present.
int32_t ovra_core_internal_submit_system_a_display_capability_before_open(
    PlaybackContinuityCoordinator* c, OvraPlayer* p, const FfiPlaybackContinuityBinding* b,
    const FfiSystemADisplayCapabilityObservation* o, FfiSystemADisplayCapabilityReceipt* out) {
    if (!out) return kInvalid;
    clear_record(out);
    if (!c || !p || !b || !o || !capability_observation_ok(o)) return kInvalid;
    Guard lock(c->lock);
    const int slot = current_binding_slot(c, p, b);
    if (!active_and_live(c, slot)) return kStale;
    // This comes before the repeat test, so even an identical report is refused after the open has
    // been published.
    if (c->slots[slot].open_published || c->operation_present) return kRefused;
    SystemADisplayState& d = c->display;
    const uint32_t kind = o->capable ? 1 : 2;
    // A repeat must agree on kind and on all three identities. It gets the stored receipt with
    // status 1 left as it is, because capability_receipt_ok and the byte comparison at arming
    // would reject any other status.
    if (d.capability_present) {
        const FfiSystemADisplayCapabilityReceipt& k = d.capability;
        if (k.capability_kind != kind || k.capability_kind_repeated != kind ||
            k.display_identity_1 != o->display_identity_1 || k.display_identity_2 != o->display_identity_2 ||
            k.display_identity_3 != o->display_identity_3)
            return kRefused;
        *out = k;
        return kAlreadyDone;
    }
    uint64_t generation = 0;
    // A failed draw leaves capability_present false, so the host can simply report again.
    if (!draw_identity(&generation)) return kCannotProceed;
    FfiSystemADisplayCapabilityReceipt& r = d.capability;
    clear_record(&r);
    r.status = 1;
    r.capability_kind = kind;
    r.capability_kind_repeated = kind;
    r.marker = 1;
    r.capable = o->capable ? 1 : 0;
    r.coordinator_generation = c->generation;
    r.binding_generation_2 = c->slots[slot].binding.binding_generation_2;
    r.binding_generation_3 = c->slots[slot].binding.binding_generation_3;
    r.capability_generation = generation;
    r.display_identity_1 = o->display_identity_1;
    r.display_identity_2 = o->display_identity_2;
    r.display_identity_3 = o->display_identity_3;
    d.capability_present = true;
    *out = r;
    return kAccepted;
}

// Arms in one step for kind 1. For kind 2 it goes in three: keep a pending arm under the lock,
// release the rebind without it, then take the lock again and settle what became of the arm.
int32_t ovra_core_internal_arm_system_a_display_readiness_if_current(
    PlaybackContinuityCoordinator* c, OvraPlayer* p, const FfiPlaybackContinuityBinding* b,
    const FfiSystemADisplayCapabilityReceipt* capability, const FfiSystemADisplayReadinessRequest* rq,
    const FfiCompressedDvCapabilityProbe* probe, const FfiCompressedDvPacketRebindToken* rebind,
    const FfiCompressedDvDisplayResetReceipt* reset, FfiSystemADisplayReadinessArm* out,
    FfiPlaybackContinuityOperation* operation) {
    if (out) clear_record(out);
    if (operation) clear_record(operation);
    if (!c || !p || !b || !capability || !rq || !out || !operation || !capability_receipt_ok(capability) ||
        !request_ok(rq))
        return kInvalid;
    // Kind 1 must come with none of the three Dolby Vision records and kind 2 with all of them; a
    // partial set is kInvalid in either case.
    const bool any_dv = probe || rebind || reset;
    const bool all_dv = probe && rebind && reset;
    if ((rq->arm_kind == 1 && any_dv) || (rq->arm_kind == 2 && !all_dv)) return kInvalid;
    if (rq->arm_kind == 2) {
        if (reset->rebind_token != rebind->rebind_token) return kInvalid;
        // Asked before the coordinator's lock is taken. The receipt can still go out of date
        // afterwards, in which case the release below answers "not current" and the arm is
        // dropped.
        if (!ovra_compressed_dv_system_a_display_reset_receipt_is_current(p, reset)) return kStale;
    }

    // A unique_lock, because the lock has to be opened for the release and closed again.
    std::unique_lock<std::mutex> lock(c->lock);
    FfiSystemADisplayIdentity id{};
    const int32_t made = make_arm_locked(c, p, b, capability, rq, reset, &id);
    SystemADisplayState& d = c->display;
    if (made == kAlreadyDone) *out = d.arm;
    // The operation is copied on refusals too, so the host can see the state that caused them.
    if (made != kAccepted) {
        copy_operation(c, operation);
        return made;
    }
    *out = d.arm;
    if (rq->arm_kind == 1) {
        bump(c);
        copy_operation(c, operation);
        return kAccepted;
    }

    // The rebind is released by the lane under the player's own locks: not under ours.
    const uint64_t arm_generation = d.arm.arm_generation;
    // From here other threads can submit reports, advance deadlines or replace the arm. The
    // pending flag protects the arm meanwhile, and its generation is kept in a local to recognise
    // it later.
    lock.unlock();
    run_arm_release_barrier();
    FfiCompressedDvLegDecision discarded{};
    const int32_t released = release_result(
        ovra_compressed_dv_release_packet_rebind_after_display_arm_if_current(p, probe, rebind, reset, &discarded));
    lock.lock();
    // The flags alone would not do: another call could have armed afresh in the window, and that
    // arm would be pending too. Generation, request and identity together show that it is still
    // this call's arm.
    const bool ours = d.armed && d.arm_pending && !d.arm_consumed && d.arm.arm_generation == arm_generation &&
                      d.arm.request_id == rq->request_id && identity_equal(d.arm.identity, id);
    int32_t result = released;
    if (released != kAccepted) {
        // If the arm is no longer ours, the one stored now belongs to another call and must be
        // left alone. Dropping our own also discards a report held for it.
        if (ours) drop_arm(d);
        clear_record(out);
        out->status = static_cast<uint32_t>(released);
    } else if (!ours) {
        // The rebind has been released but there is no arm to go with it, which the host must be
        // able to tell from a failed release; hence a result of its own.
        clear_record(out);
        result = kArmLost;
    } else {
        result = apply_released_arm_locked(c, p, b, out);
    }
    copy_operation(c, operation);
    return result;
}

int32_t ovra_core_internal_submit_system_a_display_ready_if_current(PlaybackContinuityCoordinator* c, OvraPlayer* p,
                                                                    const FfiPlaybackContinuityBinding* b,
                                                                    const FfiSystemADisplayReadyObservation* o,
                                                                    FfiSystemADisplayReadyReceipt* out,
                                                                    FfiPlaybackContinuityOperation* operation) {
    if (out) clear_record(out);
    if (operation) clear_record(operation);
    if (!c || !p || !b || !o || !out || !operation || !ready_observation_ok(o)) return kInvalid;
    Guard lock(c->lock);
    uint64_t now = 0;
    int slot = kNoSlot;
    int32_t result = enter_locked(c, p, b, &now, &slot);
    if (result == kAccepted) {
        SystemADisplayState& d = c->display;
        // While the arm is pending the report is only stored, so the receipt stays empty apart
        // from its status. The host gets the real one by sending the same report again after the
        // arm has landed.
        if (d.arm_pending) {
            result = hold_during_arm(d, 1, d.buffered_ready, *o, same_ready);
        } else {
            result = reduce_display_ready_locked(c, slot, *o, now, out);
        }
    }
    // Only the caller's copy is marked; the stored receipt keeps status 1. For kAlreadyDone the
    // rest of the copy is the original receipt, while kStale and kCannotProceed leave it cleared.
    if (result == kRefused || result == kAlreadyDone || result == kDeferred)
        out->status = static_cast<uint32_t>(result);
    copy_operation(c, operation);
    return result;
}

int32_t ovra_core_internal_submit_system_a_renderer_terminal_if_current(PlaybackContinuityCoordinator* c, OvraPlayer* p,
                                                                        const FfiPlaybackContinuityBinding* b,
                                                                        const FfiSystemARendererTerminalObservation* o,
                                                                        FfiSystemARendererTerminalReceipt* out,
                                                                        FfiStrongFallbackTicket* ticket,
                                                                        FfiPlaybackContinuityOperation* operation) {
    if (out) clear_record(out);
    if (ticket) clear_record(ticket);
    if (operation) clear_record(operation);
    if (!c || !p || !b || !o || !out || !ticket || !operation || !terminal_observation_ok(o)) return kInvalid;
    Guard lock(c->lock);
    uint64_t now = 0;
    int slot = kNoSlot;
    int32_t result = enter_locked(c, p, b, &now, &slot);
    if (result == kAccepted) {
        SystemADisplayState& d = c->display;
        if (d.arm_pending) {
            // No ticket is issued for a report that is merely held. Once the arm lands the ticket
            // is issued, and a repeat of this report fetches it through the kAlreadyDone branch of
            // the reducer.
            result = hold_during_arm(d, 2, d.buffered_terminal, *o, same_terminal);
        } else {
            result = reduce_renderer_terminal_locked(c, slot, *o, now, out, ticket);
        }
    }
    if (result == kRefused || result == kAlreadyDone || result == kDeferred)
        out->status = static_cast<uint32_t>(result);
    copy_operation(c, operation);
    return result;
}

void ovra_test_set_playback_continuity_arm_release_barrier(void (*barrier)(void* context), void* context) {
    // The context is stored before the barrier, and run_arm_release_barrier loads them the other
    // way round, so a thread that sees the new barrier does not call it with the previous context.
    s_arm_release_context.store(context);
    s_arm_release_barrier.store(barrier);
}

}  // extern "C"
