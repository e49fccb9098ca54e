// Host transactions that change what the lane is bound to without closing the player: the
// packet rebind (pause slot-12 dispatch, seal a display reset, resume) and the same-identity
// reopen that carries the leg across a stop.
#include <cstring>
#include <mutex>
#include <new>

#include "core/engine/callback_registry.h"
#include "core/engine/dolby_vision/compressed_dv_actions.h"
#include "core/engine/player.h"

namespace ovra::engine::dv {
namespace {

using Lock = std::unique_lock<RankedMutex>;

// Describes the lane as it stands at the time of the call, so call it after the lane has been
// changed and with state_lock held.
int32_t answer(const OvraPlayer* p, FfiCompressedDvLegDecision* out, int32_t result) {
    fill_decision_locked(p, static_cast<uint32_t>(result), out);
    return result;
}

int32_t refuse(const OvraPlayer* p, FfiCompressedDvLegDecision* out, int32_t result, uint32_t reason) {
    fill_decision_locked(p, static_cast<uint32_t>(result), out);
    // Set after the fill, which would otherwise overwrite the reason for this refusal with the
    // lane's own.
    if (out) out->reason = reason;
    return result;
}

// The refusals that need no lock.
int32_t invalid(FfiCompressedDvLegDecision* out) {
    write_refusal(out, 0, kReasonInvalid);
    return 0;
}
int32_t unavailable(FfiCompressedDvLegDecision* out, int32_t result = 4) {
    write_refusal(out, static_cast<uint32_t>(result), kReasonBusy);
    // The decision says 4 even when the function returns another code: the reopen calls pass 5 as
    // their return value for the same condition.
    if (out) out->result = 4;
    return result;
}

bool ovra_compressed_dv_packet_rebind_token_is_valid(const FfiCompressedDvPacketRebindToken* t) {
    return t && header_ok(*t) && t->rebind_token && !t->reserved[0] && !t->reserved[1];
}

// Unlike a progress report, a display reset needs a seek generation of at least 1. Reserved words
// must be zero.
bool request_is_valid(const FfiCompressedDvDisplayResetRequest* r) {
    return r && header_ok(*r) && r->request_kind == 1 && !r->reserved0 && r->rebind_token && r->source >= 1 &&
           r->seek_generation >= 1 && r->display_identity && r->probe_generation && r->host_reset_value_1 &&
           r->host_reset_value_2 && !r->reserved1[0] && !r->reserved1[1];
}

// Checks shape only: a receipt without a seal id or packet identity was not written by a
// successful seal. Whether it still fits the lane is tested separately under state_lock.
bool ovra_compressed_dv_system_a_display_reset_receipt_is_valid(const FfiCompressedDvDisplayResetReceipt* r) {
    return r && header_ok(*r) && r->result == 1 && r->request_kind == 1 && r->rebind_token && r->display_identity &&
           r->probe_generation && r->host_reset_value_1 && r->host_reset_value_2 && r->seal_id && r->packet_identity &&
           r->source >= 1 && r->seek_generation >= 1 && !r->reserved[0] && !r->reserved[1];
}

bool ovra_compressed_dv_reopen_token_is_valid(const FfiCompressedDvReopenToken* t) {
    return t && header_ok(*t) && t->transaction_id && !t->reserved[0] && !t->reserved[1] && !t->reserved[2];
}

bool probe_matches_locked(const Lane& lane, const FfiCompressedDvCapabilityProbe& probe) {
    return lane.probe_present && same_probe(lane.probe, probe);
}

// True with no arm pending, or with one for this source made no later than the limit. With a limit
// of 5, an arm from epoch 4 belongs and one from epoch 6 does not.
bool arm_belongs_locked(const Lane& lane, int64_t source, int64_t epoch_limit) {
    return !lane.arm_pending || (lane.arm_source == source && lane.arm_seek_epoch <= epoch_limit);
}

// The seal does not hold the packet identity, so callers compare that with the lane themselves.
bool seal_equals(const DisplaySeal& s, const FfiCompressedDvDisplayResetReceipt& r) {
    return s.seal_id == r.seal_id && s.token == r.rebind_token && s.source == r.source &&
           s.seek_generation == r.seek_generation && s.display_identity == r.display_identity &&
           s.probe_generation == r.probe_generation && s.host_value_1 == r.host_reset_value_1 &&
           s.host_value_2 == r.host_reset_value_2;
}

// Drops both the reservation and a pending arm. The seal is left in place; it carries its token,
// so it does not count as the seal of a later reservation.
void clear_rebind_locked(Lane& lane) {
    lane.arm_pending = false;
    lane.arm_id = 0;
    lane.reservation_held = false;
    lane.rebind_token = 0;
    lane.capture_source = 0;
    lane.capture_seek_epoch = -1;
}

// Shared end of a rebind. With a receipt it ends a sealed reservation, without one only an
// unsealed reservation. Returns 1 when released, 2 when the reservation is no longer the current
// one, 3 when a seal demands the receipt, 4 when busy and 0 for bad input.
int32_t ovra_compressed_dv_release_packet_rebind_if_current_impl(
    OvraPlayer* p, const FfiCompressedDvCapabilityProbe* probe, const FfiCompressedDvPacketRebindToken* token,
    const FfiCompressedDvDisplayResetReceipt* receipt, bool with_receipt, FfiCompressedDvLegDecision* decision) {
    if (!p || !decision || !probe_is_valid(probe) || !ovra_compressed_dv_packet_rebind_token_is_valid(token) ||
        (with_receipt && !ovra_compressed_dv_system_a_display_reset_receipt_is_valid(receipt)))
        return invalid(decision);
    CallbackOperation operation(p);
    if (!operation.admitted()) return unavailable(decision);
    {
        Lock lock(p->state_lock);
        Lane& lane = p->dv.lane;
        if (inside_dispatch_of(p) || lane.dispatches_in_flight > 0) return refuse(p, decision, 4, kReasonBusy);
        // The reservation must still describe the same binding as at capture: same token, source,
        // seek epoch and probe. A lane with no bound source, that is 0, also passes, so a
        // reservation can be given back after its source is gone.
        const bool current = lane.reservation_held && lane.rebind_token == token->rebind_token &&
                             lane.capture_source == lane.bound_source &&
                             (lane.bound_source == 0 || lane.bound_source == current_source(p)) &&
                             lane.capture_seek_epoch == current_seek_epoch(p) && probe_matches_locked(lane, *probe) &&
                             arm_belongs_locked(lane, lane.bound_source, lane.capture_seek_epoch);
        if (!current) return refuse(p, decision, 2, kReasonNotCurrent);
        const bool sealed = lane.seal.seal_id != 0 && lane.seal.token == token->rebind_token;
        // Once a display reset is sealed, the plain release is refused, so the host cannot skip
        // presenting the receipt.
        if (!with_receipt && sealed) return refuse(p, decision, 3, kReasonBusy);
        // The packet identity is compared with the lane's present one: if it has moved on since
        // sealing, the receipt no longer describes what is queued for the display.
        if (with_receipt && (!seal_equals(lane.seal, *receipt) || lane.packet_identity != receipt->packet_identity))
            return refuse(p, decision, 2, kReasonNotCurrent);
        clear_rebind_locked(lane);
        answer(p, decision, 1);
    }
    // Placed after the lock scope, so whoever wakes does not meet state_lock still held here.
    wake_pacing(p);
    return 1;
}

}  // namespace
}  // namespace ovra::engine::dv

