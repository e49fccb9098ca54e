// The lane record's transitions, the open plan and commit, the retirement at stop and the
// state-dispatch hooks of the compressed Dolby Vision lane.
#include "core/engine/dolby_vision/compressed_dv_lane.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

extern "C" {
#include <libavutil/mem.h>
}

#include "core/engine/callback_registry.h"
#include "core/engine/player.h"
#include "core/media/log.h"

namespace ovra::engine::dv {
namespace {

using Lock = std::unique_lock<RankedMutex>;

// Shared by the players of the process. Both counters start at 1 because take_id returns 0 to say
// that no id is left.
std::atomic<uint64_t> s_next_compressed_dv_packet_rebind{1};
std::atomic<uint64_t> s_next_compressed_dv_reopen_transaction{1};

// Hands out the current value and stores the next: 41 is returned and 42 stored. UINT64_MAX is not
// handed out and stops the counter for good, so ids do not repeat. Relaxed order suffices, as the
// ids need to be unique and order no other data.
uint64_t take_id(std::atomic<uint64_t>& source) {
    uint64_t value = source.load(std::memory_order_relaxed);
    for (;;) {
        if (value == 0 || value == UINT64_MAX) return 0;
        // A failed exchange reloads value, so the loop repeats the exhaustion test on the fresh
        // number.
        if (source.compare_exchange_weak(value, value + 1, std::memory_order_relaxed)) return value;
    }
}

// Does not yield 0, which classify_reopen_truth_locked reads as no action issued so far.
void bump_action_generation_locked(Lane& lane) { lane.action_generation = next_wrapping(lane.action_generation); }

void drop_reservation_locked(Lane& lane) {
    lane.reservation_held = false;
    lane.rebind_token = 0;
    lane.capture_source = 0;
    // -1 and not 0, since 0 is accepted as a seek epoch elsewhere in the lane.
    lane.capture_seek_epoch = -1;
}

// What every leg transition clears of the packets bound so far.
void clear_binding_traffic_locked(OvraPlayer* p) {
    Lane& lane = p->dv.lane;
    clear_ledger_locked(lane);
    lane.arm_pending = false;
    drop_reservation_locked(lane);
    lane.config_generation = 0;
    lane.packet_identity = 0;
    lane.seal = DisplaySeal{};
    clear_submitted_progress_identity_locked(p);
}

// Bit 1 of failed_legs rules out System A and bit 2 Metal, even while the probe still reports the
// class. A new plan or commit clears both.
bool system_a_usable(const Lane& lane) { return class_supported(lane.probe, kSystemAClass) && !(lane.failed_legs & 1); }
bool metal_usable(const Lane& lane) { return class_supported(lane.probe, kMetalClass) && !(lane.failed_legs & 2); }

// Readers test these fields in combination, so they change together. Phase 0 is untyped, 1 System
// A planned, 2 and 3 System A running, 4 and 6 Metal, 5 a Metal reopen pending, 7 unsupported, 8 a
// System-A reopen pending.
void set_triple(Lane& lane, uint32_t leg, uint32_t phase, uint32_t action, uint32_t reason) {
    lane.leg = leg;
    lane.phase = phase;
    lane.action = action;
    lane.reason = reason;
}

// NaN, infinities and values of zero or less become 0. The clamp sits just under INT64_MAX (about
// 9.22e18), because converting a larger double to int64_t is undefined.
int64_t round_us(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0.0) return 0;
    const double us = std::round(seconds * 1e6);
    if (us >= 9.2e18) return INT64_MAX;
    return static_cast<int64_t>(us);
}

// The registered table as the commit re-reads it (all zero during teardown or with no table).
CompressedDvCoreReadiness readiness_now_locked(OvraPlayer* p) {
    CompressedDvCoreReadiness r{};
    Lock lock(p->registry_lock);
    const CallbackRegistry& registry = p->registry;
    // The zero record has registration generation 0, while a typed plan requires a non-zero one,
    // so a commit during teardown is refused.
    if (registry.phase != TeardownPhase::kOpen || !registry.dispatch_allowed) return r;
    const FfiCoreCallbacks& c = registry.table.slots;
    r.host_takes_compressed_dv = p->config.host_takes_compressed_dv ? 1 : 0;
    r.compressed_packet_callback = c.on_compressed_video_packet ? 1 : 0;
    r.video_frame_callback = c.on_video_frame ? 1 : 0;
    r.lane_action_callback = c.on_compressed_dv_lane_action ? 1 : 0;
    r.registration_generation = registry.generation;
    return r;
}

// Leaves leg, phase and the reopen binding alone; the open plan sets the first two right
// afterwards and still needs the third.
void reset_for_plan_locked(OvraPlayer* p) {
    Lane& lane = p->dv.lane;
    lane.plan_kind = kPlanNone;
    lane.failed_legs = 0;
    lane.bound_source_failure = false;
    lane.flags = 0;
    lane.bound_source = 0;
    lane.packet_seek_generation = 0;
    lane.config_generation = 0;
    lane.last_pts = kNoPts;
    lane.packet_identity = 0;
    lane.seal = DisplaySeal{};
    clear_submitted_progress_identity_locked(p);
    clear_ledger_locked(lane);
}

// A carried binding of this transaction is released when the commit refuses.
void release_carried_locked(Lane& lane, const CompressedDvOpenPlan& plan) {
    if (plan.carried_reopen && lane.reopen.transaction == plan.carried_transaction_id)
        release_reopen_binding_locked(lane);
}

// Binds the planned leg to source_id if nothing has changed since the plan was made. pending is
// filled in one case only, a carried reopen whose leg did not come up.
bool commit_typed_locked(OvraPlayer* p, const CompressedDvOpenPlan& plan, int64_t source_id, bool bypass_armed,
                         bool decoder_open, const char* media_identity, PendingAction* pending) {
    Lane& lane = p->dv.lane;
    // The probe must be byte for byte the one the plan was made on; a display change during the
    // open makes the plan outdated.
    if (!lane.probe_present || !same_probe(lane.probe, plan.probe)) {
        release_carried_locked(lane, plan);
        return false;
    }
    const bool system_a = plan.plan_kind == kPlanSystemA;
    // The lane must still stand where the open plan left it: no bound source, System A at phase 1
    // or Metal at phase 4.
    const bool planned = lane.bound_source == 0 &&
                         ((system_a && lane.plan_kind == kPlanSystemA && lane.leg == kLegSystemA && lane.phase == 1) ||
                          (!system_a && lane.plan_kind == kPlanMetal && lane.leg == kLegMetal && lane.phase == 4));
    // System A runs on the armed bypass, Metal on an open decoder with the bypass off.
    const bool leg_in_place = system_a ? bypass_armed : (decoder_open && !bypass_armed);
    if (plan.carried_reopen) {
        const ReopenBinding& b = lane.reopen;
        if (b.transaction != plan.carried_transaction_id) return false;  // another transaction: left alone
        // State 3 alone is not enough: the binding must also name the planned leg, the current
        // probe and the same media.
        const bool binding_ok = b.state == 3 && b.leg == (system_a ? kLegSystemA : kLegMetal) &&
                                b.probe_sequence == lane.probe.probe_sequence &&
                                b.probe_generation == lane.probe.probe_generation &&
                                same_media_identity(b.media_identity, media_identity);
        // A carried reopen that matches but has no working leg is reported as a physical failure.
        // An ordinary open in the same position just returns false below, without an action.
        if (binding_ok && planned && !leg_in_place) {
            set_unsupported_locked(p, kReasonPhysicalFailure);
            *pending = pending_action_locked(lane);
            release_reopen_binding_locked(lane);
            return false;
        }
        if (!binding_ok) {
            release_reopen_binding_locked(lane);
            return false;
        }
    }
    if (!planned || !leg_in_place) {
        release_carried_locked(lane, plan);
        return false;
    }
    try {
        // Copying the string may throw, so it comes before the other fields change; a failed
        // allocation leaves the lane unbound.
        lane.media_identity = media_identity;
    } catch (const std::bad_alloc&) {
        release_carried_locked(lane, plan);
        return false;
    }
    lane.plan_kind = plan.plan_kind;
    lane.failed_legs = 0;
    lane.bound_source_failure = false;
    lane.arm_pending = false;
    lane.flags = 0;
    lane.bound_source = source_id;
    lane.packet_seek_generation = current_seek_generation(p);
    lane.config_generation = 0;
    drop_reservation_locked(lane);
    lane.last_pts = kNoPts;
    lane.packet_identity = 0;
    lane.seal = DisplaySeal{};
    clear_submitted_progress_identity_locked(p);
    clear_ledger_locked(lane);
    if (system_a) {
        // Leaving phase 1 marks System A as running. Metal stays at phase 4 both planned and
        // bound, and bound_source tells the two apart.
        lane.phase = 2;
        lane.action = kKeepSystemA;
        lane.reason = kReasonSystemAPlanned;
    } else {
        lane.phase = 4;
        lane.action = kKeepMetal;
        lane.reason = kReasonMetalPlanned;
    }
    // The reopen has arrived, so its binding is used up; another open cannot carry it again.
    release_reopen_binding_locked(lane);
    return true;
}

}  // namespace

