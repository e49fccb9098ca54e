// The successor's commit and cut-over: once its video is confirmed (and, with audio, its sound
// proved during the audible probation) the successor is committed, the active slot switches to
// it, and the predecessor's teardown is authorised exactly once by the cut-over record.
#include <cstring>

#include "core/engine/continuity/coordinator.h"
#include "core/engine/player.h"

namespace ovra::engine::continuity {
namespace {

// An unbound router never matches. Otherwise the comparison runs from the start of the record up
// to `reserved`, so a different size, version or revision in the caller's copy counts as a
// mismatch too, while the reserved words are ignored.
bool router_current(const Coordinator* c, const FfiSharedAudibleRouterBinding* r) {
    return c->audible.router_bound &&
           std::memcmp(&c->audible.router, r, offsetof(FfiSharedAudibleRouterBinding, reserved)) == 0;
}

// Header, status, the word at 12 and the ten values from 16 to 95.
bool cutover_equal(const FfiSuccessorCutover& a, const FfiSuccessorCutover& b) {
    return std::memcmp(&a, &b, offsetof(FfiSuccessorCutover, reserved)) == 0;
}

}  // namespace

// Everything that can fail comes first: the gates, the identities and the route. Only then are the
// commit record, the cut-over record and the active slot written, in one go under the lock. An
// early return therefore leaves `committed` and `cut_over` unset, and a later call can try again.
void ovra_continuity_commit_successor_locked(Coordinator* c) {
    SuccessorState& s = c->successor;
    const ContinuitySlot& b = c->slots[kSlotB];
    FfiPlaybackContinuityOperation& op = c->op;
    const bool with_audio = op.successor_media == 1;
    // The test for state 1 also makes this run once per operation, because a successful commit
    // moves the state to 2. Probation counts only with audio; for other media the confirmed video
    // is enough.
    if (!c->operation_present || op.operation_state != 1 || !b.bound || b.detached || !b.open_published ||
        !s.video.confirmed || (with_audio && !c->audible.probation.confirmed))
        return;
    // The three identities become the commit generation, the second commit identity and the
    // cut-over generation, in that order. If a later draw fails, those already drawn are simply
    // lost, which leaves a gap but no duplicate.
    uint64_t ids[3] = {};
    for (uint64_t& id : ids)
        if (!draw_identity(&id)) return;
    const uint64_t ticket = c->ticket.ticket_generation;
    // Stage 4 routes slot B alone, with no other slot beside it. Without audio the route is not
    // touched here.
    if (with_audio && !ovra_continuity_install_route_locked(c, 4, kSlotB, kNoSlot, ticket, 3)) return;

    FfiSuccessorCommit& k = s.commit;
    clear_record(&k);
    k.status = 1;
    k.successor_media = op.successor_media;
    k.coordinator_generation = c->generation;
    k.operation_id = op.operation_id;
    k.operation_generation = op.operation_generation;
    k.ticket_generation = ticket;
    k.successor_binding_generation_2 = b.binding.binding_generation_2;
    k.successor_binding_generation_3 = b.binding.binding_generation_3;
    k.physical_open_generation = c->physical_open_generation;
    k.video_confirmation_generation = s.video.confirmation_generation;
    k.probation_confirmation_generation = with_audio ? c->audible.probation.confirmation_generation : 0;
    k.second_commit_identity = ids[1];
    k.commit_generation = ids[0];
    s.committed = true;
    op.commit_generation = ids[0];
    // This has to come before the cut-over record is filled: it draws the new change stamp that
    // the record copies below. In the other order the record would carry the stamp of the earlier
    // state.
    set_operation_state(op, 2, 2);

    const FfiPlaybackContinuityBinding& a = c->slots[kSlotA].binding;
    FfiSuccessorCutover& x = s.cutover;
    clear_record(&x);
    x.status = 1;
    x.marker = 2;
    x.coordinator_generation = c->generation;
    x.operation_id = op.operation_id;
    x.operation_generation = op.operation_generation;
    x.commit_generation = ids[0];
    x.successor_binding_generation_2 = b.binding.binding_generation_2;
    x.successor_binding_generation_3 = b.binding.binding_generation_3;
    x.predecessor_binding_generation_2 = a.binding_generation_2;
    x.predecessor_binding_generation_3 = a.binding_generation_3;
    x.cutover_generation = ids[2];
    x.operation_change_generation = op.operation_change_generation;
    s.cut_over = true;
    // Stage 4 is outside the range 1 to 3 that close_successor_stage acts on, so that helper will
    // not hand the route back to slot A after the cut-over.
    op.successor_stage = 4;
    op.cutover_generation = ids[2];
    // From here an admission takes its bindings from slot B, and the publication of an initial
    // physical open has no effect because it requires slot A to be active. Of the operation's
    // bindings only the leg moves to B; the admitted one still names the slot that was active at
    // admission.
    c->active_slot = kSlotB;
    op.leg_binding_generation_2 = b.binding.binding_generation_2;
    op.leg_binding_generation_3 = b.binding.binding_generation_3;
    bump(c);
}

}  // namespace ovra::engine::continuity

