// The per-packet and per-frame dispatch of the lane on the video thread (admission, ledger,
// dispatch stack, retirement), the rebind wait, the core's own leg failures, the System-A audio
// admission lease with its hand-off, and the pacing frontier the audio thread reads.
#include <chrono>
#include <cmath>
#include <mutex>

#include "core/engine/callback_registry.h"
#include "core/engine/dolby_vision/compressed_dv_actions.h"
#include "core/engine/dolby_vision/compressed_dv_bounds.h"
#include "core/engine/player.h"
#include "core/engine/seek_continuity.h"
#include "core/media/log.h"

namespace ovra::engine::dv {

using Lock = std::unique_lock<RankedMutex>;

// The caller holds state_lock. ovra_compressed_dv_progress_frontier_for_audio below takes the
// lock, passes its seek generation as g and reads the outcome from out after unlocking.
void ovra_compressed_dv_fill_audio_pacing_snapshot_locked(const OvraPlayer* p, int64_t g, FfiAudioPacingFrontier* out);

namespace {

// The longest a waiter sleeps before it tests its conditions again, so a change that wakes nobody
// is noticed about 16 ms later.
constexpr auto kPacingSlice = std::chrono::milliseconds(16);
// Microseconds: a reopen hand-off may stay pending for 2 s before the lane is declared
// unsupported.
constexpr int64_t kHandoffDeadlineUs = 2'000'000;

// Does not compare bound_source with the player's current source; system_a_physical_lane_locked is
// the stricter test that does.
bool typed_system_a_binding_locked(const OvraPlayer* p) {
    const Lane& lane = p->dv.lane;
    return lane.probe_present && lane.bound_source != 0 && lane.plan_kind == kPlanSystemA && lane.leg == kLegSystemA &&
           (lane.phase == 2 || lane.phase == 3);
}

// Three answers: 1 dispatch now, 2 a rebind is under way so wait, 0 the lane does not take
// packets. Without a probe there is no typed lane to protect and packets pass freely.
int32_t admission_locked(const OvraPlayer* p) {
    const Lane& lane = p->dv.lane;
    if (!lane.probe_present) return 1;
    // Tested before the binding, so a packet that meets a rebind is told to wait (2) instead of
    // being refused (0).
    if (lane.arm_pending || lane.reservation_held) return 2;
    // A lane that is planned but not committed (phase 1) is refused, and so is one whose source is
    // no longer the player's current one.
    const bool ok = lane.bound_source == current_source(p) &&
                    (lane.plan_kind == kPlanUntypedBypass || lane.plan_kind == kPlanSystemA) &&
                    lane.leg == kLegSystemA && (lane.phase == 2 || lane.phase == 3);
    return ok ? 1 : 0;
}

// Sleeps one pacing slice unless a wake-up came since `seen`.
void pacing_sleep(OvraPlayer* p, uint64_t seen) {
    // The caller takes `seen` from pacing_mark before it looks at the lane. A wake-up that lands
    // between that look and this wait has already moved the counter, so the predicate holds at
    // once and no sleep is lost to it.
    std::unique_lock<std::mutex> lock(p->dv.pacing_lock);
    p->dv.pacing_cond.wait_for(lock, kPacingSlice, [&] { return p->dv.pacing_wakes != seen; });
}

uint64_t pacing_mark(OvraPlayer* p) {
    std::lock_guard<std::mutex> lock(p->dv.pacing_lock);
    return p->dv.pacing_wakes;
}

bool dead_state(uint32_t state) {
    return state == OVRA_STATE_STOPPED || state == OVRA_STATE_COMPLETED || state == OVRA_STATE_ERROR;
}

// Fills a free ledger entry and pushes a typed frame. false: full (the caller fails the leg).
bool reserve_dispatch_locked(OvraPlayer* p, uint32_t leg, int64_t s, uint64_t sequence, int64_t pts) {
    Lane& lane = p->dv.lane;
    for (uint32_t i = 0; i < kLedgerSize; ++i) {
        LedgerEntry& e = lane.ledger[i];
        if (e.in_use) continue;
        // next_wrapping skips 0, so a live entry cannot carry the id 0 that untracked frames use.
        lane.dispatch_id_counter = next_wrapping(lane.dispatch_id_counter);
        // The entry keeps the source and pts of the dispatch, which end_frame_dispatch needs for
        // its continuity report after the callback has run.
        e = LedgerEntry{true, false, lane.dispatch_id_counter, leg, lane.bound_source, s, sequence, pts};
        // Counted apart from the ledger: clear_ledger_locked empties the entries but leaves this
        // number, because the callbacks of those entries may still be running.
        ++lane.dispatches_in_flight;
        // The frame holds both slot and id, since the slot can be cleared and reused before the
        // dispatch ends; the seek epoch is frozen here for the same reason.
        push_frame({p, i, e.dispatch_id, current_seek_epoch(p), 0, 0});
        return true;
    }
    return false;
}

// kind 1 is a System-A failure, 2 a Metal failure, 3 a failure of whichever plan is in force.
// Returns 1 when the lane has moved or was already moving, 0 when the report does not concern it.
int32_t physical_failure(OvraPlayer* p, int kind) {
    PendingAction pending;
    {
        Lock lock(p->state_lock);
        Lane& lane = p->dv.lane;
        if (!lane.probe_present || lane.bound_source == 0) return 0;
        const bool applies = kind == 1   ? (lane.plan_kind == kPlanUntypedBypass || lane.plan_kind == kPlanSystemA)
                             : kind == 2 ? (lane.plan_kind == kPlanUntypedDecoded || lane.plan_kind == kPlanMetal)
                                         : lane.plan_kind != kPlanNone;
        if (!applies) return 0;
        // The lane is already unsupported or waiting for a reopen, so a repeated report counts as
        // handled without delivering the action a second time.
        const bool pending_transition = (lane.phase == 7 && lane.action == kUnsupported && lane.leg == kLegNone) ||
                                        (lane.leg == kLegMetal && lane.phase == 5 && lane.action == kReopenMetal) ||
                                        (lane.leg == kLegSystemA && lane.phase == 8 && lane.action == kReopenSystemA);
        if (pending_transition) return 1;
        // A failed Metal leg has no fallback from here and ends unsupported, while a failed
        // System-A leg goes to transition_to_b_locked, which asks for a Metal reopen if the probe
        // allows it. Untyped plans pass the kind test above but return 0 here.
        if (lane.plan_kind == kPlanMetal && (lane.phase == 4 || lane.phase == 6)) {
            set_unsupported_locked(p, kReasonPhysicalFailure);
        } else if (lane.plan_kind == kPlanSystemA && (lane.phase == 2 || lane.phase == 3)) {
            transition_to_b_locked(p, kReasonPhysicalFailure);
        } else {
            return 0;
        }
        // The action is copied under the lock and delivered after it is released, the pattern of
        // the transitions in this file.
        pending = pending_action_locked(lane);
    }
    deliver_action(p, pending);
    return 1;
}

// A lease is good only for the exact situation it was granted in: same source, seek epoch, queue
// serial, queue limits and consumer wait. A change in one of them makes it stale, so exhaustion
// reported against old limits cannot move the lane.
bool lease_is_current_locked(const OvraPlayer* p, const SystemAudioAdmissionLease& l) {
    const Lane& lane = p->dv.lane;
    const OvraPacketQueue& q = p->audio_queue;
    return lane.lease_state == 1 && l.lease_id == lane.lease_id_counter && l.source == lane.bound_source &&
           l.seek_epoch == current_seek_epoch(p) && l.audio_queue_serial == static_cast<int32_t>(q.serial.load()) &&
           l.normal_count_limit == p->audio_count_limit && l.reserve_count_limit == p->audio_reserve_limit &&
           l.byte_limit == q.byte_limit && lane.consumer_active && p->dv.consumer_armed.load() &&
           l.consumer_wait_generation == lane.consumer_wait_id &&
           l.consumer_wait_generation == p->dv.consumer_wait_generation.load() && lane.consumer_source == l.source &&
           lane.consumer_seek_generation == l.seek_epoch - 1 &&
           lane.consumer_serial == static_cast<uint32_t>(l.audio_queue_serial);
}

// action_generation is compared with the stored hand-off and with the lane itself, so a later
// transition that issues a new action also ends the hand-off.
bool handoff_is_lanes_locked(const OvraPlayer* p, const SystemAudioAdmissionHandoff& h) {
    const Lane& lane = p->dv.lane;
    const SystemAudioAdmissionHandoff& mine = lane.handoff;
    return lane.lease_state == 2 && mine.valid && mine.lease_id == h.lease_id && mine.source == h.source &&
           mine.seek_epoch == h.seek_epoch && mine.audio_queue_serial == h.audio_queue_serial &&
           mine.action_generation == h.action_generation && lane.bound_source == h.source &&
           lane.action_generation == h.action_generation;
}

// Gives up on the reopen: 3 when the lane was marked unsupported, 2 when it had moved on. format
// must take source, seek epoch and action generation, in that order, as %lld, %lld and %llu.
int32_t handoff_terminal(OvraPlayer* p, const SystemAudioAdmissionHandoff& h, const char* format) {
    PendingAction pending;
    {
        Lock lock(p->state_lock);
        // The caller dropped the lock after its own check, so ownership is tested again before the
        // lane is failed.
        if (!handoff_is_lanes_locked(p, h)) return 2;
        set_unsupported_locked(p, kReasonAudioExhausted);
        pending = pending_action_locked(p->dv.lane);
    }
    OVRA_LOG(kError, kTagCompressedDv, format, static_cast<long long>(h.source), static_cast<long long>(h.seek_epoch),
             static_cast<unsigned long long>(h.action_generation));
    deliver_action(p, pending);
    return 3;
}

}  // namespace
}  // namespace ovra::engine::dv

