// The successor's birth: the ticket holder prepares slot B and receives a birth grant, a new
// player is bound to the slot with it, and the successor's physical open is published; or the
// grant or the uncommitted candidate is abandoned, which closes the successor stage, fails the
// operation and (once the candidate exists) routes the initial player's audio again.
#include "core/engine/continuity/coordinator.h"
#include "core/engine/player.h"

namespace ovra::engine::continuity {
namespace {

// The coordinator pointer and every generation must match, so a grant from an earlier preparation
// cannot pass for the one now outstanding.
bool grant_equal(const FfiSuccessorBirthGrant& a, const FfiSuccessorBirthGrant& b) {
    return a.coordinator == b.coordinator && a.coordinator_generation == b.coordinator_generation &&
           a.operation_id == b.operation_id && a.operation_generation == b.operation_generation &&
           a.ticket_generation == b.ticket_generation &&
           a.successor_binding_generation_1 == b.successor_binding_generation_1 &&
           a.successor_binding_generation_2 == b.successor_binding_generation_2 &&
           a.successor_binding_generation_3 == b.successor_binding_generation_3 &&
           a.successor_binding_generation_4 == b.successor_binding_generation_4 &&
           a.grant_generation == b.grant_generation;
}

// The stage is closed in any case, but the operation's state moves only from 1. An operation that
// has already ended keeps its recorded outcome. The caller holds the coordinator's lock.
void fail_operation_locked(Coordinator* c) {
    FfiPlaybackContinuityOperation& op = c->op;
    op.successor_stage = 5;
    if (c->operation_present && op.operation_state == 1) set_operation_state(op, 3, 4);
    bump(c);
}

bool live_in(const Coordinator* c, int slot, const OvraPlayer* p) {
    const ContinuitySlot& s = c->slots[slot];
    return s.bound && !s.detached && s.player == p;
}

}  // namespace

// Resets the successor's state but leaves slot B alone. An unused grant still carries the
// reference taken when it was issued, so its generation is remembered; the abort call uses it to
// recognise the holder's grant and give that reference back.
void clear_successor_locked(Coordinator* c) {
    SuccessorState& s = c->successor;
    if (s.grant_outstanding && !s.grant_used) c->orphaned_grant_generation = s.grant.grant_generation;
    s.prepared = false;
    s.grant_outstanding = false;
    s.grant_used = false;
    s.grant = FfiSuccessorBirthGrant{};
    s.tokens.fill(VideoTokenEntry{});
    s.video = VideoEvidence{};
    s.committed = false;
    s.commit = FfiSuccessorCommit{};
    s.cut_over = false;
    s.cutover = FfiSuccessorCutover{};
    s.teardown_authorised = false;
}

// Shared by a failed probation render, a failed physical open and the explicit abort. All of them
// call it with the coordinator's lock held.
void abandon_successor_locked(Coordinator* c) {
    ovra_continuity_begin_rollback_locked(c, 4);
    fail_operation_locked(c);
}

}  // namespace ovra::engine::continuity

using namespace ovra::engine::continuity;

