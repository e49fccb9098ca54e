// The coordinator's life and its slots: attaching the initial player at creation, references,
// copies for a host, detaching at finalisation, the binding and physical-open queries and the
// predicates every continuity call tests a caller against.
#include "core/engine/continuity/coordinator.h"

#include <new>

#include "core/engine/player.h"

namespace ovra::engine::continuity {

// Fails at zero, where the coordinator is already being deleted, and at the saturated value. A
// failed exchange reloads n, so both limits are tested again on every round. A count that climbs
// to the saturated value stays there, and the coordinator is then never freed.
bool take_reference(Coordinator* c) {
    uint32_t n = c->references.load(std::memory_order_acquire);
    do {
        if (n == 0 || n == kSaturatedReferences) return false;
    } while (!c->references.compare_exchange_weak(n, n + 1, std::memory_order_acquire));
    return true;
}

// A saturated count stays saturated: decrementing it could free a coordinator still in use by
// the references that were not counted.
void drop_reference(Coordinator* c) {
    uint32_t n = c->references.load(std::memory_order_acquire);
    do {
        if (n == 0 || n == kSaturatedReferences) return;
    } while (!c->references.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel));
    // n still holds the count before the decrement, so 1 means this was the last reference. The
    // acquire-release exchange makes the other holders' writes visible before the delete.
    if (n == 1) delete c;
}

// The attachment lock spans both the read and the new reference. Detaching clears p->continuity
// under the same lock before it drops the player's reference, so the coordinator cannot be freed
// in between. The caller owes a drop_reference for a non-null result.
Coordinator* copy_coordinator(OvraPlayer* p) {
    std::lock_guard<std::mutex> attachment(p->continuity_attachment_lock);
    Coordinator* c = p->continuity;
    return c && take_reference(c) ? c : nullptr;
}

// Call with c->lock held. A detached slot no longer matches, so a player that was detached finds
// no slot.
int slot_of_player(const Coordinator* c, const OvraPlayer* p) {
    for (int i : {kSlotA, kSlotB}) {
        const ContinuitySlot& s = c->slots[i];
        if (s.bound && !s.detached && s.player == p) return i;
    }
    return kNoSlot;
}

namespace {

// The six identity words from the coordinator generation to the ticket generation.
bool same_identity(const FfiPlaybackContinuityBinding& a, const FfiPlaybackContinuityBinding& b) {
    return a.slot_role == b.slot_role && a.coordinator_generation == b.coordinator_generation &&
           a.binding_generation_1 == b.binding_generation_1 && a.binding_generation_2 == b.binding_generation_2 &&
           a.binding_generation_3 == b.binding_generation_3 && a.binding_generation_4 == b.binding_generation_4 &&
           a.ticket_generation == b.ticket_generation;
}

}  // namespace

// The slot is found from the player, never from the role the caller's binding claims; the binding
// must then equal the one stored there. A copy whose generations no longer agree gives kNoSlot,
// which callers report as kStale.
int current_binding_slot(const Coordinator* c, const OvraPlayer* p, const FfiPlaybackContinuityBinding* b) {
    if (!well_headed(b) || b->status != 1) return kNoSlot;
    const int slot = slot_of_player(c, p);
    if (slot == kNoSlot) return kNoSlot;
    const FfiPlaybackContinuityBinding& stored = c->slots[slot].binding;
    if (!well_headed(&stored) || stored.status != 1 || !same_identity(stored, *b)) return kNoSlot;
    return slot;
}

// Accepts kNoSlot, so the result of current_binding_slot can be passed straight in; the test also
// keeps it from being used as an index.
bool active_and_live(const Coordinator* c, int slot) {
    if (slot == kNoSlot || slot != c->active_slot) return false;
    const ContinuitySlot& s = c->slots[slot];
    return s.bound && !s.detached;
}

