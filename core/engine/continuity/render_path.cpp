// The router's real-time render path: a render token for the installed route, and the report
// of what was rendered through it. Neither call ever blocks: a coordinator whose lock is taken
// answers "busy" (5 for the token, 6 for the report) and the host tries again with its next
// buffer. Two good renders of the successor's audio during probation commit it; a failed one
// gives the route back to the initial player, and a render on that rolled-back route marks it
// restored.
#include <cstring>

#include "core/engine/continuity/coordinator.h"

namespace ovra::engine::continuity {
namespace {

using TryGuard = std::unique_lock<std::mutex>;

// The comparison covers the bytes ahead of `reserved`, so whatever the host leaves in that tail
// cannot make a binding stale. A new field counts towards identity only if it is placed before
// `reserved`.
bool router_current(const Coordinator* c, const FfiSharedAudibleRouterBinding* r) {
    return c->audible.router_bound &&
           std::memcmp(&c->audible.router, r, offsetof(FfiSharedAudibleRouterBinding, reserved)) == 0;
}

bool lease_equal(const FfiAudibleRouteLease& a, const FfiAudibleRouteLease& b) {
    return std::memcmp(&a, &b, offsetof(FfiAudibleRouteLease, reserved)) == 0;
}

// Compared field by field because the lease sits inside the token: a memcmp over the whole record
// would also take in the lease's own reserved bytes, which lease_equal leaves out.
bool render_token_equal(const FfiAudibleRouteRenderToken& a, const FfiAudibleRouteRenderToken& b) {
    return a.size == b.size && a.version == b.version && a.revision == b.revision && a.status == b.status &&
           a.route_stage == b.route_stage && a.render_token_generation == b.render_token_generation &&
           lease_equal(a.lease, b.lease);
}

bool sample_token_equal(const FfiAudibleSampleToken& a, const FfiAudibleSampleToken& b) {
    return std::memcmp(&a, &b, offsetof(FfiAudibleSampleToken, reserved)) == 0;
}

// Checks the shape of the report from its own fields alone, so it can run before the lock is
// tried. The caller must have ruled out a null report.
bool rendered_report_ok(const FfiAudibleRouteRenderedReport* r) {
    if (!well_headed(r) || r->outcome < 1 || r->outcome > 3 || !well_headed(&r->render_token) || r->router_id == 0 ||
        r->host_render_sequence == 0)
        return false;
    // Outcomes 2 and 3 mean nothing was rendered, so a report with outcome 2 and 64 samples is
    // malformed. Their sample token and times are not looked at.
    if (r->outcome != 1) return r->rendered_sample_count == 0 && r->discontinuity == 0;
    // A rendered buffer must start exactly at its token's pts. An end equal to the start is
    // allowed, an earlier one is not.
    return well_headed(&r->sample_token) && r->sample_token.status == 1 && r->rendered_sample_count >= 1 &&
           r->render_start_us != INT64_MIN && r->render_start_us == r->sample_token.pts_us &&
           r->render_end_us >= r->render_start_us;
}

// The staged, audible, not yet rendered buffer of the route's slot that the report names.
SampleEntry* rendered_entry(Coordinator* c, const FfiAudibleRouteRenderedReport& r) {
    for (SampleEntry& e : c->audible.samples) {
        // The token generation alone picks the entry. Once it matches, the search ends, and a
        // failed check below gives null instead of trying another entry.
        if (!e.in_use || e.token.token_generation != r.sample_token.token_generation) continue;
        const FfiAudibleRouteLease& l = c->audible.lease;
        // Testing `rendered` stops one buffer from being counted twice. The host may report part
        // of a buffer: with 1024 samples in the receipt, 512 passes and 1025 does not.
        const bool ok = e.staged && e.receipt.stage == 1 && !e.rendered &&
                        e.receipt.sample_count >= r.rendered_sample_count &&
                        sample_token_equal(e.token, r.sample_token) &&
                        e.token.binding_generation_2 == l.slot_binding_generation_2 &&
                        e.token.binding_generation_3 == l.slot_binding_generation_3;
        return ok ? &e : nullptr;
    }
    return nullptr;
}

// A probation render: the first is recorded; a later one from the same router with a larger
// sequence, token generation and end time confirms the successor's sound and commits it.
uint64_t note_probation_render(Coordinator* c, const FfiAudibleRouteRenderedReport& r) {
    ProbationEvidence& p = c->audible.probation;
    const uint64_t token = r.render_token.render_token_generation;
    // All three comparisons are strict. After a first render with sequence 10, token 5 and end
    // 20000, a second with 11, 8 and 41000 from the same router confirms; one that ends at 20000
    // again does not, and takes the first one's place as the evidence to beat.
    const bool qualifies = p.seen && !p.confirmed && r.router_id == p.router_id &&
                           r.host_render_sequence > p.last_sequence && token > p.last_render_generation &&
                           r.render_end_us > p.last_end_us;
    uint64_t confirmation = 0;
    // If no identity can be drawn, the render is recorded below like a first one, so a later
    // render can still confirm.
    if (qualifies && draw_identity(&confirmation)) {
        p.confirmed = true;
        p.confirmation_generation = confirmation;
        ovra_continuity_commit_successor_locked(c);
        return confirmation;
    }
    p.seen = true;
    p.last_end_us = r.render_end_us;
    p.last_render_generation = token;
    p.router_id = r.router_id;
    p.last_sequence = r.host_render_sequence;
    return 0;
}

}  // namespace
}  // namespace ovra::engine::continuity

using namespace ovra::engine::continuity;