extern "C" {

// Reserves slot B under fresh generations before any player exists for it. An accepted call takes
// one coordinator reference that travels with the grant: binding passes it to the new player,
// aborting gives it back, so the holder must do one or the other.
int32_t ovra_playback_continuity_begin_successor_prepare(PlaybackContinuityCoordinator* c, OvraPlayer* p,
                                                         const FfiPlaybackContinuityBinding* b,
                                                         const FfiStrongFallbackTicket* t,
                                                         FfiSuccessorBirthGrant* grant, uint64_t* target_us,
                                                         FfiPlaybackContinuityOperation* operation) {
    if (grant) *grant = FfiSuccessorBirthGrant{};
    // Stays 0 unless the call is accepted. A negative target in the coordinator is also handed out
    // as 0, because the result is unsigned.
    if (target_us) *target_us = 0;
    if (operation) clear_record(operation);
    if (!c || !p || !b || !t || !grant || !target_us || !operation || !well_headed(t) || t->status != 1)
        return kInvalid;
    Guard lock(c->lock);
    uint64_t now = 0;
    if (!now_ns(&now)) return kCannotProceed;
    // Deadlines come first so that the checks below judge the operation as it stands now, not as
    // it stood at the last call.
    ovra_continuity_advance_deadlines_locked(c, now);
    int32_t result = kAccepted;
    // Only the player in slot A, while it is active and live, may prepare a successor, and only
    // with the ticket the coordinator holds and an operation in state 1.
    const int slot = current_binding_slot(c, p, b);
    if (slot != kSlotA || !active_and_live(c, slot) || !c->ticket_present || !ticket_equal(c->ticket, *t) ||
        !c->operation_present || c->op.operation_state != 1) {
        result = kStale;
    } else if (c->successor.prepared || c->successor.grant_outstanding ||
               (c->slots[kSlotB].in_use && !c->slots[kSlotB].detached)) {
        // A slot whose candidate was detached is free again: a hand-over abandoned in an earlier
        // operation must not refuse every later one.
        result = kAlreadyDone;
    } else {
        // Four identities name the binding and the fifth names the grant.
        uint64_t ids[5] = {};
        bool drawn = true;
        for (uint64_t& id : ids) drawn = drawn && draw_identity(&id);
        // The reference is taken last, so a failed draw leaves none to return.
        if (!drawn || !take_reference(c)) {
            // Running out of identities or references ends the operation, so the same call made
            // again finds no operation in state 1 and is stale.
            fail_operation_locked(c);
            result = kCannotProceed;
        } else {
            ContinuitySlot& s = c->slots[kSlotB];
            // Wipes what a detached candidate left behind, including its published open receipt,
            // which finish_successor_open would otherwise return as this candidate's.
            s = ContinuitySlot{};
            s.in_use = true;
            clear_record(&s.binding);
            s.binding.status = 1;
            s.binding.slot_role = 2;
            s.binding.coordinator_generation = c->generation;
            s.binding.binding_generation_1 = ids[0];
            s.binding.binding_generation_2 = ids[1];
            s.binding.binding_generation_3 = ids[2];
            s.binding.binding_generation_4 = ids[3];
            s.binding.ticket_generation = c->ticket.ticket_generation;
            FfiSuccessorBirthGrant& g = c->successor.grant;
            // The raw pointer lets the bind and abort calls find the coordinator from the grant
            // alone. It stays valid because of the reference the grant carries.
            g.coordinator = c;
            g.coordinator_generation = c->generation;
            g.operation_id = c->op.operation_id;
            g.operation_generation = c->op.operation_generation;
            g.ticket_generation = c->ticket.ticket_generation;
            g.successor_binding_generation_1 = ids[0];
            g.successor_binding_generation_2 = ids[1];
            g.successor_binding_generation_3 = ids[2];
            g.successor_binding_generation_4 = ids[3];
            g.grant_generation = ids[4];
            c->successor.prepared = true;
            c->successor.grant_outstanding = true;
            // Stage 2 is what the open-grant query and finish_successor_open require before they
            // let the candidate's open go ahead.
            c->op.successor_stage = 2;
            c->op.successor_binding_generation_2 = ids[1];
            c->op.successor_binding_generation_3 = ids[2];
            bump(c);
            *grant = g;
            *target_us = static_cast<uint64_t>(c->target_us > 0 ? c->target_us : 0);
        }
    }
    copy_operation(c, operation);
    return result;
}

int32_t ovra_playback_continuity_bind_candidate_at_birth(OvraPlayer* p, const FfiSuccessorBirthGrant* grant,
                                                         FfiPlaybackContinuityBinding* out) {
    if (out) clear_record(out);
    if (!out || !p || !grant || !grant->coordinator) return kInvalid;
    Coordinator* c = grant->coordinator;
    // The attachment lock is taken before the coordinator's lock. Code that needs both must keep
    // this order or risk a deadlock.
    std::lock_guard<std::mutex> attachment(p->continuity_attachment_lock);
    // A player joins one coordinator at most. Checking and setting the pointer under the
    // attachment lock keeps two binds from both succeeding.
    if (p->continuity) return kInvalid;
    Guard lock(c->lock);
    uint64_t now = 0;
    if (!now_ns(&now)) return kCannotProceed;
    ovra_continuity_advance_deadlines_locked(c, now);
    SuccessorState& s = c->successor;
    ContinuitySlot& slot = c->slots[kSlotB];
    // The grant must still be the unused one on record and slot B must be waiting for its player.
    // A second bind with a copy of the same grant fails here, since the first cleared
    // `grant_outstanding`.
    if (!s.grant_outstanding || s.grant_used || !grant_equal(s.grant, *grant) || !slot.in_use || slot.bound ||
        slot.detached || slot.binding.binding_generation_2 != grant->successor_binding_generation_2 ||
        !c->operation_present || c->op.operation_state != 1)
        return kStale;
    // No new reference is taken, as ownership moves from the grant to the player. If the holder
    // later aborts its leftover copy, neither branch there matches, so the reference is not
    // dropped twice.
    p->continuity = c;  // the grant's reference
    p->continuity_binding = slot.binding;
    slot.bound = true;
    slot.player = p;
    s.grant_used = true;
    s.grant_outstanding = false;
    s.grant = FfiSuccessorBirthGrant{};
    *out = slot.binding;
    bump(c);
    return kAccepted;
}

// The caller's grant is cleared on every path, so one grant value is released at most once; a
// grant the coordinator no longer holds gives back its reference only while it is still owed.
void ovra_playback_continuity_abort_candidate_birth_grant(FfiSuccessorBirthGrant* grant) {
    // A grant that was cleared by an earlier abort, or never filled in, has no coordinator and
    // ends here.
    if (!grant || !grant->coordinator) return;
    Coordinator* c = grant->coordinator;
    bool release = false;
    {
        // The block releases the lock before the reference is dropped at the end, since that may
        // be the last one and the mutex lives inside the coordinator.
        Guard lock(c->lock);
        SuccessorState& s = c->successor;
        if (s.grant_outstanding && !s.grant_used && grant_equal(s.grant, *grant)) {
            // The slot was reserved for this grant and no player is in it, so it can be emptied
            // outright.
            c->slots[kSlotB] = ContinuitySlot{};
            s.grant_outstanding = false;
            s.grant = FfiSuccessorBirthGrant{};
            fail_operation_locked(c);
            release = true;
        } else if (grant->grant_generation != 0 && grant->grant_generation == c->orphaned_grant_generation) {
            // Zeroed so that another copy of the same grant finds no match and the owed reference
            // is returned once.
            c->orphaned_grant_generation = 0;
            release = true;
        }
    }
    *grant = FfiSuccessorBirthGrant{};
    if (release) drop_reference(c);
}

// Answers 1 only for the player in slot B, while the ticket it was prepared under is still current
// and the operation still waits for its open. Deadlines are not advanced here, so the answer rests
// on the state last recorded.
int32_t ovra_playback_continuity_has_legacy_successor_open_grant(OvraPlayer* p, uint64_t* ticket_generation) {
    if (ticket_generation) *ticket_generation = 0;
    if (!p || !ticket_generation) return 0;
    Coordinator* c = copy_coordinator(p);
    if (!c) return 0;
    int32_t granted = 0;
    {
        Guard lock(c->lock);
        // Slot B keeps the ticket generation from its preparation. If that is 7 and the
        // coordinator now holds ticket 8, the player has no grant.
        const uint64_t g = c->slots[kSlotB].binding.ticket_generation;
        if (!live_in(c, kSlotA, p) && live_in(c, kSlotB, p) && g != 0 && c->ticket_present &&
            g == c->ticket.ticket_generation && c->operation_present && c->op.successor_stage == 2 &&
            c->op.operation_state == 1) {
            *ticket_generation = g;
            granted = 1;
        }
    }
    // Pairs with copy_coordinator and runs after the lock's block has ended.
    drop_reference(c);
    return granted;
}

// Repeats the query just before the open is committed, so a ticket or operation that changed since
// the first answer is noticed. Generation 0 means no grant and never validates.
int32_t ovra_playback_continuity_validate_legacy_successor_open_commit(OvraPlayer* p, uint64_t ticket_generation) {
    uint64_t current = 0;
    return ticket_generation != 0 && ovra_playback_continuity_has_legacy_successor_open_grant(p, &current) == 1 &&
                   current == ticket_generation
               ? 1
               : 0;
}

// Publishes one open receipt for the candidate. kAccepted means the receipt was recorded, not that
// the open worked: a failed open is also accepted, with its code in `flag_or_result`.
int32_t ovra_playback_continuity_finish_successor_open(PlaybackContinuityCoordinator* c, OvraPlayer* p,
                                                       const FfiPlaybackContinuityBinding* b,
                                                       const FfiStrongFallbackTicket* t, int32_t open_result,
                                                       FfiPlaybackPhysicalOpenReceipt* out,
                                                       FfiPlaybackContinuityOperation* operation) {
    if (out) clear_record(out);
    if (operation) clear_record(operation);
    if (!c || !p || !b || !t || !out || !operation) return kInvalid;
    // The player's facts are read before the coordinator's lock is taken, so that lock and the
    // media info lock are never held together here.
    const int64_t source_id = p->source_id.load();
    const int64_t seek_generation = seek_generation_of(p);
    int32_t audio_index = -1;
    {
        std::lock_guard<ovra::engine::RankedMutex> info(p->media_info_lock);
        audio_index = p->demuxer.open.media_info.audioSelectedIndex;
    }
    const bool has_audio = audio_index >= 0;
    int32_t result_code = open_result;
    // The caller's own error wins, then a missing source, then unopened audio. With `open_result`
    // 0, `source_id` 0 and audio closed, the code is -11, not -10.
    if (result_code == 0 && source_id < 1) result_code = -11;
    if (result_code == 0 && has_audio && !p->audio_open.load()) result_code = -10;

    Guard lock(c->lock);
    uint64_t now = 0;
    int32_t result = kAccepted;
    ContinuitySlot& s = c->slots[kSlotB];
    if (!now_ns(&now)) {
        result = kCannotProceed;
    } else {
        ovra_continuity_advance_deadlines_locked(c, now);
        if (current_binding_slot(c, p, b) != kSlotB || !c->ticket_present || !ticket_equal(c->ticket, *t)) {
            result = kStale;
        } else if (s.open_published) {
            *out = s.open_receipt;
            // A repeat with the same facts is kAlreadyDone and one with different facts is
            // kRefused; both get the stored receipt. If a failed draw had recorded -7, a repeat
            // that computes 0 is refused.
            result = s.open_receipt.flag_or_result == static_cast<uint32_t>(result_code) &&
                             s.open_receipt.source_id == source_id && s.open_receipt.seek_generation == seek_generation
                         ? kAlreadyDone
                         : kRefused;
        } else if (!c->operation_present || c->op.successor_stage != 2 || c->op.operation_state != 1) {
            result = kStale;
        } else {
            uint64_t generation = 0;
            // Without an identity the open cannot be receipted as a success, so it is recorded as
            // failed with -7 and generation 0, and the candidate is abandoned below.
            if (!draw_identity(&generation)) {
                result_code = -7;
                generation = 0;
            }
            FfiPlaybackPhysicalOpenReceipt& r = s.open_receipt;
            clear_record(&r);
            r.status = 1;
            r.open_kind = result_code != 0 ? 5 : 4;
            r.open_class = r.open_kind;
            // The cast keeps the bits, so -10 is stored as 4294967286. The repeat check above
            // casts the same way.
            r.flag_or_result = static_cast<uint32_t>(result_code);
            r.coordinator_generation = c->generation;
            r.operation_id = c->op.operation_id;
            r.operation_generation = c->op.operation_generation;
            r.binding_generation_2 = s.binding.binding_generation_2;
            r.binding_generation_3 = s.binding.binding_generation_3;
            r.physical_open_generation = c->physical_open_generation;
            r.source_id = source_id;
            r.seek_generation = seek_generation;
            r.open_generation = generation;
            r.ticket_generation = c->ticket.ticket_generation;
            // Set for failed opens too, so the first published result stands for this slot.
            s.open_published = true;
            *out = r;
            if (result_code == 0) {
                c->op.leg = 4;
                // 1 when the media has a selected audio track, 2 when it has none.
                c->op.successor_media = has_audio ? 1 : 2;
                bump(c);
            } else {
                abandon_successor_locked(c);
            }
        }
    }
    copy_operation(c, operation);
    return result;
}

// Gives up a candidate that has not yet taken over. No clock is read, so it works even when the
// time is unavailable, but deadlines are not advanced first.
int32_t ovra_core_internal_abort_uncommitted_candidate_if_current(PlaybackContinuityCoordinator* c, OvraPlayer* p,
                                                                  const FfiPlaybackContinuityBinding* b,
                                                                  const FfiStrongFallbackTicket* t,
                                                                  FfiPlaybackContinuityOperation* operation) {
    if (operation) clear_record(operation);
    if (!c || !p || !b || !t || !operation) return kInvalid;
    Guard lock(c->lock);
    int32_t result = kAccepted;
    // The order of the tests matters. A successor that has cut over or is the active slot is
    // refused whatever its stage, and a stage already closed at 5 is reported as done without a
    // second rollback.
    if (current_binding_slot(c, p, b) != kSlotB || !c->ticket_present || !ticket_equal(c->ticket, *t))
        result = kStale;
    else if (c->successor.cut_over || c->active_slot == kSlotB)
        result = kRefused;
    else if (c->op.successor_stage == 5)
        result = kAlreadyDone;
    else
        abandon_successor_locked(c);
    copy_operation(c, operation);
    return result;
}

}  // extern "C"