using namespace ovra::engine;
using namespace ovra::engine::dv;

extern "C" {

// Takes the reservation that a rebind works under and hands out its token. Returns 1 when taken, 2
// when the probe is not the lane's, 3 when the lane is not a System-A leg that can be rebound, 4
// when busy and 0 for bad input.
int32_t ovra_core_internal_capture_compressed_dv_packet_rebind_if_current(OvraPlayer* player,
                                                                          const FfiCompressedDvCapabilityProbe* probe,
                                                                          FfiCompressedDvPacketRebindToken* token,
                                                                          FfiCompressedDvLegDecision* decision) {
    if (token) {
        *token = FfiCompressedDvPacketRebindToken{};
        write_header(token);
    }
    if (!player || !token || !decision || !probe_is_valid(probe)) return invalid(decision);
    CallbackOperation operation(player);
    if (!operation.admitted()) return unavailable(decision);
    Lock lock(player->state_lock);
    Lane& lane = player->dv.lane;
    // Must come before the wait below: a call made from inside a dispatch would wait for that same
    // dispatch to finish and never return.
    if (inside_dispatch_of(player) || lane.reservation_held) return refuse(player, decision, 4, kReasonBusy);
    if (lane.dispatches_in_flight > 0) {
        // The wait gives up state_lock, so another thread may have taken the reservation
        // meanwhile. That is why it is tested again, and why the probe and lane checks come only
        // afterwards.
        player->state_cond.wait(lock, [&] { return player->dv.lane.dispatches_in_flight == 0; });
        if (inside_dispatch_of(player) || lane.reservation_held) return refuse(player, decision, 4, kReasonBusy);
    }
    if (!probe_matches_locked(lane, *probe)) return refuse(player, decision, 2, kReasonNotCurrent);
    if (!system_a_physical_lane_locked(player) ||
        !arm_belongs_locked(lane, lane.bound_source, current_seek_epoch(player)))
        return refuse(player, decision, 3, kReasonBusy);
    // Taken after all the checks, so a refusal uses up no id. An id of 0 means none could be had,
    // as 0 marks an unset token.
    const uint64_t id = take_packet_rebind_id();
    if (id == 0) return refuse(player, decision, 4, kReasonBusy);
    // An old seal must not carry over; the new reservation starts unsealed.
    lane.seal = DisplaySeal{};
    lane.reservation_held = true;
    lane.rebind_token = id;
    lane.capture_source = lane.bound_source;
    // Remembering the epoch makes a later seek invalidate the reservation without having to touch
    // it.
    lane.capture_seek_epoch = current_seek_epoch(player);
    token->rebind_token = id;
    return answer(player, decision, 1);
}

// Records the host's display reset values against the held reservation and returns a receipt for
// them. The receipt is what the later release must present. Returns 1 when sealed, otherwise 0, 2,
// 3 or 4, with the receipt's result set to the same number.
int32_t ovra_core_internal_seal_compressed_dv_system_a_display_reset_if_current(
    OvraPlayer* player, const FfiCompressedDvCapabilityProbe* probe, const FfiCompressedDvPacketRebindToken* token,
    const FfiCompressedDvDisplayResetRequest* request, FfiCompressedDvDisplayResetReceipt* receipt,
    FfiCompressedDvLegDecision* decision) {
    auto refused_receipt = [&](uint32_t result) {
        if (!receipt) return;
        *receipt = FfiCompressedDvDisplayResetReceipt{};
        write_header(receipt);
        receipt->result = result;
    };
    // Clears the receipt before any check, so no return leaves an old one that could pass for
    // valid.
    refused_receipt(0);
    if (!player || !receipt || !decision) return invalid(decision);
    CallbackOperation operation(player);
    if (!operation.admitted()) {
        refused_receipt(4);
        return unavailable(decision);
    }
    // Checked after admission, so a player that admits nothing answers 4 even to malformed
    // arguments.
    if (!probe_is_valid(probe) || !ovra_compressed_dv_packet_rebind_token_is_valid(token) ||
        !request_is_valid(request) || request->rebind_token != token->rebind_token)
        return invalid(decision);
    Lock lock(player->state_lock);
    Lane& lane = player->dv.lane;
    const int64_t source = current_source(player);
    const int64_t generation = current_seek_generation(player);
    // Stricter than release: the lane must be bound to the current source and must already hold a
    // packet identity for the present seek generation. The request has to name that same source,
    // generation and display.
    const bool current =
        lane.reservation_held && lane.rebind_token == token->rebind_token && lane.capture_source == lane.bound_source &&
        lane.capture_source == source && lane.capture_seek_epoch == current_seek_epoch(player) &&
        request->source == source && lane.packet_seek_generation == generation &&
        request->seek_generation == generation && lane.packet_identity != 0 && probe_matches_locked(lane, *probe) &&
        request->display_identity == lane.probe.display_identity &&
        request->probe_generation == lane.probe.probe_generation && system_a_physical_lane_locked(player) &&
        arm_belongs_locked(lane, source, current_seek_epoch(player));
    // The order decides which answer wins: busy dispatch, then an outdated reservation, then one
    // already sealed. A reservation takes one seal; a second request for it gets 3.
    int32_t result = 0;
    if (inside_dispatch_of(player) || lane.dispatches_in_flight > 0)
        result = refuse(player, decision, 4, kReasonBusy);
    else if (!current)
        result = refuse(player, decision, 2, kReasonNotCurrent);
    else if (lane.seal.seal_id != 0 && lane.seal.token == token->rebind_token)
        result = refuse(player, decision, 3, kReasonBusy);
    if (result != 0) {
        refused_receipt(static_cast<uint32_t>(result));
        return result;
    }
    // Drawn from the same source as the rebind tokens. Nothing in the lane has changed yet, so
    // running out leaves the reservation unsealed and usable.
    const uint64_t seal_id = take_packet_rebind_id();
    if (seal_id == 0) {
        refused_receipt(4);
        return refuse(player, decision, 4, kReasonBusy);
    }
    // Filled by position, so the order here must follow the members of DisplaySeal; several
    // neighbours could be swapped without an error.
    lane.seal = DisplaySeal{seal_id,
                            token->rebind_token,
                            request->source,
                            request->seek_generation,
                            request->display_identity,
                            request->probe_generation,
                            request->host_reset_value_1,
                            request->host_reset_value_2};
    receipt->result = 1;
    receipt->request_kind = 1;
    receipt->rebind_token = token->rebind_token;
    receipt->source = request->source;
    receipt->seek_generation = request->seek_generation;
    receipt->display_identity = request->display_identity;
    receipt->probe_generation = request->probe_generation;
    receipt->host_reset_value_1 = request->host_reset_value_1;
    receipt->host_reset_value_2 = request->host_reset_value_2;
    receipt->seal_id = seal_id;
    // Kept only in the receipt and taken from the lane, not from the request. A later packet with
    // another identity makes the receipt outdated.
    receipt->packet_identity = lane.packet_identity;
    return answer(player, decision, 1);
}

// Tests without changing anything. The answer holds for the moment of the call, since the lock is
// gone on return; the release repeats its own checks.
uint8_t ovra_compressed_dv_system_a_display_reset_receipt_is_current(
    OvraPlayer* player, const FfiCompressedDvDisplayResetReceipt* receipt) {
    if (!player || !ovra_compressed_dv_system_a_display_reset_receipt_is_valid(receipt)) return 0;
    CallbackOperation operation(player);
    if (!operation.admitted()) return 0;
    Lock lock(player->state_lock);
    const Lane& lane = player->dv.lane;
    const bool current =
        lane.reservation_held && lane.rebind_token == receipt->rebind_token && lane.capture_source == receipt->source &&
        lane.capture_seek_epoch == current_seek_epoch(player) && lane.bound_source == receipt->source &&
        receipt->source == current_source(player) && lane.packet_seek_generation == receipt->seek_generation &&
        receipt->seek_generation == current_seek_generation(player) && lane.probe_present &&
        lane.probe.display_identity == receipt->display_identity &&
        lane.probe.probe_generation == receipt->probe_generation && lane.packet_identity == receipt->packet_identity &&
        seal_equals(lane.seal, *receipt);
    return current && system_a_physical_lane_locked(player) ? 1 : 0;
}

// The way out for a sealed reservation; a null receipt is answered as bad input.
int32_t ovra_compressed_dv_release_packet_rebind_after_display_arm_if_current(
    OvraPlayer* player, const FfiCompressedDvCapabilityProbe* probe, const FfiCompressedDvPacketRebindToken* token,
    const FfiCompressedDvDisplayResetReceipt* receipt, FfiCompressedDvLegDecision* decision) {
    return ovra_compressed_dv_release_packet_rebind_if_current_impl(player, probe, token, receipt, true, decision);
}

// The way out for a reservation that was not sealed; a sealed one gets 3 and stays held.
int32_t ovra_core_internal_release_compressed_dv_packet_rebind_if_current(OvraPlayer* player,
                                                                          const FfiCompressedDvCapabilityProbe* probe,
                                                                          const FfiCompressedDvPacketRebindToken* token,
                                                                          FfiCompressedDvLegDecision* decision) {
    return ovra_compressed_dv_release_packet_rebind_if_current_impl(player, probe, token, nullptr, false, decision);
}

// Gives up a reservation that will not be completed. For a live source it turns the reservation
// into a pending arm instead of simply letting go; for one that is ending it clears everything.
// Unlike the plain release, it also accepts a sealed reservation.
int32_t ovra_core_internal_abort_compressed_dv_packet_rebind_reservation_if_current(
    OvraPlayer* player, const FfiCompressedDvCapabilityProbe* probe, const FfiCompressedDvPacketRebindToken* token,
    FfiCompressedDvLegDecision* decision) {
    if (!player || !decision || !probe_is_valid(probe) || !ovra_compressed_dv_packet_rebind_token_is_valid(token))
        return invalid(decision);
    CallbackOperation operation(player);
    if (!operation.admitted()) return unavailable(decision);
    // Filled under the lock and delivered after it. The refusals return from inside the scope and
    // deliver nothing.
    PendingAction pending;
    bool wake = false;
    int32_t result = 1;
    {
        Lock lock(player->state_lock);
        Lane& lane = player->dv.lane;
        // Live means that the source and epoch of the capture still hold and no abort or seek is
        // pending. An unbound lane counts too, but a bound one also needs the bypass armed.
        const bool live =
            lane.capture_source == lane.bound_source && lane.capture_seek_epoch == current_seek_epoch(player) &&
            !player->abort_requested.load() && !player->seek_requested.load() &&
            (lane.bound_source == 0 || (lane.bound_source == current_source(player) && player->dv.bypass_armed.load()));
        if (inside_dispatch_of(player) || lane.dispatches_in_flight > 0)
            return refuse(player, decision, 4, kReasonBusy);
        if (!lane.reservation_held || lane.rebind_token != token->rebind_token)
            return refuse(player, decision, 2, kReasonNotCurrent);
        if (!probe_matches_locked(lane, *probe)) return refuse(player, decision, 2, kReasonNotCurrent);
        if (live) {
            // Written out instead of calling clear_rebind_locked, which would also drop an arm
            // that must survive here.
            lane.reservation_held = false;
            lane.rebind_token = 0;
            lane.capture_source = 0;
            lane.capture_seek_epoch = -1;
            // An arm already pending keeps its id, source and epoch.
            if (!lane.arm_pending) {
                const uint64_t id = take_packet_rebind_id();
                if (id == 0) {
                    // Without an id no arm can be recorded, so the lane leaves this leg instead.
                    // The result becomes 4 although the reservation is already gone, so a retry
                    // with the same token gets 2.
                    transition_to_b_locked(player, kReasonPhysicalFailure);
                    pending = pending_action_locked(lane);
                    result = 4;
                } else {
                    lane.arm_pending = true;
                    lane.arm_id = id;
                    lane.arm_source = lane.bound_source;
                    lane.arm_seek_epoch = current_seek_epoch(player);
                }
            }
        } else {
            clear_rebind_locked(lane);
            // Only this branch wakes the pacing side: in the live case an arm is still pending.
            wake = true;
        }
        answer(player, decision, result);
    }
    deliver_action(player, pending);
    if (wake) wake_pacing(player);
    return result;
}

// Opens a transaction that remembers the leg so a reopen of the same medium can take it up.
// Returns 1 when there is nothing to carry, 3 for class 1 and 2 for another class, 4 when busy, 5
// when no transaction can be made, 6 when the expected decision is outdated and 0 for bad input.
// On the refusals the decision's result uses different numbers from the return value.
int32_t ovra_core_internal_begin_compressed_dv_same_identity_reopen(OvraPlayer* player,
                                                                    const FfiCompressedDvLegDecision* expected,
                                                                    FfiCompressedDvReopenToken* token,
                                                                    FfiCompressedDvLegDecision* decision) {
    if (token) {
        *token = FfiCompressedDvReopenToken{};
        write_header(token);
    }
    if (!player || !token || !decision) return invalid(decision);
    if (expected && (!header_ok(*expected) || expected->action_generation == 0)) return invalid(decision);
    CallbackOperation operation(player);
    if (!operation.admitted()) return unavailable(decision, 5);
    Lock lock(player->state_lock);
    Lane& lane = player->dv.lane;
    if (!lane.probe_present || lane.bound_source == 0) {
        // With no lane bound and no reopen held, the host can go ahead without a token, which
        // stays empty.
        if (lane.reopen.state == 0) return answer(player, decision, 1);
        if (expected) {
            refuse(player, decision, 2, kReasonNotCurrent);
            return 6;
        }
        refuse(player, decision, 3, kReasonBusy);
        return 4;
    }
    uint32_t cls = 0;
    uint32_t leg = 0;
    const bool truth = classify_reopen_truth_locked(player, &cls, &leg);
    if (expected) {
        FfiCompressedDvLegDecision now;
        // Built with the result of the expected decision, so that field cannot cause the mismatch.
        // The comparison is byte for byte, so a difference in any other field since the host got
        // its decision gives 6, as does a class other than 1.
        fill_decision_locked(player, expected->result, &now);
        if (!truth || cls != 1 || std::memcmp(&now, expected, sizeof now) != 0) {
            refuse(player, decision, 2, kReasonNotCurrent);
            return 6;
        }
    } else if (!truth) {
        refuse(player, decision, 3, kReasonBusy);
        return 4;
    }
    ReopenBinding binding;
    // The copy may run out of memory, and the exception must not leave a C function. Working on a
    // local binding keeps the lane untouched until all steps that can fail are done.
    try {
        binding.media_identity = lane.media_identity;
    } catch (const std::bad_alloc&) {
        refuse(player, decision, 4, kReasonNoLeg);
        return 5;
    }
    const uint64_t id = take_reopen_transaction_id();
    if (id == 0) {
        refuse(player, decision, 4, kReasonNoLeg);
        return 5;
    }
    binding.transaction = id;
    // Begun but not yet ready to resolve; the resolve call answers busy while the state is still
    // 1.
    binding.state = 1;
    binding.cls = cls;
    binding.leg = leg;
    binding.source = lane.bound_source;
    binding.probe_sequence = lane.probe.probe_sequence;
    binding.probe_generation = lane.probe.probe_generation;
    // Taken before the binding goes into the lane. Resolve later hands out this copy with its
    // probe fields brought up to date.
    fill_decision_locked(player, 1, &binding.snapshot);
    // Replaces a binding left from an earlier begin, whose token then no longer matches.
    lane.reopen = std::move(binding);
    token->transaction_id = id;
    const int32_t result = cls == 1 ? 3 : 2;
    fill_decision_locked(player, static_cast<uint32_t>(result), decision);
    return result;
}

// Second half of the reopen, called once the stop has run. It checks the remembered leg against
// the probe the lane has now and returns the begin call's 3 or 2, or 4 for a wrong or early token
// and 5 when the leg cannot be kept.
int32_t ovra_core_internal_resolve_compressed_dv_same_identity_reopen_after_stop(
    OvraPlayer* player, const FfiCompressedDvReopenToken* token, FfiCompressedDvLegDecision* decision) {
    if (!player || !decision || !ovra_compressed_dv_reopen_token_is_valid(token)) return invalid(decision);
    CallbackOperation operation(player);
    if (!operation.admitted()) return unavailable(decision, 5);
    Lock lock(player->state_lock);
    Lane& lane = player->dv.lane;
    ReopenBinding& b = lane.reopen;
    if (b.state == 0 || b.transaction != token->transaction_id) {
        refuse(player, decision, 2, kReasonNotCurrent);
        return 4;
    }
    if (b.state == 1) {
        refuse(player, decision, 3, kReasonBusy);
        return 4;
    }
    // The probe may have been replaced since begin, so support is asked of the present one, and
    // only for the class that fits the remembered leg.
    const bool supported = !b.media_identity.empty() && lane.probe_present &&
                           (b.leg == kLegSystemA || b.leg == kLegMetal) &&
                           class_supported(lane.probe, b.leg == kLegSystemA ? kSystemAClass : kMetalClass);
    if (!supported) {
        // The transaction ends here, so asking again with the same token gives 4.
        release_reopen_binding_locked(lane);
        refuse(player, decision, 4, kReasonNoLeg);
        return 5;
    }
    // State 3 passes the checks above, so a repeated call with the same token succeeds again and
    // picks up a newer probe.
    b.state = 3;
    b.probe_sequence = lane.probe.probe_sequence;
    b.probe_generation = lane.probe.probe_generation;
    // Only the result, the probe fields and the packet identity are renewed; the rest still
    // describes the lane at begin. The packet identity goes to 0 because packets of the stopped
    // source say nothing about the new one.
    b.snapshot.result = 1;
    b.snapshot.display_identity = lane.probe.display_identity;
    b.snapshot.probe_sequence = lane.probe.probe_sequence;
    b.snapshot.output_identity_1 = lane.probe.output_identity_1;
    b.snapshot.output_identity_2 = lane.probe.output_identity_2;
    b.snapshot.probe_generation = lane.probe.probe_generation;
    b.snapshot.packet_identity = 0;
    *decision = b.snapshot;
    return b.cls == 1 ? 3 : 2;
}

// Drops the binding in whatever state it is, before or after resolve, provided the token names it.
// A second abort gets 2.
int32_t ovra_core_internal_abort_compressed_dv_same_identity_reopen(OvraPlayer* player,
                                                                    const FfiCompressedDvReopenToken* token,
                                                                    FfiCompressedDvLegDecision* decision) {
    if (!player || !decision || !ovra_compressed_dv_reopen_token_is_valid(token)) return invalid(decision);
    CallbackOperation operation(player);
    if (!operation.admitted()) return unavailable(decision);
    Lock lock(player->state_lock);
    Lane& lane = player->dv.lane;
    if (lane.reopen.state == 0 || lane.reopen.transaction != token->transaction_id)
        return refuse(player, decision, 2, kReasonNotCurrent);
    // Filled before the release, so the decision describes the lane with the binding still held.
    fill_decision_locked(player, 1, decision);
    release_reopen_binding_locked(lane);
    return 1;
}

}  // extern "C"