using namespace ovra::engine::continuity;

extern "C" {

// Both outputs are given a valid empty header before the arguments are checked, so each non-null
// output is readable whatever the result.
int32_t ovra_core_internal_begin_successor_audible_probation_if_ready(PlaybackContinuityCoordinator* c, OvraPlayer* p,
                                                                      const FfiPlaybackContinuityBinding* b,
                                                                      const FfiSharedAudibleRouterBinding* router,
                                                                      const FfiStrongFallbackTicket* t,
                                                                      FfiAudibleRouteLease* lease,
                                                                      FfiPlaybackContinuityOperation* operation) {
    if (lease) clear_record(lease);
    if (operation) clear_record(operation);
    if (!c || !p || !b || !router || !t || !lease || !operation) return kInvalid;
    Guard lock(c->lock);
    uint64_t now = 0;
    // The clock comes before the checks because it may end the operation. If the deadline has just
    // passed, the state becomes 3 and the stage 5, and the call answers kStale instead of starting
    // a probation that is already too late.
    if (!enter_clock_locked(c, &now)) return kCannotProceed;
    const FfiPlaybackContinuityOperation& op = c->op;
    int32_t result = kAccepted;
    if (current_binding_slot(c, p, b) != kSlotB || !c->ticket_present || !ticket_equal(c->ticket, *t) ||
        !router_current(c, router) || !c->successor.video.confirmed || !c->audible.first_audible_present ||
        !c->operation_present || op.successor_media != 1 || op.operation_state != 1 || op.successor_stage != 3) {
        // A stale caller still gets the current operation through the copy below, but its lease
        // stays empty.
        result = kStale;
    } else if (c->audible.installed && c->audible.stage == 3) {
        *lease = c->audible.lease;
        // Repeating the call hands out the lease already installed, without a second installation.
        result = kAlreadyDone;
    } else if (!ovra_continuity_install_route_locked(c, 3, kSlotB, kSlotA, c->ticket.ticket_generation, 2)) {
        // Unlike the stale case, this leaves the operation output empty.
        return kCannotProceed;
    } else {
        bump(c);
        *lease = c->audible.lease;
    }
    copy_operation(c, operation);
    return result;
}

int32_t ovra_core_internal_get_successor_cutover_if_current(PlaybackContinuityCoordinator* c, uint64_t id,
                                                            uint64_t generation, FfiSuccessorCutover* out) {
    if (!out) return kInvalid;
    clear_record(out);
    if (!c || id == 0 || generation == 0) return kInvalid;
    Guard lock(c->lock);
    if (!c->operation_present || c->op.operation_id != id || c->op.operation_generation != generation) return kStale;
    // The operation is the one asked for but has not cut over yet, so the caller can ask again.
    // This query does not advance the deadlines.
    if (!c->successor.cut_over) return kCannotProceed;
    *out = c->successor.cutover;
    return kAccepted;
}

int32_t ovra_core_internal_consume_predecessor_teardown_authorization_if_current(
    PlaybackContinuityCoordinator* c, OvraPlayer* p, const FfiPlaybackContinuityBinding* b,
    const FfiSuccessorCutover* x, FfiPlaybackContinuityOperation* operation) {
    if (operation) clear_record(operation);
    if (!c || !p || !b || !x || !operation) return kInvalid;
    Guard lock(c->lock);
    SuccessorState& s = c->successor;
    int32_t result = kAccepted;
    // No operation id is needed: an admission clears the successor state, so a record from an
    // earlier operation finds `cut_over` false or differs in its identities.
    if (current_binding_slot(c, p, b) != kSlotA || !s.cut_over || !cutover_equal(s.cutover, *x)) {
        result = kStale;
    } else if (s.teardown_authorised) {
        result = kAlreadyDone;
    } else {
        // The flag is tested and set under one hold of the lock, so of two racing callers only one
        // gets kAccepted and the other gets kAlreadyDone.
        s.teardown_authorised = true;
        bump(c);
    }
    copy_operation(c, operation);
    return result;
}

}  // extern "C"