int64_t current_seek_epoch(const OvraPlayer* p) { return p->seek_epoch.load(); }
// Generations count from 0 and epochs from 1: epochs 0 and 1 both give generation 0, and epoch 5
// gives 4.
int64_t current_seek_generation(const OvraPlayer* p) {
    const int64_t epoch = p->seek_epoch.load();
    return (epoch < 1 ? 1 : epoch) - 1;
}
int64_t current_source(const OvraPlayer* p) { return p->source_id.load(); }

// Every bit of the mask is required. With a mask of 6, supported bits of 4 fail and 7 pass.
bool class_supported(const FfiCompressedDvCapabilityProbe& probe, uint64_t mask) {
    return (probe.supported_bits & mask) == mask;
}

// Goes from UINT64_MAX to 1 and skips 0, which the lane uses for "none".
uint64_t next_wrapping(uint64_t value) { return value == UINT64_MAX ? 1 : value + 1; }
void bump_revision_locked(Lane& lane) { lane.revision = next_wrapping(lane.revision); }

uint64_t take_packet_rebind_id() { return take_id(s_next_compressed_dv_packet_rebind); }
uint64_t take_reopen_transaction_id() { return take_id(s_next_compressed_dv_reopen_transaction); }

// Returns the old values so that a test can put them back. The two exchanges are separate steps,
// so no other thread should be taking ids meanwhile.
IdSourceState set_id_sources_for_testing(IdSourceState next) {
    IdSourceState previous;
    previous.packet_rebind = s_next_compressed_dv_packet_rebind.exchange(next.packet_rebind);
    previous.reopen_transaction = s_next_compressed_dv_reopen_transaction.exchange(next.reopen_transaction);
    return previous;
}