extern "C" {

int32_t ovra_core_internal_acquire_audible_route_render_token_if_current(PlaybackContinuityCoordinator* c,
                                                                         const FfiSharedAudibleRouterBinding* router,
                                                                         FfiAudibleRouteRenderToken* out) {
    // Cleared ahead of the argument check, so the host finds no old token in its record after a
    // refusal.
    if (out) clear_record(out);
    if (!c || !router || !out) return kInvalid;
    TryGuard lock(c->lock, std::try_to_lock);
    if (!lock.owns_lock()) return kCannotProceed;
    uint64_t now = 0;
    // A clock failure and a failed identity draw give the same code as a taken lock, so the host
    // cannot tell them apart by the result.
    if (!enter_clock_locked(c, &now)) return kCannotProceed;
    AudibleState& a = c->audible;
    if (!router_current(c, router) || !a.installed) return kStale;
    // One token is current at a time. Acquiring again replaces it, and a report that carries the
    // earlier token then fails render_token_equal and is stale.
    drop_render_token(c);
    uint64_t generation = 0;
    if (!draw_identity(&generation)) return kCannotProceed;
    FfiAudibleRouteRenderToken& t = a.render;
    clear_record(&t);
    t.status = 1;
    // Stage and lease are a snapshot of the route at this moment; the receipt for the render is
    // later filled from them.
    t.route_stage = a.stage;
    t.lease = a.lease;
    t.render_token_generation = generation;
    a.render_outstanding = true;
    *out = t;
    return kAccepted;
}

int32_t ovra_core_internal_submit_audible_route_rendered_if_current(
    PlaybackContinuityCoordinator* c, const FfiSharedAudibleRouterBinding* router,
    const FfiAudibleRouteRenderedReport* r, FfiAudibleRouteRenderedReceipt* out, FfiSuccessorCommit* commit,
    FfiSuccessorCutover* cutover, FfiPlaybackContinuityOperation* operation) {
    if (out) clear_record(out);
    if (commit) clear_record(commit);
    if (cutover) clear_record(cutover);
    if (operation) clear_record(operation);
    // This refusal, a busy lock and a clock failure leave all four output records cleared. The
    // later refusals fill in the operation, so the host can see where it stands.
    if (!c || !router || !r || !out || !commit || !cutover || !operation || !rendered_report_ok(r)) return kInvalid;
    TryGuard lock(c->lock, std::try_to_lock);
    if (!lock.owns_lock()) return kDeferred;
    uint64_t now = 0;
    if (!enter_clock_locked(c, &now)) return kCannotProceed;
    AudibleState& a = c->audible;
    // The report must carry the very token handed out last, and its router id must agree with the
    // bound router as well as the binding passed in.
    if (!router_current(c, router) || !a.render_outstanding || !render_token_equal(a.render, r->render_token) ||
        r->router_id != a.router.router_id) {
        copy_operation(c, operation);
        return kStale;
    }
    SampleEntry* e = nullptr;
    if (r->outcome == 1) {
        e = rendered_entry(c, *r);
        if (!e) {
            copy_operation(c, operation);
            return kStale;
        }
        // During probation a render with a discontinuity is no evidence of clean sound. It is
        // turned away before the token is dropped or the buffer is marked.
        if (a.stage == 3 && r->discontinuity != 0) {
            copy_operation(c, operation);
            return kRefused;
        }
    }
    uint64_t generation = 0;
    // The receipt's identity is drawn before anything is consumed, so a failure here leaves the
    // buffer unmarked and the probation evidence as it was.
    if (!draw_identity(&generation)) {
        copy_operation(c, operation);
        return kCannotProceed;
    }
    // Copied first because the receipt below still needs the token's values after it is dropped.
    const FfiAudibleRouteRenderToken token = a.render;
    drop_render_token(c);
    if (e) e->rendered = true;

    uint64_t confirmation = 0;
    // Outside probation, outcomes 2 and 3 have no effect on the route; they only use up the token
    // and produce a receipt.
    if (a.stage == 3 && r->outcome != 1) {
        abandon_successor_locked(c);
    } else if (a.stage == 3) {
        confirmation = note_probation_render(c, *r);
    } else if (a.stage == 5 && a.route_slot == kSlotA && r->outcome == 1) {
        ovra_continuity_install_route_locked(c, 6, kSlotA, kNoSlot, c->ticket_present ? c->ticket.ticket_generation : 0,
                                             c->op.route_reason);
    }

    out->status = 1;
    // Taken from the token, not from `a.stage`, which the steps above may have moved on. A failed
    // probation render is therefore still receipted with stage 3.
    out->route_stage = token.route_stage;
    out->coordinator_generation = c->generation;
    out->route_generation = token.lease.route_generation;
    out->render_token_generation = token.render_token_generation;
    out->rendered_receipt_generation = generation;
    out->accepted_at_ns = now;
    out->slot_binding_generation_2 = token.lease.slot_binding_generation_2;
    out->slot_binding_generation_3 = token.lease.slot_binding_generation_3;
    out->router_id = r->router_id;
    out->host_render_sequence = r->host_render_sequence;
    out->rendered_sample_count = r->rendered_sample_count;
    out->render_start_us = r->render_start_us;
    out->render_end_us = r->render_end_us;
    out->probation_confirmation_generation = confirmation;
    out->outcome = r->outcome;
    // Not limited to the render that caused the commit: later accepted reports repeat both records
    // until clear_successor_locked resets them.
    if (c->successor.committed) *commit = c->successor.commit;
    if (c->successor.cut_over) *cutover = c->successor.cutover;
    bump(c);
    copy_operation(c, operation);
    return kAccepted;
}

}  // extern "C"