// True only while the running operation's leg is the very open this slot published: binding
// generations, physical open generation and source must all agree. An operation that has moved on
// to another open no longer counts.
bool current_strong_attempt(const Coordinator* c, int slot) {
    if (!c->operation_present || !active_and_live(c, slot)) return false;
    const FfiPlaybackContinuityOperation& op = c->op;
    const ContinuitySlot& s = c->slots[slot];
    return op.operation_state == 1 && op.display_phase == 1 && op.deadline_mode == 1 && op.leg == 2 &&
           s.open_published && s.open_receipt.open_kind == 2 &&
           op.leg_binding_generation_2 == s.binding.binding_generation_2 &&
           op.leg_binding_generation_3 == s.binding.binding_generation_3 &&
           op.physical_open_generation == s.open_receipt.physical_open_generation &&
           op.source_id == s.open_receipt.source_id;
}

// Gives 1 only when a capability is present and its kind is 1; an absent capability gives 2 as
// well.
uint32_t deadline_mode_for_new_operation(const Coordinator* c) {
    return c->display.capability_present && c->display.capability.capability_kind == 1 ? 1 : 2;
}

// Wraps from UINT64_MAX to 1, so a revision is never 0. The operation record gets the same number
// even when no operation is present.
void bump(Coordinator* c) {
    c->revision = c->revision == UINT64_MAX ? 1 : c->revision + 1;
    c->op.revision_counter = c->revision;
}

// The status tells the two results apart: 1 with a copied operation, 5 with an otherwise cleared
// record. A null output is ignored.
void copy_operation(const Coordinator* c, FfiPlaybackContinuityOperation* out) {
    if (!out) return;
    if (c->operation_present) {
        *out = c->op;
        out->status = 1;
        return;
    }
    clear_record(out);
    out->status = 5;
}

}  // namespace ovra::engine::continuity

using namespace ovra::engine::continuity;