// Leaves dispatches_in_flight alone. A dispatch still running finds its slot empty when it ends,
// changes no leg and lowers the count itself.
void clear_ledger_locked(Lane& lane) {
    for (LedgerEntry& e : lane.ledger) e = LedgerEntry{};
}

// Moving the id on makes leases already handed out fail lease_is_current_locked. It also wipes the
// hand-off, so code that publishes one must do so after calling this.
void cancel_lease_locked(Lane& lane) {
    lane.lease_id_counter = next_wrapping(lane.lease_id_counter);
    lane.lease_state = 0;
    lane.handoff = SystemAudioAdmissionHandoff{};
}

// Does more than clear progress: it also ends the audio consumer's wait and cancels the lease. A
// transition that goes through here therefore takes both away.
void clear_submitted_progress_identity_locked(OvraPlayer* p) {
    Lane& lane = p->dv.lane;
    lane.submitted_progress_identity = 0;
    lane.highest_submitted_pts = kNoPts;
    lane.progress_present = false;
    lane.progress = FfiCompressedDvProgressFrontier{};
    // Timestamps are reset to kNoPts because 0 is a valid presentation time.
    lane.progress.pts_us = kNoPts;
    lane.layer_ready_present = false;
    lane.layer_ready = FfiCompressedDvLegReceipt{};
    lane.layer_ready.pts_us = kNoPts;
    lane.layer_ready_floor_pts = kNoPts;
    lane.anchor = ContinuityAnchor{};
    bump_revision_locked(lane);
    revoke_consumer_wait_locked(p);
    cancel_lease_locked(lane);
}

// The new generation goes to both the lane and the atomic, so a consumer still holding the old one
// no longer matches. Waking the queue lets a blocked consumer notice.
void revoke_consumer_wait_locked(OvraPlayer* p) {
    Lane& lane = p->dv.lane;
    lane.consumer_active = false;
    lane.consumer_source = 0;
    lane.consumer_seek_generation = 0;
    lane.consumer_serial = 0;
    uint64_t generation = p->dv.consumer_wait_generation.fetch_add(1) + 1;
    // If the counter wraps to 0 it is advanced once more, keeping 0 out of use as a wait id.
    if (generation == 0) generation = p->dv.consumer_wait_generation.fetch_add(1) + 1;
    lane.consumer_wait_id = generation;
    p->dv.consumer_armed.store(0);
    // Epoch 0 and serial -1 match no lease, since a capture demands at least 1 for both.
    p->dv.consumer_seek_epoch.store(0);
    p->dv.consumer_serial.store(-1);
    // Takes the audio queue's lock while state_lock is held. Code that takes state_lock inside
    // that queue lock would reverse the order and could deadlock.
    wake_audio_queue(p);
}

// Returns the lane to its unbound resting state and shows the leg it would pick, System A before
// Metal. plan_kind stays kPlanNone, so this is a preview and not something a commit accepts.
// Without a probe the record is left untouched.
void select_candidate_locked(OvraPlayer* p) {
    Lane& lane = p->dv.lane;
    if (!lane.probe_present) return;
    lane.plan_kind = kPlanNone;
    lane.failed_legs = 0;
    lane.bound_source_failure = false;
    lane.arm_pending = false;
    drop_reservation_locked(lane);
    lane.bound_source = 0;
    lane.packet_seek_generation = 0;
    lane.flags = 0;
    lane.config_generation = 0;
    lane.last_pts = kNoPts;
    lane.packet_identity = 0;
    lane.seal = DisplaySeal{};
    clear_submitted_progress_identity_locked(p);
    clear_ledger_locked(lane);
    if (class_supported(lane.probe, kSystemAClass))
        set_triple(lane, kLegSystemA, 1, kKeepSystemA, kReasonSystemAPlanned);
    else if (class_supported(lane.probe, kMetalClass))
        set_triple(lane, kLegMetal, 4, kKeepMetal, kReasonMetalPlanned);
    else
        set_unsupported_locked(p, kReasonNoClass);
}

