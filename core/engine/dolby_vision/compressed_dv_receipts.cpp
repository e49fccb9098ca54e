// The host's side of the lane: the capability probe, the leg decision, the reduction of leg
// receipts, the republication of a terminal action and the system entry classification.
#include <cstring>
#include <mutex>

#include "core/engine/callback_registry.h"
#include "core/engine/dolby_vision/compressed_dv_actions.h"
#include "core/engine/player.h"

namespace ovra::engine::dv {
namespace {

using Lock = std::unique_lock<RankedMutex>;

// These values are the return codes and are also stored in the decision's result field. They are
// all non-negative, which leaves -1 free as the "carry on" value inside reduce_system_a_locked.
enum Result : int32_t { kInvalid = 0, kDone = 1, kStale = 2, kRefused = 3, kUnavailable = 4 };

// Fills the decision from the lane as it stands, so callers finish their lane changes first and
// call this last, still under the state lock.
int32_t answer(const OvraPlayer* p, FfiCompressedDvLegDecision* out, int32_t result) {
    fill_decision_locked(p, static_cast<uint32_t>(result), out);
    return result;
}

// The reason is set on the outgoing decision after the fill, and lane.reason keeps its value. The
// caller learns why this call failed while the lane still records its last accepted event.
int32_t refuse(const OvraPlayer* p, FfiCompressedDvLegDecision* out, int32_t result, uint32_t reason) {
    fill_decision_locked(p, static_cast<uint32_t>(result), out);
    if (out) out->reason = reason;
    return result;
}

// Checks that route, kind and timestamp agree with the stage. The leg has already been limited to
// two values by receipt_is_valid, so a false leg1 means Metal. A timestamp is demanded exactly
// where the receipt speaks of one frame, which is kind 2.
bool stage_shape_ok(const FfiCompressedDvLegReceipt& r) {
    const bool timed = r.pts_us != kNoPts;
    const bool leg1 = r.leg == kLegSystemA;
    switch (r.stage) {
        case 1:
        case 2:
            return leg1 && r.route == 1 && r.kind == 1 && !timed;
        case 3:
            return r.leg == kLegMetal && r.route == 3 && r.kind == 1 && !timed;
        case 4:
            return r.route == (leg1 ? 2u : 3u) && r.kind == 2 && timed;
        case 5:
            return leg1 && r.route == 2 && r.kind == 3 && !timed && r.submitted_progress_identity != 0;
        case 6:
            // Both legs may send stage 6, but the progress identity must be non-zero on System A
            // alone. The Metal leg has to carry zero there, which the submitted-generation check
            // enforces later.
            return r.route == (leg1 ? 2u : 3u) && r.kind == 3 && !timed &&
                   (!leg1 || r.submitted_progress_identity != 0);
        case 7:
            if (r.kind < 1 || r.kind > 3 || timed != (r.kind == 2)) return false;
            // On System A, kind 1 goes with route 1 and kinds 2 and 3 with route 2; on Metal every
            // kind uses route 3. A System A stage 7 with kind 2, route 2 and a timestamp passes,
            // while the same receipt without the timestamp has failed on the line above.
            return leg1 ? r.route == (r.kind == 1 ? 1u : 2u) : r.route == 3;
        case 8:
        case 9:
        case 10:
            return leg1 && r.route == 2 && r.kind == 2 && timed;
        default:
            return false;
    }
}

// Looks at the receipt alone and reads no player state, so it can run before the lock is taken.
// Whether the values are current is decided afterwards against the lane.
bool receipt_is_valid(const FfiCompressedDvLegReceipt* r) {
    if (!r || !header_ok(*r)) return false;
    if (r->reserved0[0] || r->reserved0[1] || r->reserved1) return false;
    if (r->leg != kLegSystemA && r->leg != kLegMetal) return false;
    if (r->source < 1 || r->seek_generation < 0 || !r->sequence) return false;
    if (!r->display_identity || !r->probe_sequence || !r->probe_generation) return false;
    if (!r->output_identity_1 && !r->output_identity_2) return false;
    // The packet identity must be non-zero on System A and zero on Metal. Comparing the two
    // booleans rejects both mistakes in one test.
    if ((r->leg == kLegSystemA) != (r->packet_identity != 0)) return false;
    return stage_shape_ok(*r);
}

// Picks the receipts that concern the frame or binding of a running dispatch. The reducers look up
// their ledger entry through the top dispatch frame, and some write frame->outcome, so these
// receipts are turned away when there is no frame.
bool must_come_from_callback(const FfiCompressedDvLegReceipt& r) {
    if (r.leg == kLegSystemA) return r.stage == 4 || r.stage >= 8 || (r.stage == 7 && r.kind == 2);
    return r.stage == 3 || r.stage == 4 || (r.stage == 7 && (r.kind == 1 || r.kind == 2));
}

bool ovra_compressed_dv_receipt_exact_identity_matches_locked(const Lane& lane, const FfiCompressedDvLegReceipt& r) {
    // A Metal binding receipt may announce a newer sequence than the lane holds, so equality
    // cannot be demanded here. The same holds in phase 4, before a binding is adopted. For these
    // receipts the ledger check in reduce_metal_locked does the matching instead.
    const bool metal_binding = r.leg == kLegMetal && (r.stage == 3 || (r.stage == 7 && r.kind == 1));
    if (metal_binding || (lane.leg == kLegMetal && lane.phase == 4)) return true;
    if (r.seek_generation != lane.packet_seek_generation || r.sequence != lane.config_generation) return false;
    return r.leg == kLegSystemA ? r.packet_identity == lane.packet_identity : r.packet_identity == 0;
}

// Ties a System A receipt to the current run of presented frames. The lane's identity stays 0
// until the first accepted stage 4, which therefore carries 0; if that mints 1, the next stage 4
// must carry 1. Stages 1 and 2 belong before that point, stages 5 and 6 after it.
bool ovra_compressed_dv_receipt_submitted_generation_matches_locked(const Lane& lane,
                                                                    const FfiCompressedDvLegReceipt& r) {
    const uint64_t field = r.submitted_progress_identity;
    if (r.leg == kLegMetal) return field == 0;
    switch (r.stage) {
        case 1:
        case 2:
            return lane.submitted_progress_identity == 0 && field == 0;
        case 5:
        case 6:
            return lane.submitted_progress_identity != 0 && field == lane.submitted_progress_identity;
        case 7:
            // Kind 3 always carries 0 here, whatever identity the lane holds; kinds 1 and 2 must
            // echo the lane's value, which may still be 0.
            return r.kind == 3 ? field == 0 : field == lane.submitted_progress_identity;
        default:
            return field == lane.submitted_progress_identity;
    }
}

// kAlreadyPresented is kept apart from kStale so that a repeated stage 4 can be answered as done
// without advancing the lane a second time.
enum class Consume { kTaken, kAlreadyPresented, kStale };

// Consumes the running dispatch's ledger entry for the receipt.
Consume ovra_compressed_dv_consume_frame_ledger_locked(OvraPlayer* p, const FfiCompressedDvLegReceipt& r,
                                                       DispatchFrame* frame) {
    Lane& lane = p->dv.lane;
    // The slot is used as an array index below, so it is bounded first. A missing frame is
    // reported as stale in the same way.
    if (!frame || frame->slot >= kLedgerSize) return Consume::kStale;
    LedgerEntry& e = lane.ledger[frame->slot];
    // Slots are reused, so the slot number alone does not prove ownership; the dispatch id must
    // match as well.
    if (!e.in_use || e.dispatch_id != frame->dispatch_id) return Consume::kStale;
    if (e.leg != r.leg || e.source != r.source || e.seek_generation != r.seek_generation || e.sequence != r.sequence ||
        e.pts != r.pts_us)
        return Consume::kStale;
    // Once a frame has been reported as presented, a later failure or display note for the same
    // entry is stale. Just another stage 4 is tolerated.
    if (e.consumed) return r.stage == 4 ? Consume::kAlreadyPresented : Consume::kStale;
    // A presented entry stays in use with its consumed mark, which is what lets a duplicate be
    // recognised. The other stages reset the entry instead.
    if (r.stage == 4) {
        e.consumed = true;
        frame->outcome = 1;
        return Consume::kTaken;
    }
    frame->outcome = r.stage == 7 ? 5u : r.stage - 6u;  // 8, 9, 10 -> 2, 3, 4
    e = LedgerEntry{};
    return Consume::kTaken;
}

// Confirms that the running dispatch owns a live, unconsumed Metal entry for the current source
// and seek, then stamps it with the receipt's sequence. The entry is not consumed, so a stage 4
// from the same dispatch can still match it under the new sequence.
bool ovra_compressed_dv_bind_current_b_frame_ledger_locked(OvraPlayer* p, const FfiCompressedDvLegReceipt& r,
                                                           DispatchFrame* frame) {
    Lane& lane = p->dv.lane;
    if (!frame || frame->slot >= kLedgerSize) return false;
    LedgerEntry& e = lane.ledger[frame->slot];
    if (!e.in_use || e.consumed || e.dispatch_id != frame->dispatch_id || e.leg != kLegMetal ||
        e.source != lane.bound_source || e.seek_generation != current_seek_generation(p))
        return false;
    // An entry may hold 0, the receipt's sequence or the lane's current one. With the lane at 5
    // and a receipt of 6, an entry at 5 is moved to 6, while an entry at 4 is refused.
    if (e.sequence != 0 && e.sequence != r.sequence && e.sequence != lane.config_generation) return false;
    e.sequence = r.sequence;
    return true;
}

// Compares the identity fields and leaves out stage, kind, route and timestamp. Stage 5 uses it to
// tell a repeat from a new observation.
bool ovra_compressed_dv_same_leg_observation_identity(const FfiCompressedDvLegReceipt& a,
                                                      const FfiCompressedDvLegReceipt& b) {
    return a.source == b.source && a.seek_generation == b.seek_generation && a.sequence == b.sequence &&
           a.display_identity == b.display_identity && a.probe_sequence == b.probe_sequence &&
           a.output_identity_1 == b.output_identity_1 && a.output_identity_2 == b.output_identity_2 &&
           a.submitted_progress_identity == b.submitted_progress_identity && a.probe_generation == b.probe_generation &&
           a.packet_identity == b.packet_identity;
}

// Stage 4 on the System-A leg in phase 3.
int32_t accept_presented_locked(OvraPlayer* p, const FfiCompressedDvLegReceipt& r, const DispatchFrame* frame,
                                FfiCompressedDvLegDecision* out) {
    Lane& lane = p->dv.lane;
    // With this disposition the ledger entry has been consumed, but the lane's progress, flags and
    // highest timestamp stay as they were.
    if (frame->disposition == 1) return answer(p, out, kDone);
    // The first counted frame mints the progress identity. The counter stops at its maximum rather
    // than wrapping, because 0 means that no frame has been counted yet.
    if (lane.submitted_progress_identity == 0) {
        if (lane.submitted_progress_counter == UINT64_MAX) return refuse(p, out, kUnavailable, kReasonBusy);
        lane.submitted_progress_identity = ++lane.submitted_progress_counter;
        bump_revision_locked(lane);
    }
    // Frames may be reported out of timestamp order, so this keeps the maximum. After 40000 and
    // then 20000 it still holds 40000, while last_pts below becomes 20000.
    if (lane.highest_submitted_pts == kNoPts || r.pts_us > lane.highest_submitted_pts)
        lane.highest_submitted_pts = r.pts_us;
    lane.flags |= 2;
    lane.reason = kReasonPresented;
    lane.last_pts = r.pts_us;
    return answer(p, out, kDone);
}

// Handles first the stages that are allowed in phase 2 as well as phase 3, then requires phase 3
// for the rest. The caller has already matched the receipt against the probe, source, seek and
// identities, so only phase and ledger remain to be checked here.
int32_t reduce_system_a_locked(OvraPlayer* p, const FfiCompressedDvLegReceipt& r, DispatchFrame* frame,
                               FfiCompressedDvLegDecision* out) {
    Lane& lane = p->dv.lane;
    const bool live = lane.phase == 2 || lane.phase == 3;
    // Returns -1 when the entry was taken and the caller should go on. Any other value is a final
    // result whose decision has already been written, so the caller must return it at once.
    auto consume = [&]() -> int32_t {
        switch (ovra_compressed_dv_consume_frame_ledger_locked(p, r, frame)) {
            case Consume::kTaken:
                return -1;
            case Consume::kAlreadyPresented:
                return answer(p, out, kDone);
            default:
                return refuse(p, out, kStale, kReasonNotCurrent);
        }
    };
    // Stage 1 is accepted once, moving phase 2 to 3. A repeat in phase 3 falls through to the
    // default case below and is refused.
    if (r.stage == 1 && lane.phase == 2) {
        lane.phase = 3;
        lane.action = kKeepSystemA;
        lane.flags |= 1;
        lane.reason = kReasonLayerUp;
        lane.last_pts = kNoPts;
        return answer(p, out, kDone);
    }
    if (r.stage == 2 && live) {
        transition_to_b_locked(p, kReasonFormatRefused);
        return answer(p, out, kDone);
    }
    if (r.stage == 7 && live) {
        // Kind 2 names a frame and must own its ledger entry before it may cost the lane this leg.
        // Kinds 1 and 3 carry no timestamp and have no entry to consume.
        if (r.kind == 2) {
            const int32_t early = consume();
            if (early >= 0) return early;
        }
        transition_to_b_locked(p, kReasonPhysicalFailure);
        return answer(p, out, kDone);
    }
    if (r.stage == 8 && live) {
        const int32_t early = consume();
        if (early >= 0) return early;
        const uint64_t id = take_packet_rebind_id();
        // An id of 0 means none could be obtained. The outcome that consume() set to 2 is then
        // replaced by 5, the physical failure outcome, and the leg is left. The frame cannot be
        // null here because consume() has rejected that case.
        if (id == 0) {
            frame->outcome = 5;
            transition_to_b_locked(p, kReasonPhysicalFailure);
            return answer(p, out, kDone);
        }
        // The pending arm is recorded with its source and seek epoch. While it is set with a
        // non-zero id, submit_probe_locked lets a probe with a changed identity through in phase 3
        // instead of refusing it.
        lane.arm_pending = true;
        lane.arm_id = id;
        lane.arm_source = lane.bound_source;
        lane.arm_seek_epoch = current_seek_epoch(p);
        lane.reason = kReasonDisplayArm;
        lane.last_pts = kNoPts;
        return answer(p, out, kDone);
    }
    // These two stages use up the ledger entry and record a reason, but change neither phase nor
    // action.
    if ((r.stage == 9 || r.stage == 10) && live) {
        const int32_t early = consume();
        if (early >= 0) return early;
        lane.reason = r.stage == 9 ? kReasonDisplayNote9 : kReasonDisplayNote10;
        lane.last_pts = kNoPts;
        return answer(p, out, kDone);
    }
    if (lane.phase != 3) return refuse(p, out, kRefused, kReasonBusy);
    switch (r.stage) {
        case 4: {
            // The entry is consumed before progress is counted, so a duplicate or stale stage 4
            // never reaches accept_presented_locked.
            const int32_t early = consume();
            if (early >= 0) return early;
            return accept_presented_locked(p, r, frame, out);
        }
        case 5:
            lane.flags |= 4;
            // A repeat of the held observation keeps its original floor and anchor. A new one
            // takes the highest presented timestamp as its floor: if that is 80000 now, a repeat
            // arriving when it is 120000 leaves the floor at 80000.
            if (!lane.layer_ready_present || !ovra_compressed_dv_same_leg_observation_identity(lane.layer_ready, r)) {
                lane.layer_ready_present = true;
                lane.layer_ready = r;
                lane.layer_ready_floor_pts = lane.highest_submitted_pts;
                lane.anchor = ContinuityAnchor{};
            }
            lane.reason = kReasonLayerReady;
            lane.last_pts = kNoPts;
            return answer(p, out, kDone);
        case 6:
            lane.flags |= 8;
            lane.reason = kReasonLayerState;
            lane.last_pts = kNoPts;
            return answer(p, out, kDone);
        default:
            return refuse(p, out, kRefused, kReasonBusy);
    }
}

// Phase 4 waits for a binding and accepts nothing but stage 3 or a kind 1 failure. Phase 6 is the
// bound state, where rebinding, presentation, layer state and failures are handled.
int32_t reduce_metal_locked(OvraPlayer* p, const FfiCompressedDvLegReceipt& r, DispatchFrame* frame,
                            FfiCompressedDvLegDecision* out) {
    Lane& lane = p->dv.lane;
    auto bind = [&]() { return ovra_compressed_dv_bind_current_b_frame_ledger_locked(p, r, frame); };
    if (lane.phase == 4) {
        if (r.stage == 3) {
            // Binding is checked before the lane adopts the receipt's seek generation and
            // sequence, so a stale receipt changes nothing.
            if (!bind()) return refuse(p, out, kStale, kReasonNotCurrent);
            lane.packet_seek_generation = r.seek_generation;
            lane.config_generation = r.sequence;
            lane.phase = 6;
            lane.action = kKeepMetal;
            // Plain assignment, unlike the |= used for later events: a new binding drops the flags
            // gathered before it.
            lane.flags = 1;
            lane.reason = kReasonMetalBound;
            lane.last_pts = kNoPts;
            return answer(p, out, kDone);
        }
        if (r.stage == 7 && r.kind == 1) {
            if (!bind()) return refuse(p, out, kStale, kReasonNotCurrent);
            set_unsupported_locked(p, kReasonPhysicalFailure);
            return answer(p, out, kDone);
        }
        return refuse(p, out, kRefused, kReasonBusy);
    }
    if (lane.phase != 6) return refuse(p, out, kRefused, kReasonBusy);
    switch (r.stage) {
        case 3:
            // The sequence is tested first so that an older receipt never restamps the ledger
            // entry. With the lane at 5, sequence 4 is stale, 5 in the same seek is a repeat that
            // leaves the flags alone, and 6 rebinds and resets them.
            if (r.sequence < lane.config_generation || !bind()) return refuse(p, out, kStale, kReasonNotCurrent);
            if (r.seek_generation == lane.packet_seek_generation && r.sequence == lane.config_generation)
                return answer(p, out, kDone);
            lane.packet_seek_generation = r.seek_generation;
            lane.config_generation = r.sequence;
            lane.flags = 1;
            lane.reason = kReasonMetalBound;
            lane.last_pts = kNoPts;
            return answer(p, out, kDone);
        case 4:
            switch (ovra_compressed_dv_consume_frame_ledger_locked(p, r, frame)) {
                case Consume::kAlreadyPresented:
                    return answer(p, out, kDone);
                case Consume::kStale:
                    return refuse(p, out, kStale, kReasonNotCurrent);
                case Consume::kTaken:
                    break;
            }
            lane.flags |= 2;
            lane.reason = kReasonPresented;
            lane.last_pts = r.pts_us;
            return answer(p, out, kDone);
        case 6:
            lane.flags |= 8;
            lane.reason = kReasonLayerState;
            lane.last_pts = kNoPts;
            return answer(p, out, kDone);
        case 7:
            // A kind 1 failure concerns the binding and is held to the same rule as stage 3. Kind
            // 2 must take its frame's entry, and kind 3 needs no entry. Each accepted failure ends
            // in the unsupported state, since this leg has no further fallback here.
            if (r.kind == 1) {
                if (r.sequence < lane.config_generation || !bind()) return refuse(p, out, kStale, kReasonNotCurrent);
            } else if (r.kind == 2 && ovra_compressed_dv_consume_frame_ledger_locked(p, r, frame) != Consume::kTaken) {
                return refuse(p, out, kStale, kReasonNotCurrent);
            }
            set_unsupported_locked(p, kReasonPhysicalFailure);
            return answer(p, out, kDone);
        default:
            return refuse(p, out, kRefused, kReasonBusy);
    }
}

// Requires the receipt to name the held probe, the lane's leg and the current seek. The source has
// to equal both the bound source and the player's current one, so a receipt is stale as soon as
// those two differ.
bool receipt_matches_lane_locked(const OvraPlayer* p, const FfiCompressedDvLegReceipt& r) {
    const Lane& lane = p->dv.lane;
    return lane.probe_present && r.leg == lane.leg && r.source == lane.bound_source && r.source == current_source(p) &&
           r.display_identity == lane.probe.display_identity && r.probe_sequence == lane.probe.probe_sequence &&
           r.output_identity_1 == lane.probe.output_identity_1 && r.output_identity_2 == lane.probe.output_identity_2 &&
           r.probe_generation == lane.probe.probe_generation && r.seek_generation == current_seek_generation(p);
}

// Step 10 of a probe change that kept the identity: the host observations follow the probe.
void rebase_observations_locked(OvraPlayer* p, const FfiCompressedDvCapabilityProbe& old_probe) {
    Lane& lane = p->dv.lane;
    // Progress and anchor were measured under the old probe and are dropped in every case. Only
    // the layer-ready observation can be carried over.
    lane.progress_present = false;
    lane.progress = FfiCompressedDvProgressFrontier{};
    lane.progress.pts_us = kNoPts;
    lane.anchor = ContinuityAnchor{};
    const FfiCompressedDvLegReceipt& o = lane.layer_ready;
    // The observation survives if it was complete under the old probe and still fits the lane's
    // source, seek, sequence, progress and packet. It is compared with old_probe because
    // lane.probe already holds the new values.
    const bool survives =
        lane.layer_ready_present && lane.layer_ready_floor_pts != kNoPts && o.source == lane.bound_source &&
        o.seek_generation == lane.packet_seek_generation && o.sequence == lane.config_generation &&
        o.display_identity == old_probe.display_identity && o.probe_sequence == old_probe.probe_sequence &&
        o.output_identity_1 == old_probe.output_identity_1 && o.output_identity_2 == old_probe.output_identity_2 &&
        o.submitted_progress_identity == lane.submitted_progress_identity &&
        o.probe_generation == old_probe.probe_generation && o.packet_identity == lane.packet_identity;
    if (!survives) {
        lane.layer_ready_present = false;
        lane.layer_ready = FfiCompressedDvLegReceipt{};
        lane.layer_ready.pts_us = kNoPts;
        lane.layer_ready_floor_pts = kNoPts;
        return;
    }
    // Restamping with the new probe lets a later stage 5 for the same state compare equal.
    // Otherwise that receipt would count as new and reset the floor and anchor.
    lane.layer_ready.display_identity = lane.probe.display_identity;
    lane.layer_ready.probe_sequence = lane.probe.probe_sequence;
    lane.layer_ready.output_identity_1 = lane.probe.output_identity_1;
    lane.layer_ready.output_identity_2 = lane.probe.output_identity_2;
    lane.layer_ready.probe_generation = lane.probe.probe_generation;
}

// Generation decides first, and sequence breaks ties. Generation 3 with sequence 1 is newer than
// generation 2 with sequence 9; an equal pair is not newer.
bool newer_than_binding(const ReopenBinding& b, const FfiCompressedDvCapabilityProbe& probe) {
    return probe.probe_generation > b.probe_generation ||
           (probe.probe_generation == b.probe_generation && probe.probe_sequence > b.probe_sequence);
}

int32_t submit_probe_locked(OvraPlayer* p, Lock& lock, const FfiCompressedDvCapabilityProbe& probe,
                            FfiCompressedDvLegDecision* out, PendingAction* pending) {
    Lane& lane = p->dv.lane;
    if (lane.reservation_held) return refuse(p, out, kUnavailable, kReasonBusy);
    if (lane.dispatches_in_flight > 0) {
        // Waiting from inside one of this player's own dispatches would wait for itself to finish,
        // so that case is refused.
        if (inside_dispatch_of(p)) return refuse(p, out, kUnavailable, kReasonBusy);
        p->state_cond.wait(lock, [&] { return p->dv.lane.dispatches_in_flight == 0; });
        // The wait releases the lock, so a reservation may have been taken meanwhile and must be
        // tested again.
        if (lane.reservation_held) return refuse(p, out, kUnavailable, kReasonBusy);
    }
    bool changed = true;
    bool identity_changed = true;
    if (lane.probe_present) {
        const FfiCompressedDvCapabilityProbe& held = lane.probe;
        if (probe.probe_generation < held.probe_generation) return refuse(p, out, kStale, kReasonNotCurrent);
        // Within one generation neither sequence nor display identity may go backwards, and an
        // equal sequence must carry an identical probe. With sequence 5 held, 4 is stale, an
        // identical 5 is done, a differing 5 is stale and 6 goes on. A higher generation skips
        // these tests.
        if (probe.probe_generation == held.probe_generation) {
            if (probe.probe_sequence < held.probe_sequence || probe.display_identity < held.display_identity)
                return refuse(p, out, kStale, kReasonNotCurrent);
            if (probe.probe_sequence == held.probe_sequence)
                return same_probe(probe, held) ? answer(p, out, kDone) : refuse(p, out, kStale, kReasonNotCurrent);
        }
        changed = !same_probe(probe, held);
        identity_changed =
            probe.probe_generation != held.probe_generation || probe.display_identity != held.display_identity;
    }
    ReopenBinding& b = lane.reopen;
    // A reopen binding follows the probe if the probe is newer and supports every bit of the class
    // its leg needs.
    bool follows = false;
    if ((b.state == 2 || b.state == 3) && newer_than_binding(b, probe))
        follows = (b.leg == kLegSystemA && (probe.supported_bits & kSystemAClass) == kSystemAClass) ||
                  (b.leg == kLegMetal && (probe.supported_bits & kMetalClass) == kMetalClass);
    // An active System A leg does not accept a changed identity unless a display arm is pending or
    // the reopen binding follows. The test comes before the probe is stored, so a refusal leaves
    // the held probe in place.
    if (lane.bound_source != 0 && identity_changed && lane.plan_kind == kPlanSystemA && lane.leg == kLegSystemA &&
        lane.phase == 3 && !(lane.arm_pending && lane.arm_id != 0) && !follows)
        return refuse(p, out, kRefused, kReasonBusy);
    // This must be a copy, since the next line overwrites the lane's probe and
    // rebase_observations_locked still needs the old values.
    const FfiCompressedDvCapabilityProbe old_probe = lane.probe;
    lane.probe = probe;
    lane.probe_present = true;
    if (changed) bump_revision_locked(lane);
    // A binding in state 2 or 3 cannot stay tied to a superseded probe: it is either moved to the
    // new one or released. The packet identity in its snapshot is cleared on the move.
    if ((b.state == 2 || b.state == 3) &&
        (probe.probe_generation != b.probe_generation || probe.probe_sequence != b.probe_sequence)) {
        if (follows) {
            b.probe_generation = probe.probe_generation;
            b.probe_sequence = probe.probe_sequence;
            b.snapshot.display_identity = probe.display_identity;
            b.snapshot.probe_sequence = probe.probe_sequence;
            b.snapshot.output_identity_1 = probe.output_identity_1;
            b.snapshot.output_identity_2 = probe.output_identity_2;
            b.snapshot.probe_generation = probe.probe_generation;
            b.snapshot.packet_identity = 0;
        } else {
            release_reopen_binding_locked(lane);
        }
    }
    if (lane.bound_source == 0) {
        select_candidate_locked(p);
        return answer(p, out, kDone);
    }
    // Comparing action generations before and after shows whether the probe produced a new action.
    // It is handed back through pending because delivery happens after the lock is released.
    const PendingAction before = pending_action_locked(lane);
    if (!lane.bound_source_failure) apply_probe_to_bound_source_locked(p, identity_changed);
    const PendingAction after = pending_action_locked(lane);
    if (after.generation != before.generation) *pending = after;
    // Leg and phase are read again after the probe was applied, since that step may have moved the
    // lane. Observations are rebased only if System A is still in phase 3 under the same identity.
    if (changed && !identity_changed && lane.plan_kind == kPlanSystemA && lane.leg == kLegSystemA && lane.phase == 3)
        rebase_observations_locked(p, old_probe);
    return answer(p, out, kDone);
}

}  // namespace
}  // namespace ovra::engine::dv

