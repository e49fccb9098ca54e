// The shared audible route: the host's router bound once per coordinator, the route installed
// for it (which slot's audio it plays, at which stage) with a lease that names it exactly, and
// the sample tokens a host captures inside each audio callback and stages as audible or not.
// Every installation gives a new route generation and lease and voids the render token.
#include <cstring>

#include "core/engine/continuity/coordinator.h"
#include "core/engine/player.h"

namespace ovra::engine::continuity {
namespace {

bool descriptor_ok(const FfiSharedAudibleRouterDescriptor* d) {
    return well_headed(d) && d->status == 1 && d->router_id != 0 && d->router_instance != 0;
}

// Compares raw bytes up to the reserved field, so a host has to hand back the token exactly as it
// was captured; only reserved and what follows it may differ.
bool sample_token_equal(const FfiAudibleSampleToken& a, const FfiAudibleSampleToken& b) {
    return std::memcmp(&a, &b, offsetof(FfiAudibleSampleToken, reserved)) == 0;
}

// Stage 1 needs a host time, a host id and between 1 and the token's own number of samples: a
// token for 1024 samples accepts 512 but not 1025. Stage 2 has to leave all three at zero, so a
// report cannot claim both outcomes.
bool stage_report_ok(const FfiAudibleSampleStageReport* r) {
    if (!well_headed(r) || !well_headed(&r->token)) return false;
    if (r->stage == 1)
        return r->host_time != 0 && r->host_id != 0 && r->sample_count != 0 && r->sample_count <= r->token.sample_count;
    return r->stage == 2 && r->host_time == 0 && r->host_id == 0 && r->sample_count == 0;
}

// Slot B during the hand-over: its successor open published as kind 4 for the player as it is
// now, with the operation still running and the successor not yet committed.
bool successor_in_hand_over(const Coordinator* c, int slot, int64_t source_id, int64_t seek_generation) {
    const ContinuitySlot& s = c->slots[kSlotB];
    return slot == kSlotB && s.open_published && s.open_receipt.open_kind == 4 &&
           s.open_receipt.source_id == source_id && s.open_receipt.seek_generation == seek_generation &&
           c->operation_present && c->op.operation_state == 1 &&
           (c->op.successor_stage == 2 || c->op.successor_stage == 3);
}

// Weaker than successor_in_hand_over: it asks only about the operation, not whether slot B has
// published an open that fits the player.
bool successor_stage_running(const Coordinator* c) {
    return c->operation_present && c->op.operation_state == 1 &&
           (c->op.successor_stage == 2 || c->op.successor_stage == 3);
}

SampleEntry* entry_for(Coordinator* c, uint64_t token_generation) {
    for (SampleEntry& e : c->audible.samples)
        if (e.in_use && e.token.token_generation == token_generation) return &e;
    return nullptr;
}

// The first free entry, else the first whose buffer is done with (rendered, or not audible).
SampleEntry* free_entry(Coordinator* c) {
    for (SampleEntry& e : c->audible.samples)
        if (!e.in_use) return &e;
    // Entries still waiting for a stage report, and audible ones not yet rendered, are never
    // recycled. When they fill the table the result is null and the capture fails.
    for (SampleEntry& e : c->audible.samples)
        if (e.rendered || (e.staged && e.receipt.stage == 2)) return &e;
    return nullptr;
}

}  // namespace

// Clears the flag and the record together. It runs whenever a lease is made, so a token given out
// for one route cannot be used on the next.
void drop_render_token(Coordinator* c) {
    c->audible.render_outstanding = false;
    c->audible.render = FfiAudibleRouteRenderToken{};
}

// Forgets the route, the captured samples and the first audible sample, but keeps the router
// binding. A caller that wants that gone as well resets it itself, as the failed bind below does.
void clear_audible_attempt_locked(Coordinator* c) {
    AudibleState& a = c->audible;
    a.installed = false;
    a.lease = FfiAudibleRouteLease{};
    drop_render_token(c);
    a.samples.fill(SampleEntry{});
    a.first_audible_present = false;
    a.first_audible_generation = 0;
    a.first_audible_host_time = 0;
    a.first_audible_host_id = 0;
    a.probation = ProbationEvidence{};
}

namespace {

// Makes the lease of a route and keeps it as the installed one: false when no lease identity
// can be drawn.
bool make_lease_locked(Coordinator* c, uint32_t stage, int slot, int other_slot, uint64_t ticket_generation,
                       uint64_t route) {
    AudibleState& a = c->audible;
    // The lease identity is drawn before anything is written, so a failure leaves the previous
    // lease, route and render token as they were.
    uint64_t lease_generation = 0;
    if (!draw_identity(&lease_generation)) return false;
    const FfiPlaybackContinuityBinding& sb = c->slots[slot].binding;
    FfiAudibleRouteLease& l = a.lease;
    clear_record(&l);
    l.status = 1;
    l.route_stage = stage;
    l.coordinator_generation = c->generation;
    // Without an operation the two operation fields stay as clear_record left them. Binding a
    // router does not require an operation, so this case is normal.
    if (c->operation_present) {
        l.operation_id = c->op.operation_id;
        l.operation_generation = c->op.operation_generation;
    }
    l.ticket_generation = ticket_generation;
    l.router_generation = a.router.router_generation;
    l.route_generation = route;
    l.lease_generation = lease_generation;
    l.router_id = a.router.router_id;
    l.router_instance = a.router.router_instance;
    l.slot_binding_generation_2 = sb.binding_generation_2;
    l.slot_binding_generation_3 = sb.binding_generation_3;
    // A route with no second slot passes kNoSlot, which must not be used as an index. A rollback
    // passes slot A for both.
    if (other_slot != kNoSlot) {
        l.other_slot_binding_generation_2 = c->slots[other_slot].binding.binding_generation_2;
        l.other_slot_binding_generation_3 = c->slots[other_slot].binding.binding_generation_3;
    }
    a.stage = stage;
    a.route_generation = route;
    a.route_slot = slot;
    a.installed = true;
    drop_render_token(c);
    return true;
}

// Mirrors the route into the operation record. It has to run after make_lease_locked, because it
// reads the new lease and route generation, and it leaves the revision alone.
void record_route_locked(Coordinator* c, uint32_t reason) {
    if (!c->operation_present) return;
    const AudibleState& a = c->audible;
    FfiPlaybackContinuityOperation& op = c->op;
    op.router_generation = a.router.router_generation;
    op.route_generation = a.route_generation;
    op.route_stage = a.stage;
    op.route_reason = reason;
    op.route_slot_binding_generation_2 = a.lease.slot_binding_generation_2;
    op.route_other_slot_binding_generation_2 = a.lease.other_slot_binding_generation_2;
}

}  // namespace

// Expects c->lock to be held. It draws the route generation first, then the lease generation; if
// either fails it returns 0 and the route installed before stays in force. It does not bump the
// revision.
int32_t ovra_continuity_install_route_locked(Coordinator* c, uint32_t stage, int slot, int other_slot,
                                             uint64_t ticket_generation, uint32_t reason) {
    uint64_t route = 0;
    if (!c->audible.router_bound || !draw_identity(&route) ||
        !make_lease_locked(c, stage, slot, other_slot, ticket_generation, route))
        return 0;
    record_route_locked(c, reason);
    return 1;
}

// The render token is dropped first, so it is void even when no router is bound or the new route
// cannot be installed. The route then goes back to slot A at stage 5, with ticket generation 0 if
// there is no ticket.
void ovra_continuity_begin_rollback_locked(Coordinator* c, uint32_t reason) {
    drop_render_token(c);
    if (!c->audible.router_bound) return;
    ovra_continuity_install_route_locked(c, 5, kSlotA, kSlotA, c->ticket_present ? c->ticket.ticket_generation : 0,
                                         reason);
}

}  // namespace ovra::engine::continuity