// Leaves System A and asks the host to reopen the source on Metal. If the probe lacks the Metal
// class the lane ends unsupported with the same reason.
void transition_to_b_locked(OvraPlayer* p, uint32_t reason) {
    Lane& lane = p->dv.lane;
    // Read before the fields are overwritten. A repeat with the same reason keeps its action
    // generation, while a different reason counts as a new action.
    const bool already = lane.phase == 5 && lane.action == kReopenMetal && lane.reason == reason;
    clear_binding_traffic_locked(p);
    // These reasons speak against System A itself and bar it for this source. A changed probe or
    // kReasonNoLeg leaves it eligible.
    if (reason == kReasonFormatRefused || reason == kReasonPhysicalFailure || reason == kReasonAudioExhausted)
        lane.failed_legs |= 1;
    if (!class_supported(lane.probe, kMetalClass)) {
        set_unsupported_locked(p, reason);
        return;
    }
    set_triple(lane, kLegMetal, 5, kReopenMetal, reason);
    lane.flags = 16;
    lane.last_pts = kNoPts;
    if (!already) bump_action_generation_locked(lane);
}

// The mirror of transition_to_b_locked for going back to System A. Its reason is fixed, so phase
// and action are enough to recognise a repeat.
void transition_to_a_reopen_locked(OvraPlayer* p) {
    Lane& lane = p->dv.lane;
    const bool already = lane.phase == 8 && lane.action == kReopenSystemA;
    clear_binding_traffic_locked(p);
    set_triple(lane, kLegSystemA, 8, kReopenSystemA, kReasonProbeChanged);
    lane.flags = 16;
    lane.last_pts = kNoPts;
    if (!already) bump_action_generation_locked(lane);
}

// The end state of the lane for this source. plan_kind and bound_source survive, so a later probe
// can still bring the source back through apply_probe_to_bound_source_locked.
void set_unsupported_locked(OvraPlayer* p, uint32_t reason) {
    Lane& lane = p->dv.lane;
    const bool already = lane.phase == 7 && lane.action == kUnsupported && lane.reason == reason;
    // Saved because set_triple is about to write kLegNone, and the failure must be charged to the
    // leg that was running.
    const uint32_t old_leg = lane.leg;
    clear_ledger_locked(lane);
    set_triple(lane, kLegNone, 7, kUnsupported, reason);
    lane.flags = 16;
    lane.arm_pending = false;
    drop_reservation_locked(lane);
    // With no bound source, as in a failed carried reopen, there is no source to hold the failure
    // against and the failure bits stay as they were.
    if (reason == kReasonPhysicalFailure && lane.bound_source != 0) {
        lane.bound_source_failure = true;
        if (old_leg == kLegSystemA) lane.failed_legs |= 1;
        if (old_leg == kLegMetal) lane.failed_legs |= 2;
    }
    lane.config_generation = 0;
    lane.last_pts = kNoPts;
    lane.packet_identity = 0;
    lane.seal = DisplaySeal{};
    clear_submitted_progress_identity_locked(p);
    if (!already) bump_action_generation_locked(lane);
}