using namespace ovra::engine;
using namespace ovra::engine::dv;

extern "C" {

// Rejects bad arguments before touching the player, then reduces the probe under the lock. The
// inner scope ends the lock before deliver_action runs, so delivery does not happen with the state
// lock held.
int32_t ovra_core_internal_submit_compressed_dv_capability_probe(OvraPlayer* player,
                                                                 const FfiCompressedDvCapabilityProbe* probe,
                                                                 FfiCompressedDvLegDecision* decision) {
    if (!player || !decision || !probe_is_valid(probe)) {
        write_refusal(decision, kInvalid, kReasonInvalid);
        return kInvalid;
    }
    CallbackOperation operation(player);
    if (!operation.admitted()) {
        write_refusal(decision, kUnavailable, kReasonBusy);
        return kUnavailable;
    }
    PendingAction pending;
    int32_t result = 0;
    {
        Lock lock(player->state_lock);
        result = submit_probe_locked(player, lock, *probe, decision, &pending);
    }
    deliver_action(player, pending);
    return result;
}

// Reports the current decision without changing the lane; a successful call always returns kDone.
int32_t ovra_core_internal_get_compressed_dv_leg_decision(OvraPlayer* player, FfiCompressedDvLegDecision* decision) {
    if (!player || !decision) {
        write_refusal(decision, kInvalid, kReasonInvalid);
        return kInvalid;
    }
    CallbackOperation operation(player);
    if (!operation.admitted()) {
        write_refusal(decision, kUnavailable, kReasonBusy);
        return kUnavailable;
    }
    Lock lock(player->state_lock);
    return answer(player, decision, kDone);
}

// Checks run from general to specific: shape, probe and source, running dispatch, then exact
// identities. The order decides the answer, so an outdated receipt sent outside a callback is
// reported as stale, not as unavailable.
int32_t ovra_core_internal_reduce_compressed_dv_leg_receipt(OvraPlayer* player,
                                                            const FfiCompressedDvLegReceipt* receipt,
                                                            FfiCompressedDvLegDecision* decision) {
    if (!player || !decision || !receipt_is_valid(receipt)) {
        write_refusal(decision, kInvalid, kReasonInvalid);
        return kInvalid;
    }
    CallbackOperation operation(player);
    if (!operation.admitted()) {
        write_refusal(decision, kUnavailable, kReasonBusy);
        return kUnavailable;
    }
    const FfiCompressedDvLegReceipt& r = *receipt;
    Lock lock(player->state_lock);
    const Lane& lane = player->dv.lane;
    if (!receipt_matches_lane_locked(player, r)) return refuse(player, decision, kStale, kReasonNotCurrent);
    DispatchFrame* frame = top_frame_of(player);
    if (must_come_from_callback(r) && !frame) return refuse(player, decision, kUnavailable, kReasonBusy);
    if (!ovra_compressed_dv_receipt_exact_identity_matches_locked(lane, r) ||
        !ovra_compressed_dv_receipt_submitted_generation_matches_locked(lane, r))
        return refuse(player, decision, kStale, kReasonNotCurrent);
    return r.leg == kLegSystemA ? reduce_system_a_locked(player, r, frame, decision)
                                : reduce_metal_locked(player, r, frame, decision);
}

// Delivers a terminal action again on request. The caller passes back a decision it received
// earlier, which must be a done result in phase 7 with no leg, the unsupported action and a
// non-zero action generation.
int32_t ovra_core_internal_publish_compressed_dv_terminal_action_if_current(
    OvraPlayer* player, const FfiCompressedDvLegDecision* decision) {
    if (!player || !decision || !header_ok(*decision) || decision->result != 1 || decision->leg != 0 ||
        decision->phase != 7 || decision->action != kUnsupported || decision->action_generation == 0 ||
        decision->bound_source < 1)
        return kInvalid;
    CallbackOperation operation(player);
    if (!operation.admitted()) return kUnavailable;
    {
        Lock lock(player->state_lock);
        FfiCompressedDvLegDecision now;
        fill_decision_locked(player, 1, &now);
        // The whole decision is compared byte for byte with a fresh one, so a change in any field
        // since it was issued makes it stale. The caller must therefore pass it back unmodified.
        if (std::memcmp(&now, decision, sizeof now) != 0) return kStale;
    }
    deliver_action(player, {kUnsupported, decision->reason, decision->action_generation});
    return kDone;
}

// Returns 0 when the capability has bits above the low six, lacks part of the System A class, or
// the entry claims a bit the capability does not have. Otherwise 2 means the entry carries the
// full class and 1 that it misses some of it. A capability of 64 gives 0 whatever the entry is.
int32_t ovra_core_internal_classify_compressed_dv_system_entry(uint64_t capability_bits, uint64_t entry_bits) {
    if (capability_bits > 63 || (capability_bits & kSystemAClass) != kSystemAClass) return 0;
    if (entry_bits & ~capability_bits) return 0;
    return (entry_bits & kSystemAClass) == kSystemAClass ? 2 : 1;
}

}  // extern "C"