using namespace ovra::engine::continuity;

extern "C" {

// The first successful call fixes the router for the coordinator. Repeating it with the same id
// and instance returns the stored binding and kAlreadyDone, while another router gets kRefused.
// The output is cleared before any check, so a failure never leaves an older binding in it.
int32_t ovra_core_internal_bind_shared_audible_router_if_current(PlaybackContinuityCoordinator* c, OvraPlayer* p,
                                                                 const FfiPlaybackContinuityBinding* b,
                                                                 const FfiSharedAudibleRouterDescriptor* d,
                                                                 FfiSharedAudibleRouterBinding* out) {
    if (out) clear_record(out);
    if (!c || !p || !b || !d || !out || !descriptor_ok(d)) return kInvalid;
    Guard lock(c->lock);
    const int slot = current_binding_slot(c, p, b);
    if (!active_and_live(c, slot)) return kStale;
    AudibleState& a = c->audible;
    if (a.router_bound) {
        if (a.router.router_id != d->router_id || a.router.router_instance != d->router_instance) return kRefused;
        *out = a.router;
        return kAlreadyDone;
    }
    // All three identities are drawn before a.router is touched; running out halfway changes
    // nothing.
    uint64_t ids[3] = {};
    for (uint64_t& id : ids)
        if (!draw_identity(&id)) return kCannotProceed;
    FfiSharedAudibleRouterBinding& r = a.router;
    clear_record(&r);
    r.status = 1;
    r.marker = 1;
    r.coordinator_generation = c->generation;
    r.router_binding_generation = ids[0];
    r.router_generation = ids[1];
    r.first_route_generation = ids[2];
    r.router_id = d->router_id;
    r.router_instance = d->router_instance;
    r.binding_generation_2 = c->slots[slot].binding.binding_generation_2;
    r.binding_generation_3 = c->slots[slot].binding.binding_generation_3;
    a.router_bound = true;
    // The first route uses the generation already written into the binding, so the host learns it
    // from this one result. The router fields must be filled in by now, since the lease copies
    // them. If the lease fails, the binding is undone too and a later call starts afresh.
    if (!make_lease_locked(c, 1, slot, kNoSlot, 0, r.first_route_generation)) {
        clear_audible_attempt_locked(c);
        a.router_bound = false;
        a.router = FfiSharedAudibleRouterBinding{};
        return kCannotProceed;
    }
    record_route_locked(c, 1);
    bump(c);
    *out = r;
    return kAccepted;
}

// Works only on the thread that is inside an audio callback, and only for that callback's player,
// pts and sample count; any mismatch with the frame gives kCannotProceed. Each callback yields at
// most one token.
int32_t ovra_core_internal_capture_audible_sample_token_if_current(PlaybackContinuityCoordinator* c, OvraPlayer* p,
                                                                   const FfiPlaybackContinuityBinding* b,
                                                                   int64_t pts_us, uint64_t sample_count,
                                                                   FfiAudibleSampleToken* out) {
    if (out) clear_record(out);
    ContinuityAudioDispatchFrame* frame = current_audio_dispatch();
    if (!c || !p || !b || !out || pts_us == INT64_MIN || sample_count == 0 || !frame) return kInvalid;
    if (frame->player != p || frame->pts_us != pts_us || frame->sample_count != sample_count) return kCannotProceed;
    // Read once, before the coordinator lock, and used for both the hand-over test and the token,
    // so the two cannot disagree.
    const int64_t source_id = p->source_id.load();
    const int64_t seek_generation = seek_generation_of(p);
    Guard lock(c->lock);
    uint64_t now = 0;
    if (!enter_clock_locked(c, &now)) return kCannotProceed;
    const int slot = current_binding_slot(c, p, b);
    // Two callers pass: the active slot, and slot B while it takes over, provided its published
    // open still has this source and seek generation. A seek after that open therefore makes slot
    // B stale here.
    if (slot == kNoSlot || !(active_and_live(c, slot) || successor_in_hand_over(c, slot, source_id, seek_generation)) ||
        !c->audible.router_bound)
        return kStale;
    // Tested after the binding, so a repeated call gets its token back only while the caller is
    // still current.
    if (frame->token_captured) {
        *out = frame->token;
        return kAlreadyDone;
    }
    SampleEntry* e = free_entry(c);
    uint64_t generation = 0;
    if (!e || !draw_identity(&generation)) {
        if (e) *e = SampleEntry{};
        // Without a token the successor could not report this buffer's stage, so its attempt is
        // given up instead of being left running.
        if (slot == kSlotB && successor_stage_running(c)) abandon_successor_locked(c);
        return kCannotProceed;
    }
    const FfiPlaybackContinuityBinding& sb = c->slots[slot].binding;
    *e = SampleEntry{};
    FfiAudibleSampleToken& t = e->token;
    clear_record(&t);
    t.status = 1;
    t.coordinator_generation = c->generation;
    t.router_generation = c->audible.router.router_generation;
    t.binding_generation_2 = sb.binding_generation_2;
    t.binding_generation_3 = sb.binding_generation_3;
    t.physical_open_generation = c->physical_open_generation;
    t.source_id = source_id;
    t.seek_generation = seek_generation;
    t.audio_identity = frame->audio_identity;
    // This generation is the key by which entry_for finds the entry again when the host reports
    // the stage.
    t.token_generation = generation;
    t.pts_us = pts_us;
    t.sample_count = sample_count;
    e->in_use = true;
    // Kept in the frame so that a second capture in the same callback returns this token and takes
    // no further entry.
    frame->token = t;
    frame->token_captured = 1;
    *out = t;
    return kAccepted;
}

// Records once whether a captured buffer became audible. The token generation finds the entry,
// then the full token and the router binding are compared, so a report from an earlier router or a
// recycled entry ends as kStale.
int32_t ovra_core_internal_submit_audible_sample_stage_if_current(PlaybackContinuityCoordinator* c, OvraPlayer* p,
                                                                  const FfiPlaybackContinuityBinding* b,
                                                                  const FfiSharedAudibleRouterBinding* router,
                                                                  const FfiAudibleSampleStageReport* r,
                                                                  FfiAudibleSampleStageReceipt* out) {
    if (out) clear_record(out);
    if (!c || !p || !b || !router || !r || !out || !stage_report_ok(r)) return kInvalid;
    Guard lock(c->lock);
    uint64_t now = 0;
    if (!enter_clock_locked(c, &now)) return kCannotProceed;
    AudibleState& a = c->audible;
    SampleEntry* e = r->token.token_generation != 0 ? entry_for(c, r->token.token_generation) : nullptr;
    const int slot = current_binding_slot(c, p, b);
    if (!e || slot == kNoSlot || !sample_token_equal(e->token, r->token) || !a.router_bound ||
        std::memcmp(&a.router, router, offsetof(FfiSharedAudibleRouterBinding, reserved)) != 0)
        return kStale;
    // Slot B may report before it becomes active, as long as slot A still is and the successor
    // stage is running. Unlike the capture, this does not check the published open again.
    const bool acceptable = active_and_live(c, slot) || (slot == kSlotB && c->active_slot == kSlotA &&
                                                         c->slots[kSlotB].bound && successor_stage_running(c));
    if (!acceptable) return kStale;
    // The first report wins: a later one for the same token gets the earlier receipt, even if it
    // names the other stage.
    if (e->staged) {
        *out = e->receipt;
        return kAlreadyDone;
    }
    const bool first_of_successor = slot == kSlotB && r->stage == 1;
    // Once slot B has a first audible sample, another stage 1 report must carry the same host time
    // and host id. The test stands before any write, so a refused report leaves its entry
    // unstaged.
    if (first_of_successor && a.first_audible_present &&
        (r->host_time != a.first_audible_host_time || r->host_id != a.first_audible_host_id))
        return kStale;
    uint64_t generation = 0;
    // Drawn before the receipt is filled in; after a failure the entry is still unstaged and the
    // host can report again.
    if (!draw_identity(&generation)) return kCannotProceed;
    FfiAudibleSampleStageReceipt& k = e->receipt;
    clear_record(&k);
    k.status = 1;
    k.stage = r->stage;
    k.token = e->token;
    k.stage_generation = generation;
    k.accepted_at_ns = now;
    k.host_time = r->host_time;
    k.host_id = r->host_id;
    k.sample_count = r->sample_count;
    e->staged = true;
    // Set by the first audible sample of slot B only, and kept until clear_audible_attempt_locked.
    if (first_of_successor && !a.first_audible_present) {
        a.first_audible_present = true;
        a.first_audible_generation = generation;
        a.first_audible_host_time = r->host_time;
        a.first_audible_host_id = r->host_id;
    }
    *out = k;
    return kAccepted;
}

}  // extern "C"