// Decides what a new probe means for the source being played. A leg that is no longer usable leads
// to a reopen on the other one, or to unsupported when neither is left.
void apply_probe_to_bound_source_locked(OvraPlayer* p, bool identity_changed) {
    Lane& lane = p->dv.lane;
    const bool sa = system_a_usable(lane);
    const bool metal = metal_usable(lane);
    // A running typed leg that the new probe still supports carries on undisturbed, with its
    // ledger and progress intact, provided the identity is unchanged.
    if (!identity_changed) {
        const bool typed = lane.plan_kind == kPlanSystemA || lane.plan_kind == kPlanMetal;
        if (typed && lane.leg == kLegMetal && (lane.phase == 4 || lane.phase == 6) && metal) return;
        if (typed && lane.leg == kLegSystemA && (lane.phase == 2 || lane.phase == 3) && sa) return;
    }
    lane.flags = 0;
    lane.last_pts = kNoPts;
    lane.packet_identity = 0;
    lane.seal = DisplaySeal{};
    clear_submitted_progress_identity_locked(p);
    clear_ledger_locked(lane);
    lane.config_generation = 0;
    switch (lane.plan_kind) {
        case kPlanUntypedBypass:
            // An untyped source is reopened even on the road it already uses, since it was bound
            // without a probe. The order of the tests keeps it on that road when possible: the
            // bypass tries System A first, the decoder Metal.
            if (sa) return transition_to_a_reopen_locked(p);
            if (metal) return transition_to_b_locked(p, kReasonProbeChanged);
            break;
        case kPlanUntypedDecoded:
            if (metal) return transition_to_b_locked(p, kReasonProbeChanged);
            if (sa) return transition_to_a_reopen_locked(p);
            break;
        case kPlanSystemA:
            // Restarts in place without a reopen. config_generation is 0 by now, so frame
            // dispatches are refused until note_packet_identity supplies the new one.
            if (sa) return set_triple(lane, kLegSystemA, 2, kKeepSystemA, kReasonProbeChanged);
            if (metal) return transition_to_b_locked(p, kReasonProbeChanged);
            break;
        case kPlanMetal:
            // Metal restarts in place in the same way. If instead the new probe offers only System
            // A, the source is reopened there, unless failed_legs already bars it, in which case
            // the switch ends in unsupported.
            if (metal) return set_triple(lane, kLegMetal, 4, kKeepMetal, kReasonProbeChanged);
            if (sa) return transition_to_a_reopen_locked(p);
            break;
        default:
            return set_unsupported_locked(p, kReasonBusy);
    }
    // Reached when neither leg is both supported and free of an earlier failure.
    set_unsupported_locked(p, kReasonNoClass);
}

void release_reopen_binding_locked(Lane& lane) { lane.reopen = ReopenBinding{}; }

// Empty identities match nothing, not even each other, so a source without an identity cannot
// claim a reopen.
bool same_media_identity(const std::string& a, const char* b) { return !a.empty() && b && b[0] && a == b; }

bool system_a_physical_lane_locked(const OvraPlayer* p) {
    const Lane& lane = p->dv.lane;
    return lane.probe_present && lane.bound_source != 0 && lane.bound_source == current_source(p) &&
           lane.plan_kind == kPlanSystemA && lane.leg == kLegSystemA && (lane.phase == 2 || lane.phase == 3);
}

// Sets cls to 1 for a reopen the host has been asked for and 2 for a leg in good order. Both
// outputs may be written before the last check fails, so they count only when the result is true.
bool classify_reopen_truth_locked(const OvraPlayer* p, uint32_t* cls, uint32_t* leg) {
    const Lane& lane = p->dv.lane;
    if (lane.bound_source == 0 || lane.media_identity.empty()) return false;
    const bool healthy = (lane.plan_kind == kPlanMetal && lane.leg == kLegMetal &&
                          (lane.phase == 4 || lane.phase == 6) && lane.action == kKeepMetal) ||
                         (lane.plan_kind == kPlanSystemA && lane.leg == kLegSystemA &&
                          (lane.phase == 2 || lane.phase == 3) && lane.action == kKeepSystemA);
    const bool pending =
        lane.action_generation != 0 && ((lane.leg == kLegMetal && lane.phase == 5 && lane.action == kReopenMetal) ||
                                        (lane.leg == kLegSystemA && lane.phase == 8 && lane.action == kReopenSystemA));
    if (!healthy && !pending) return false;
    *cls = pending ? 1 : 2;
    *leg = lane.leg;
    if (!lane.probe_present || (lane.leg != kLegSystemA && lane.leg != kLegMetal)) return false;
    // The probe must still support the leg, or the reopen would aim at something the display no
    // longer offers.
    return class_supported(lane.probe, lane.leg == kLegSystemA ? kSystemAClass : kMetalClass);
}

// The caller holds state_lock. With no probe the display, output and probe fields stay zero. The
// header is written after the reset, which would otherwise wipe it.
void fill_decision_locked(const OvraPlayer* p, uint32_t result, FfiCompressedDvLegDecision* out) {
    if (!out) return;
    const Lane& lane = p->dv.lane;
    *out = FfiCompressedDvLegDecision{};
    write_header(out);
    out->result = result;
    out->leg = lane.leg;
    out->phase = lane.phase;
    out->action = lane.action;
    out->observation_flags = lane.flags;
    out->reason = lane.reason;
    out->bound_source = lane.bound_source;
    out->packet_seek_generation = lane.packet_seek_generation;
    out->packet_config_generation = lane.config_generation;
    out->last_presented_pts_us = lane.last_pts;
    if (lane.probe_present) {
        out->display_identity = lane.probe.display_identity;
        out->probe_sequence = lane.probe.probe_sequence;
        out->output_identity_1 = lane.probe.output_identity_1;
        out->output_identity_2 = lane.probe.output_identity_2;
        out->probe_generation = lane.probe.probe_generation;
    }
    out->action_generation = lane.action_generation;
    out->submitted_progress_identity = lane.submitted_progress_identity;
    out->packet_identity = lane.packet_identity;
}