extern "C" {

// Returns 1 only when it created the coordinator; a player that already has one gets 0 and keeps
// it. The coordinator's own lock is not needed, because nobody else can reach the object before
// p->continuity is set.
int32_t ovra_playback_continuity_attach_initial_player(OvraPlayer* p) {
    if (!p) return 0;
    std::lock_guard<std::mutex> attachment(p->continuity_attachment_lock);
    if (p->continuity) return 0;
    auto* c = new (std::nothrow) Coordinator;
    if (!c) return 0;
    uint64_t ids[5] = {};
    // All identities are drawn before the player is touched, so a failure can delete the
    // coordinator directly and leave the player unattached.
    for (uint64_t& id : ids) {
        if (!draw_identity(&id)) {
            delete c;
            return 0;
        }
    }
    // This one reference belongs to the player and is given back by
    // ovra_playback_continuity_detach_player.
    c->references.store(1);
    c->generation = ids[0];
    ContinuitySlot& a = c->slots[kSlotA];
    a.in_use = true;
    a.bound = true;
    a.player = p;
    clear_record(&a.binding);
    a.binding.status = 1;
    a.binding.slot_role = 3;
    a.binding.coordinator_generation = ids[0];
    a.binding.binding_generation_1 = ids[1];
    a.binding.binding_generation_2 = ids[2];
    a.binding.binding_generation_3 = ids[3];
    a.binding.binding_generation_4 = ids[4];
    c->revision = 1;
    p->continuity = c;
    p->continuity_binding = a.binding;
    return 1;
}

void ovra_core_internal_retain_playback_continuity_coordinator(PlaybackContinuityCoordinator* c) {
    // The result can be ignored at saturation: the count did not move, and the matching release
    // will not move it either.
    if (c) take_reference(c);
}

// May delete the coordinator, so the caller must not use the pointer afterwards.
void ovra_core_internal_release_playback_continuity_coordinator(PlaybackContinuityCoordinator* c) {
    if (c) drop_reference(c);
}

// A non-null result carries a reference that the caller has to release.
PlaybackContinuityCoordinator* ovra_core_internal_copy_existing_playback_continuity_coordinator(OvraPlayer* p) {
    return p ? copy_coordinator(p) : nullptr;
}

// Takes the attachment lock first and the coordinator lock inside it; code that needs both must
// keep this order. A second call finds no coordinator and returns, so the player's reference is
// dropped once.
void ovra_playback_continuity_detach_player(OvraPlayer* p) {
    if (!p) return;
    Coordinator* c = nullptr;
    {
        std::lock_guard<std::mutex> attachment(p->continuity_attachment_lock);
        c = p->continuity;
        if (!c) return;
        p->continuity = nullptr;
        p->continuity_binding = FfiPlaybackContinuityBinding{};
        Guard lock(c->lock);
        const int slot = slot_of_player(c, p);
        if (slot != kNoSlot) {
            ContinuitySlot& s = c->slots[slot];
            s.bound = false;
            s.detached = true;
            s.player = nullptr;
        }
    }
    // Dropped after both locks are released: this may delete the coordinator, and its lock must
    // not be held or unlocked after that.
    drop_reference(c);
}

// Answers for either slot, active or not, so a successor in slot B can fetch its binding before it
// takes over.
int32_t ovra_core_internal_get_playback_continuity_binding(PlaybackContinuityCoordinator* c, OvraPlayer* p,
                                                           FfiPlaybackContinuityBinding* out) {
    if (!out) return kInvalid;
    clear_record(out);
    if (!c || !p) return kInvalid;
    Guard lock(c->lock);
    const int slot = slot_of_player(c, p);
    if (slot == kNoSlot) return kStale;
    *out = c->slots[slot].binding;
    out->status = 1;
    return kAccepted;
}

int32_t ovra_core_internal_get_playback_physical_open_receipt_if_current(PlaybackContinuityCoordinator* c,
                                                                         OvraPlayer* p,
                                                                         const FfiPlaybackContinuityBinding* b,
                                                                         FfiPlaybackPhysicalOpenReceipt* out) {
    if (!out) return kInvalid;
    clear_record(out);
    if (!c || !p || !b) return kInvalid;
    Guard lock(c->lock);
    const int slot = current_binding_slot(c, p, b);
    if (slot == kNoSlot) return kStale;
    // The binding is current but its slot has not published an open yet, which is told apart from
    // kStale so that the caller may ask again.
    if (!c->slots[slot].open_published) return kCannotProceed;
    *out = c->slots[slot].open_receipt;
    return kAccepted;
}

// A snapshot for the active slot only. Failures found under the lock are written to the output's
// status as well as returned. Each success draws a new projection generation, so two snapshots of
// the same state still differ in that field.
int32_t ovra_core_internal_project_current_playback_continuity_if_bound(PlaybackContinuityCoordinator* c, OvraPlayer* p,
                                                                        const FfiPlaybackContinuityBinding* b,
                                                                        FfiPlaybackContinuityProjection* out) {
    if (!out) return kInvalid;
    clear_record(out);
    if (!c || !p || !b) return kInvalid;
    Guard lock(c->lock);
    const int slot = current_binding_slot(c, p, b);
    if (!active_and_live(c, slot)) {
        out->status = kStale;
        return kStale;
    }
    uint64_t projection = 0;
    if (!draw_identity(&projection)) {
        out->status = kCannotProceed;
        return kCannotProceed;
    }
    const ContinuitySlot& s = c->slots[slot];
    out->physical_open_kind = s.open_published ? s.open_receipt.open_kind : 0;
    out->coordinator_generation = c->generation;
    out->projection_generation = projection;
    out->binding_generation_2 = s.binding.binding_generation_2;
    out->binding_generation_3 = s.binding.binding_generation_3;
    // Without an operation these fields stay cleared and the call still succeeds.
    if (c->operation_present) {
        const FfiPlaybackContinuityOperation& op = c->op;
        out->intent = op.intent;
        out->operation_state = op.operation_state;
        out->deadline_mode = op.deadline_mode;
        out->display_verdict = op.display_verdict;
        out->operation_id = op.operation_id;
        out->operation_generation = op.operation_generation;
        out->display_ready_generation = op.display_ready_generation;
        out->source_id = op.source_id;
        out->seek_generation = op.seek_generation;
    }
    out->status = kAccepted;
    return kAccepted;
}

int32_t ovra_core_internal_get_playback_continuity_operation_for_intent_if_current(
    PlaybackContinuityCoordinator* c, OvraPlayer* p, const FfiPlaybackContinuityBinding* b,
    const FfiPlaybackContinuityIntentQuery* q, FfiPlaybackContinuityOperation* out) {
    if (!out) return kInvalid;
    clear_record(out);
    if (!c || !p || !b || !q || !well_headed(q) || (q->intent != 1 && q->intent != 2)) return kInvalid;
    Guard lock(c->lock);
    const int slot = current_binding_slot(c, p, b);
    if (!active_and_live(c, slot) || !c->operation_present || c->op.intent != q->intent) return kStale;
    // Intent 1 has to leave all three ids at zero and gets whatever operation is present with that
    // intent. Intent 2 must name the seek transaction, operation id and generation exactly, so a
    // query kept from an earlier seek is stale.
    const bool matches =
        q->intent == 1 ? q->seek_transaction_id == 0 && q->operation_id == 0 && q->operation_generation == 0
                       : q->seek_transaction_id == c->seek_transaction_id && q->operation_id == c->op.operation_id &&
                             q->operation_generation == c->op.operation_generation;
    if (!matches) return kStale;
    copy_operation(c, out);
    return kAccepted;
}

// Holds its own reference while it looks, so a detach on another thread cannot free the
// coordinator meanwhile. A player without a coordinator is refused.
int32_t ovra_playback_continuity_public_controls_are_allowed(OvraPlayer* p) {
    if (!p) return 0;
    Coordinator* c = copy_coordinator(p);
    if (!c) return 0;
    int32_t allowed = 0;
    {
        Guard lock(c->lock);
        const int slot = slot_of_player(c, p);
        // Slot A may be controlled whenever it is active. Slot B must also have been cut over and
        // have reached successor stage 4; being active is not enough.
        if (slot != kNoSlot && slot == c->active_slot)
            allowed = slot == kSlotA || (c->successor.cut_over && c->op.successor_stage == 4) ? 1 : 0;
    }
    drop_reference(c);
    return allowed;
}

// Admits the player of slot B alone, and only with the ticket its binding was made for while the
// operation runs. The active slot is not consulted, so this can hold before the cut-over.
int32_t ovra_playback_continuity_candidate_control_is_authorized(OvraPlayer* p, const FfiStrongFallbackTicket* t) {
    if (!p || !t) return 0;
    Coordinator* c = copy_coordinator(p);
    if (!c) return 0;
    int32_t authorised = 0;
    {
        Guard lock(c->lock);
        const ContinuitySlot& a = c->slots[kSlotA];
        const ContinuitySlot& b = c->slots[kSlotB];
        const bool live_a = a.bound && !a.detached && a.player == p;
        const bool live_b = b.bound && !b.detached && b.player == p;
        authorised = !live_a && live_b && c->ticket_present && ticket_equal(c->ticket, *t) &&
                             b.binding.ticket_generation == c->ticket.ticket_generation && c->operation_present &&
                             c->op.operation_state == 1
                         ? 1
                         : 0;
    }
    // Outside the guarded block, since dropping the last reference deletes the lock too.
    drop_reference(c);
    return authorised;
}

uint32_t ovra_test_playback_continuity_reference_count(PlaybackContinuityCoordinator* c) {
    return c ? c->references.load() : 0;
}

// Overwrites the count without taking or dropping anything, so a test can reach the saturated
// value directly; storing 0 does not delete the coordinator.
void ovra_test_set_playback_continuity_reference_count(PlaybackContinuityCoordinator* c, uint32_t count) {
    if (c) c->references.store(count);
}

}  // extern "C"