using namespace ovra::engine;
using namespace ovra::engine::dv;

extern "C" {

// Must run before a System-A frame dispatch: it records the seek and configuration generations
// that note_frame_dispatch compares with. A call for an old seek generation, or for a lane without
// a typed System-A binding, changes nothing.
void ovra_compressed_dv_note_packet_identity(OvraPlayer* player, int64_t seek_generation, uint64_t config_generation) {
    if (!player || config_generation == 0 || seek_generation < 0) return;
    PendingAction pending;
    {
        Lock lock(player->state_lock);
        Lane& lane = player->dv.lane;
        if (!typed_system_a_binding_locked(player) || seek_generation != current_seek_generation(player)) return;
        // A new seek generation also drops the display seal; a new configuration within the same
        // seek, handled below, keeps it. Both clear the ledger, so dispatches still running retire
        // as stale.
        if (seek_generation != lane.packet_seek_generation) {
            lane.packet_seek_generation = seek_generation;
            lane.config_generation = config_generation;
            clear_ledger_locked(lane);
            clear_submitted_progress_identity_locked(player);
            lane.seal = DisplaySeal{};
        } else if (config_generation != lane.config_generation) {
            lane.config_generation = config_generation;
            clear_ledger_locked(lane);
            clear_submitted_progress_identity_locked(player);
        }
        // The identity is issued once and kept across the seek and configuration changes above,
        // until a transition or retirement sets it back to 0.
        if (lane.packet_identity != 0) return;
        // This counter does not wrap, because 0 means that no identity was issued. When it runs
        // out the lane leaves System A with kReasonNoLeg, a reason that does not mark the leg as
        // failed.
        if (lane.packet_identity_counter == UINT64_MAX) {
            transition_to_b_locked(player, kReasonNoLeg);
            pending = pending_action_locked(lane);
        } else {
            lane.packet_identity = ++lane.packet_identity_counter;
        }
    }
    deliver_action(player, pending);
}

// The answer holds only for the moment of the call, as the lock is released on return.
int32_t ovra_compressed_dv_packet_dispatch_admission(OvraPlayer* player) {
    if (!player) return 0;
    Lock lock(player->state_lock);
    return admission_locked(player);
}

// Folds 2 (wait) into 0; a caller that wants to wait for the rebind needs the three-way answer
// above.
uint8_t ovra_compressed_dv_packet_dispatch_is_allowed(OvraPlayer* player) {
    return ovra_compressed_dv_packet_dispatch_admission(player) == 1 ? 1 : 0;
}

// Holds a packet back while a rebind is pending. 1 means a typed System-A binding is in place and
// the packet may go; 0 means the packet is outdated, the lane went elsewhere, or the wait stalled.
int32_t ovra_compressed_dv_wait_for_packet_rebind(OvraPlayer* player, int64_t seek_epoch, uint32_t video_queue_serial) {
    if (!player) return 0;
    StallClock stall;
    for (;;) {
        // Read without state_lock. An abort, a seek, a new queue serial or a disarmed bypass means
        // the packet no longer belongs to what is being played.
        auto stale = [&] {
            return player->abort_requested.load() || player->seek_requested.load() ||
                   current_seek_epoch(player) != seek_epoch ||
                   player->video_queue.serial.load() != video_queue_serial || !player->dv.bypass_armed.load();
        };
        if (stale()) return 0;
        // Taken before the lane is examined, so a rebind that finishes right after the check still
        // cuts the sleep short.
        const uint64_t mark = pacing_mark(player);
        {
            Lock lock(player->state_lock);
            const Lane& lane = player->dv.lane;
            // With neither flag set the rebind is over, and the binding found now is the final
            // answer.
            if (!lane.arm_pending && !lane.reservation_held) return typed_system_a_binding_locked(player) ? 1 : 0;
        }
        // Reached only while the rebind is still pending, and after the lock scope has closed.
        if (stall.expired(player)) {
            fail_stalled_dispatch(player, kRebindStallMessage);
            return 0;
        }
        pacing_sleep(player, mark);
        if (player->abort_requested.load()) return 0;
    }
}

// Without a probe or a bound source frames pass freely. Otherwise the Metal leg must be running,
// so frames are held off while a reopen is pending (phase 5 or 8) or the lane is unsupported (7).
uint8_t ovra_compressed_dv_decoded_frame_dispatch_is_allowed(OvraPlayer* player) {
    if (!player) return 0;
    Lock lock(player->state_lock);
    const Lane& lane = player->dv.lane;
    if (!lane.probe_present || lane.bound_source == 0) return 1;
    return (lane.plan_kind == kPlanUntypedDecoded || lane.plan_kind == kPlanMetal) && lane.leg == kLegMetal &&
                   (lane.phase == 4 || lane.phase == 6)
               ? 1
               : 0;
}

// leg 1 is System A, 2 is Metal. On 1 a frame has been pushed that
// ovra_compressed_dv_end_frame_dispatch must pop; on 0 there is nothing to pop.
int32_t ovra_compressed_dv_note_frame_dispatch(OvraPlayer* player, int32_t leg, int64_t seek_generation,
                                               uint64_t sequence, int64_t pts_us) {
    if (!player || pts_us == kNoPts || (leg != 1 && leg != 2)) return 0;
    PendingAction pending;
    int32_t result = 0;
    {
        Lock lock(player->state_lock);
        Lane& lane = player->dv.lane;
        // A frame from before a seek is turned away without failing the leg.
        if (seek_generation != current_seek_generation(player)) return 0;
        if (!lane.probe_present || lane.bound_source == 0) {
            // With no lane to account to, the frame uses no ledger slot, and its end skips the
            // lane altogether.
            return push_frame({player, kNoSlot, 0, current_seek_epoch(player), 0, 1}) ? 1 : 0;
        }
        // The sequence must equal the configuration generation last noted for this seek. After
        // generation 4 with configuration 7 was noted, a dispatch with 4 and 7 passes, while 4 and
        // 6 is refused.
        if (leg == 1) {
            const bool ok = lane.leg == kLegSystemA && !lane.arm_pending && !lane.reservation_held &&
                            lane.plan_kind == kPlanSystemA && (lane.phase == 2 || lane.phase == 3) &&
                            lane.packet_seek_generation == seek_generation && sequence != 0 &&
                            sequence == lane.config_generation;
            if (!ok) return 0;
        } else {
            if (lane.bound_source != current_source(player)) return 0;
            const bool ok = lane.leg == kLegMetal &&
                            (lane.plan_kind == kPlanUntypedDecoded || lane.plan_kind == kPlanMetal) &&
                            (lane.phase == 4 || lane.phase == 6);
            if (!ok) return 0;
            // The caller's sequence is not used on the Metal leg. In phase 6 of the same seek
            // generation the lane's own configuration generation is recorded, otherwise 0.
            sequence = lane.phase == 6 && lane.packet_seek_generation == seek_generation ? lane.config_generation : 0;
        }
        // The stack is tested first because reserve_dispatch_locked does not check its push. A
        // full stack or ledger is treated as a physical failure: leg 1 moves towards Metal, leg 2
        // becomes unsupported.
        if (stack_depth() < kStackDepth &&
            reserve_dispatch_locked(player, static_cast<uint32_t>(leg), seek_generation, sequence, pts_us)) {
            result = 1;
        } else if (leg == 1) {
            transition_to_b_locked(player, kReasonPhysicalFailure);
            pending = pending_action_locked(lane);
        } else {
            set_unsupported_locked(player, kReasonPhysicalFailure);
            pending = pending_action_locked(lane);
        }
    }
    deliver_action(player, pending);
    return result;
}

// Disposition 1 keeps the end of the dispatch from setting first_video_frame and from reporting
// continuity. With no open frame for this player the value is dropped.
void ovra_compressed_dv_note_current_frame_presentation_disposition(OvraPlayer* player, int32_t disposition) {
    if (!player) return;
    DispatchFrame* frame = top_frame_of(player);
    if (frame) frame->disposition = static_cast<uint8_t>(disposition);
}

// Retires the innermost dispatch. Returns 0 with nothing to pop, 1 for an untracked frame, 5 for a
// failure whose ledger entry was still live, and otherwise the recorded outcome.
int32_t ovra_compressed_dv_end_frame_dispatch(OvraPlayer* player) {
    if (!player || !top_frame_of(player)) return 0;
    DispatchFrame frame;
    pop_frame(&frame);
    if (frame.slot == kNoSlot) {
        if (frame.disposition != 1) player->first_video_frame.store(1);
        return 1;
    }
    PendingAction pending;
    bool delivered = false;
    bool failed = false;
    // A copy, since the slot is freed under the lock while source and pts are still needed after
    // it.
    LedgerEntry entry;
    {
        Lock lock(player->state_lock);
        Lane& lane = player->dv.lane;
        LedgerEntry& e = lane.ledger[frame.slot];
        // A mismatch means the ledger was cleared while the callback ran, by a seek, a new
        // configuration or a transition. Such a dispatch neither marks the first frame nor fails
        // the leg.
        if (e.in_use && e.dispatch_id == frame.dispatch_id) {
            entry = e;
            e = LedgerEntry{};
            if (frame.outcome == 1) {
                delivered = true;
            } else if (frame.outcome == 0) {
                failed = true;
                // The lane moves only if it still uses the leg that failed; the caller gets 5
                // either way.
                if (entry.leg == lane.leg) {
                    if (entry.leg == kLegSystemA)
                        transition_to_b_locked(player, kReasonPhysicalFailure);
                    else
                        set_unsupported_locked(player, kReasonPhysicalFailure);
                    pending = pending_action_locked(lane);
                }
            }
        }
        // Runs for stale dispatches too, because clearing the ledger does not lower the count. The
        // test keeps it from dropping below zero.
        if (lane.dispatches_in_flight > 0) --lane.dispatches_in_flight;
        player->state_cond.notify_all();
    }
    deliver_action(player, pending);
    if (delivered && frame.disposition != 1) {
        player->first_video_frame.store(1);
        // pts is in microseconds and the continuity check takes seconds, so 1'500'000 becomes 1.5.
        // The epoch is the one frozen at the start of the dispatch, so a seek during the callback
        // cannot pass this frame off as a new one.
        if (entry.leg == kLegSystemA && entry.source != 0 && entry.pts != kNoPts)
            ovra_note_compressed_dv_system_frame_submitted_for_continuity(player, entry.source, frame.seek_epoch,
                                                                          static_cast<double>(entry.pts) / 1e6);
    }
    if (failed) return 5;
    return static_cast<int32_t>(frame.outcome);
}

int32_t ovra_compressed_dv_note_core_system_leg_failure(OvraPlayer* player) {
    return player ? physical_failure(player, 1) : 0;
}
int32_t ovra_compressed_dv_note_core_metal_leg_failure(OvraPlayer* player) {
    return player ? physical_failure(player, 2) : 0;
}
int32_t ovra_compressed_dv_note_core_video_leg_failure(OvraPlayer* player) {
    return player ? physical_failure(player, 3) : 0;
}

// 4 bad arguments or an outdated epoch or serial, 0 not a System-A plan, 1 no lease at present, 2
// lease granted, 3 a hand-off is already under way and was copied out.
int32_t ovra_compressed_dv_capture_system_audio_admission_lease(OvraPlayer* player, int64_t seek_epoch,
                                                                int32_t audio_queue_serial,
                                                                SystemAudioAdmissionLease* lease,
                                                                SystemAudioAdmissionHandoff* handoff) {
    // Cleared before the checks, so a refused call leaves no old lease or hand-off in the caller's
    // hands.
    if (lease) *lease = SystemAudioAdmissionLease{};
    if (handoff) *handoff = SystemAudioAdmissionHandoff{};
    if (!player || !lease || !handoff || audio_queue_serial < 1 || seek_epoch < 1) return 4;
    Lock lock(player->state_lock);
    Lane& lane = player->dv.lane;
    if (seek_epoch != current_seek_epoch(player) ||
        static_cast<uint32_t>(audio_queue_serial) != player->audio_queue.serial.load())
        return 4;
    if (!lane.probe_present || lane.bound_source == 0 || lane.bound_source != current_source(player) ||
        lane.plan_kind != kPlanSystemA)
        return 0;
    const SystemAudioAdmissionHandoff& h = lane.handoff;
    // transition_to_b_locked leaves plan_kind and bound_source alone, so a lane waiting for its
    // Metal reopen still gets here. This test must precede the physical lane test below, which
    // phase 5 fails.
    if (lane.lease_state == 2 && h.valid && h.source == lane.bound_source && h.seek_epoch == seek_epoch &&
        h.audio_queue_serial == audio_queue_serial && h.action_generation == lane.action_generation) {
        *handoff = h;
        return 3;
    }
    if (!system_a_physical_lane_locked(player)) return 1;
    const uint32_t state = player->state.load();
    // The audio consumer must be waiting right now for this source, serial and seek. Its seek
    // generation is the epoch minus one: epoch 5 matches generation 4.
    const bool waiting = lane.consumer_active && player->dv.consumer_armed.load() &&
                         lane.consumer_wait_id == player->dv.consumer_wait_generation.load() &&
                         lane.consumer_source == lane.bound_source && lane.consumer_seek_generation == seek_epoch - 1 &&
                         lane.consumer_serial == static_cast<uint32_t>(audio_queue_serial);
    if (dead_state(state) || state == OVRA_STATE_PAUSED || !waiting) return 1;
    // The id does not advance here. Repeated captures share it until cancel_lease_locked moves the
    // counter and invalidates them together.
    if (lane.lease_id_counter == 0) lane.lease_id_counter = 1;
    lane.lease_state = 1;
    lease->valid = 1;
    lease->lease_id = lane.lease_id_counter;
    lease->consumer_wait_generation = lane.consumer_wait_id;
    lease->source = lane.bound_source;
    lease->seek_epoch = seek_epoch;
    lease->audio_queue_serial = audio_queue_serial;
    lease->normal_count_limit = player->audio_count_limit;
    lease->reserve_count_limit = player->audio_reserve_limit;
    lease->byte_limit = player->audio_queue.byte_limit;
    return 2;
}

// Turns a current lease into a reopen hand-off and returns 1. A stale lease, a paused player or a
// lane that left System A gives 0 and no transition.
int32_t ovra_compressed_dv_note_system_audio_admission_exhausted(OvraPlayer* player,
                                                                 const SystemAudioAdmissionLease* lease,
                                                                 SystemAudioAdmissionHandoff* handoff) {
    if (handoff) *handoff = SystemAudioAdmissionHandoff{};
    if (!player || !lease || !handoff || !lease->valid) return 0;
    PendingAction pending;
    {
        Lock lock(player->state_lock);
        Lane& lane = player->dv.lane;
        if (!lease_is_current_locked(player, *lease) || player->state.load() == OVRA_STATE_PAUSED ||
            !system_a_physical_lane_locked(player))
            return 0;
        transition_to_b_locked(player, kReasonAudioExhausted);
        // Must follow the transition, which cancels the lease on its way and resets both
        // lease_state and the stored hand-off. The action generation is also read after it, so it
        // names the new action.
        lane.lease_state = 2;
        const int64_t now = monotonic_us();
        lane.handoff = SystemAudioAdmissionHandoff{};
        lane.handoff.valid = 1;
        lane.handoff.lease_id = lease->lease_id;
        lane.handoff.source = lease->source;
        lane.handoff.seek_epoch = lease->seek_epoch;
        lane.handoff.audio_queue_serial = lease->audio_queue_serial;
        lane.handoff.action_generation = lane.action_generation;
        // Saturates instead of overflowing: now = 5'000'000 gives 7'000'000, and a clock within 2
        // s of INT64_MAX gives INT64_MAX.
        lane.handoff.deadline_us =
            (now < INT64_MAX - kHandoffDeadlineUs ? now : INT64_MAX - kHandoffDeadlineUs) + kHandoffDeadlineUs;
        *handoff = lane.handoff;
        pending = pending_action_locked(lane);
    }
    OVRA_LOG(kError, kTagCompressedDv,
             "System-A audio admission reserve exhausted; entering exact reopen handoff (source=%lld seek_epoch=%lld "
             "queue_serial=%d action_generation=%llu deadline_us=%lld)",
             static_cast<long long>(handoff->source), static_cast<long long>(handoff->seek_epoch),
             handoff->audio_queue_serial, static_cast<unsigned long long>(handoff->action_generation),
             static_cast<long long>(handoff->deadline_us));
    deliver_action(player, pending);
    return 1;
}

// Makes one check and sleeps at most one slice. 0 after that slice means the hand-off is still
// pending, 1 an abort or a moved seek or serial, 2 the lane no longer owns the hand-off, 3 a
// stopped, completed or failed player or an expired deadline.
int32_t ovra_compressed_dv_wait_for_system_audio_admission_handoff(OvraPlayer* player,
                                                                   const SystemAudioAdmissionHandoff* handoff) {
    if (!player || !handoff || !handoff->valid) return 0;
    if (player->abort_requested.load()) return 1;
    const SystemAudioAdmissionHandoff& h = *handoff;
    if (player->seek_requested.load() || current_seek_epoch(player) != h.seek_epoch ||
        static_cast<int32_t>(player->audio_queue.serial.load()) != h.audio_queue_serial)
        return 1;
    if (dead_state(player->state.load())) return 3;
    const uint64_t mark = pacing_mark(player);
    {
        Lock lock(player->state_lock);
        if (!handoff_is_lanes_locked(player, h)) return 2;
    }
    // Checked after ownership, so a hand-off that has already been resolved returns 2 instead of
    // failing the lane for lateness.
    if (monotonic_us() >= h.deadline_us)
        return handoff_terminal(player, h,
                                "System-A audio admission reopen handoff deadline expired (source=%lld "
                                "seek_epoch=%lld action_generation=%llu)");
    pacing_sleep(player, mark);
    return player->abort_requested.load() ? 1 : 0;
}

// Returns 2 with a pts, 0 for snapshot state 0 and 1 for other states. *pts_us stays kNoPts unless
// the result is 2.
int32_t ovra_compressed_dv_progress_frontier_for_audio(OvraPlayer* player, int64_t seek_generation, int64_t* pts_us) {
    if (pts_us) *pts_us = kNoPts;
    if (!player || !pts_us) return 0;
    FfiAudioPacingFrontier snapshot;
    {
        Lock lock(player->state_lock);
        ovra_compressed_dv_fill_audio_pacing_snapshot_locked(player, seek_generation, &snapshot);
    }
    if (snapshot.state == 2) {
        *pts_us = snapshot.frontier_pts_us;
        return 2;
    }
    return snapshot.state == 0 ? 0 : 1;
}

// pts is in seconds. NaN and infinities are rejected here, before the value reaches the seek
// continuity comparison.
uint8_t ovra_note_compressed_dv_system_frame_submitted_for_continuity(OvraPlayer* player, int64_t source_id,
                                                                      int64_t seek_epoch, double pts) {
    if (!player || source_id < 1 || seek_epoch < 0 || !std::isfinite(pts)) return 0;
    return accepts_video_delivery(player, static_cast<uint64_t>(seek_epoch), pts) ? 1 : 0;
}

}  // extern "C"