// Reads nothing from the lane and so needs no lock. The pts is set to kNoPts, because the zero
// left by the reset would be a valid time.
void write_refusal(FfiCompressedDvLegDecision* out, uint32_t result, uint32_t reason) {
    if (!out) return;
    *out = FfiCompressedDvLegDecision{};
    write_header(out);
    out->result = result;
    out->reason = reason;
    out->last_presented_pts_us = kNoPts;
}

PendingAction pending_action_locked(const Lane& lane) { return {lane.action, lane.reason, lane.action_generation}; }

// Returns two frames, a quarter frame capped at 1 ms, and twelve frames held between 0.5 s and 5
// s. At 10 fps that is 200'000, 1'000 and 1'200'000 us; at 30 fps the twelve frames come to 0.4 s
// and are raised to 500'000. A missing or invalid rate counts as 30 fps.
ContinuityWindow continuity_window(double fps) {
    const double frame = std::isfinite(fps) && fps > 0.0 ? 1.0 / fps : 1.0 / 30.0;
    double hold = 12.0 * frame;
    if (hold < 0.5) hold = 0.5;
    if (hold > 5.0) hold = 5.0;
    return {round_us(2.0 * frame), round_us(frame / 4.0 < 0.001 ? frame / 4.0 : 0.001), round_us(hold)};
}

ContinuityWindow visible_continuity_window_locked(const OvraPlayer* p) {
    return continuity_window(p->demuxer.open.media_info.videoFps);
}

void wake_pacing(OvraPlayer* p) {
    {
        std::lock_guard<std::mutex> lock(p->dv.pacing_lock);
        // Changed under the lock that pacing_sleep waits with, so a sleeper holding an older mark
        // either sees the new count or is woken by the notify.
        ++p->dv.pacing_wakes;
    }
    p->dv.pacing_cond.notify_all();
}

// The lock closes the gap between a consumer's last check and its wait, in which a bare notify
// would be lost.
void wake_audio_queue(OvraPlayer* p) {
    Lock lock(p->audio_queue.lock);
    p->audio_queue.wake.notify_all();
}

// Exactly the low six capability bits must be known and none above them supported. One of the two
// output identities is enough; the display identity, sequence and generation must all be non-zero.
bool probe_is_valid(const FfiCompressedDvCapabilityProbe* probe) {
    if (!probe || !header_ok(*probe)) return false;
    if (probe->known_bits != 63 || probe->supported_bits > 63) return false;
    if (!probe->display_identity || !probe->probe_sequence || !probe->probe_generation) return false;
    if (!probe->output_identity_1 && !probe->output_identity_2) return false;
    return probe->reserved[0] == 0 && probe->reserved[1] == 0;
}

// Compares the whole record, so a probe with equal capabilities but a new sequence number counts
// as different.
bool same_probe(const FfiCompressedDvCapabilityProbe& a, const FfiCompressedDvCapabilityProbe& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void reset_bypass_config(BypassConfig& config) {
    // Both buffers are freed before the record is overwritten, as the assignment would lose the
    // pointers and leak them.
    av_freep(&config.hvcc);
    av_freep(&config.override_hvcc);
    config = BypassConfig{};
}

}  // namespace ovra::engine::dv

using namespace ovra::engine;
using namespace ovra::engine::dv;

extern "C" {

// Records what the host can take before an open, along with the registration generation that lets
// the commit notice a changed table. Returns 0 when no dispatch can begin.
uint8_t ovra_compressed_dv_capture_core_readiness(OvraPlayer* player, CompressedDvCoreReadiness* readiness) {
    if (!player || !readiness) return 0;
    *readiness = CompressedDvCoreReadiness{};
    OvraCallbackDispatchFrame frame;
    if (!begin_callback_dispatch(player, &frame, DispatchMode::kNormal)) return 0;
    const FfiCoreCallbacks& c = frame_callbacks(frame);
    readiness->host_takes_compressed_dv = player->config.host_takes_compressed_dv ? 1 : 0;
    readiness->compressed_packet_callback = c.on_compressed_video_packet ? 1 : 0;
    readiness->video_frame_callback = c.on_video_frame ? 1 : 0;
    readiness->lane_action_callback = c.on_compressed_dv_lane_action ? 1 : 0;
    readiness->registration_generation = frame.registration_generation;
    // Every frame that was begun must be ended; the table and generation are read before that.
    ovra_end_callback_dispatch(&frame);
    return readiness->registration_generation != 0 ? 1 : 0;
}

// Chooses the leg for an open and leaves the lane waiting for ovra_compressed_dv_commit_open_plan.
// An early return leaves typed at 0, which sends the commit down its untyped road.
CompressedDvOpenPlan ovra_compressed_dv_make_open_plan(OvraPlayer* player, int32_t is_profile5,
                                                       const CompressedDvCoreReadiness* readiness,
                                                       const char* media_identity) {
    CompressedDvOpenPlan plan{};
    // Set before the early returns, because the commit branches on it even for an untyped plan.
    plan.profile5 = is_profile5 ? 1 : 0;
    if (!player || !is_profile5 || !readiness || readiness->registration_generation == 0 || !media_identity ||
        !media_identity[0])
        return plan;
    Lock lock(player->state_lock);
    Lane& lane = player->dv.lane;
    if (!lane.probe_present) return plan;
    // Support in the probe is not enough: the host must have the callback for the leg's data and
    // the one for lane actions, without which it could not be asked to reopen.
    const bool system_a = class_supported(lane.probe, kSystemAClass) && readiness->host_takes_compressed_dv &&
                          readiness->compressed_packet_callback && readiness->lane_action_callback;
    const bool metal =
        class_supported(lane.probe, kMetalClass) && readiness->video_frame_callback && readiness->lane_action_callback;
    ReopenBinding& b = lane.reopen;
    // A binding in state 3 is a reopen ready to be carried into this open. If the probe or the
    // media no longer match, it is dropped and the leg is chosen afresh.
    if (b.state == 3) {
        if (b.probe_sequence == lane.probe.probe_sequence && b.probe_generation == lane.probe.probe_generation &&
            same_media_identity(b.media_identity, media_identity)) {
            plan.carried_reopen = 1;
            plan.carried_leg = b.leg;
            plan.carried_transaction_id = b.transaction;
        } else {
            release_reopen_binding_locked(lane);
        }
    }
    reset_for_plan_locked(player);
    const uint32_t carried = plan.carried_leg;
    // A carried reopen is tied to its leg. With Metal carried, System A is passed over even if it
    // is available, and if Metal is missing too the lane becomes unsupported.
    if (system_a && (carried == 0 || carried == kLegSystemA))
        set_triple(lane, kLegSystemA, 1, kKeepSystemA, kReasonSystemAPlanned);
    else if (metal && (carried == 0 || carried == kLegMetal))
        set_triple(lane, kLegMetal, 4, kKeepMetal, kReasonMetalPlanned);
    else
        set_unsupported_locked(player, kReasonNoLeg);
    // Copied so that the commit can tell whether the probe or the callbacks changed while the
    // source was opening.
    plan.probe = lane.probe;
    plan.readiness = *readiness;
    plan.typed = 1;
    // In states 1 and 2 a reopen is still being worked out. plan_kind then stays unset, and the
    // commit refuses because the lane does not look planned.
    if (b.state != 1 && b.state != 2) {
        if (lane.leg == kLegSystemA && lane.phase == 1) plan.plan_kind = kPlanSystemA;
        if (lane.leg == kLegMetal && lane.phase == 4) plan.plan_kind = kPlanMetal;
        lane.plan_kind = plan.plan_kind;
    }
    return plan;
}

// Binds the opened source to the lane according to its plan. 0 means the source was not bound; for
// a typed plan this includes a probe, callback table or leg that changed since planning.
uint8_t ovra_compressed_dv_commit_open_plan(OvraPlayer* player, const CompressedDvOpenPlan* plan, int64_t source_id,
                                            int32_t bypass_armed, int32_t decoder_open, const char* media_identity) {
    if (!player || !plan) return 0;
    const bool has_identity = media_identity && media_identity[0];
    PendingAction pending;
    bool committed = false;
    {
        Lock lock(player->state_lock);
        Lane& lane = player->dv.lane;
        if (source_id < 1 || (plan->profile5 && !has_identity)) {
            release_carried_locked(lane, *plan);
            return 0;
        }
        if (plan->typed) {
            const CompressedDvCoreReadiness now = readiness_now_locked(player);
            // The generation is part of the record, so registering the same callbacks again still
            // invalidates the plan.
            if (std::memcmp(&now, &plan->readiness, sizeof now) != 0) {
                release_carried_locked(lane, *plan);
                return 0;
            }
        }
        if (plan->typed && plan->profile5) {
            committed = commit_typed_locked(player, *plan, source_id, bypass_armed != 0, decoder_open != 0,
                                            media_identity, &pending);
        } else if (plan->profile5) {
            // A probe arrived after the untyped plan was made, so the source would be bound
            // without the lane's typed checks; the commit refuses.
            if (lane.probe_present) return 0;
            try {
                // Done first because it may throw; the lane is unchanged if it does.
                lane.media_identity = media_identity;
            } catch (const std::bad_alloc&) {
                return 0;
            }
            // An armed bypass wins over an open decoder.
            lane.plan_kind = bypass_armed ? kPlanUntypedBypass : (decoder_open ? kPlanUntypedDecoded : kPlanNone);
            set_triple(lane, kLegNone, 0, 0, 0);
            lane.flags = 0;
            lane.bound_source = source_id;
            lane.packet_seek_generation = current_seek_generation(player);
            lane.config_generation = 0;
            lane.last_pts = kNoPts;
            lane.packet_identity = 0;
            lane.seal = DisplaySeal{};
            clear_submitted_progress_identity_locked(player);
            lane.arm_pending = false;
            drop_reservation_locked(lane);
            clear_ledger_locked(lane);
            committed = true;
        } else {
            // Media other than profile 5 is not bound to the lane. Its identity is cleared so no
            // reopen can match it, and the lane shows the leg it would choose, with the reason
            // replaced afterwards.
            release_reopen_binding_locked(lane);
            lane.media_identity.clear();
            if (lane.probe_present) {
                select_candidate_locked(player);
                lane.reason = kReasonNotProfile5;
            }
            committed = true;
        }
    }
    deliver_action(player, pending);
    return committed ? 1 : 0;
}

// The phase is not considered: a source whose lane is unsupported or waiting for a reopen still
// counts as bound.
uint8_t ovra_compressed_dv_has_bound_typed_source(OvraPlayer* player) {
    if (!player) return 0;
    Lock lock(player->state_lock);
    return player->dv.lane.probe_present && player->dv.lane.bound_source != 0 ? 1 : 0;
}

// The caller holds state_lock. A stopped, completed or failed player loses both the consumer wait
// and the lease, while a pause cancels the lease alone and leaves the consumer armed.
void ovra_compressed_dv_note_play_state_transition_locked(OvraPlayer* player, int32_t new_state) {
    if (!player) return;
    Lane& lane = player->dv.lane;
    if (new_state == OVRA_STATE_STOPPED || new_state == OVRA_STATE_COMPLETED || new_state == OVRA_STATE_ERROR) {
        // With nothing armed and no lease there is nothing to revoke, and the generations need not
        // move.
        if (!player->dv.consumer_armed.load() && lane.lease_state == 0) return;
        revoke_consumer_wait_locked(player);
        cancel_lease_locked(lane);
    } else if (new_state == OVRA_STATE_PAUSED && lane.lease_state != 0) {
        cancel_lease_locked(lane);
    }
}

// Unbinds the source at stop, keeping what a requested reopen needs to continue with the next
// open.
void ovra_compressed_dv_retire_source_binding(OvraPlayer* player) {
    if (!player) return;
    Lock lock(player->state_lock);
    Lane& lane = player->dv.lane;
    lane.packet_identity = 0;
    lane.seal = DisplaySeal{};
    clear_submitted_progress_identity_locked(player);
    if (!lane.probe_present) {
        // Without a probe the record starts afresh, but these counters carry over so that ids
        // issued earlier are not issued again. The wait id was renewed by the clearing call above
        // and must go on matching the atomic.
        Lane fresh;
        fresh.revision = lane.revision;
        fresh.lease_id_counter = lane.lease_id_counter;
        fresh.packet_identity_counter = lane.packet_identity_counter;
        fresh.submitted_progress_counter = lane.submitted_progress_counter;
        fresh.anchor_generation_counter = lane.anchor_generation_counter;
        fresh.consumer_wait_id = lane.consumer_wait_id;
        lane = std::move(fresh);
        return;
    }
    uint32_t cls = 0;
    uint32_t leg = 0;
    ReopenBinding& b = lane.reopen;
    // A reopen in state 1 is confirmed against the lane as it stands and moves to state 2 with a
    // snapshot. This must come before the identity is cleared and a candidate selected, since
    // those erase the source and leg it is checked against.
    if (b.state == 1 && lane.bound_source != 0 && b.source == lane.bound_source &&
        b.media_identity == lane.media_identity && classify_reopen_truth_locked(player, &cls, &leg)) {
        b.state = 2;
        b.cls = cls;
        b.leg = leg;
        b.probe_sequence = lane.probe.probe_sequence;
        b.probe_generation = lane.probe.probe_generation;
        fill_decision_locked(player, 1, &b.snapshot);
    } else if (b.state != 0) {
        // A binding in another state, or for another source or media, does not outlive the stop.
        release_reopen_binding_locked(lane);
    }
    lane.media_identity.clear();
    // A carried reopen that failed in commit_typed_locked left the lane like this. Selecting a
    // candidate now would overwrite the failure with a leg that looks available.
    if (lane.bound_source == 0 && lane.phase == 7 && lane.reason == kReasonPhysicalFailure) return;
    select_candidate_locked(player);
}

void ovra_compressed_dv_destroy_runtime_owner(OvraPlayer* player) {
    if (!player) return;
    Lock lock(player->state_lock);
    // Replaces the whole record under the lock, reopen binding included, and delivers no action.
    player->dv.lane = Lane{};
}

}  // extern "C"
