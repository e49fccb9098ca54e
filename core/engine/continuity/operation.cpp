// The continuity operation: admission (of an initial physical open or a seek), supersession,
// the 2 s strong fallback and the 15 s deadline, the strong fallback ticket, the user's cancel,
// and the tick and snapshot queries. Only an operation in state 1 ever changes; states 2 to 6
// last until the next admission replaces it.
#include <cinttypes>
#include <cstring>

#include "core/engine/continuity/coordinator.h"
#include "core/engine/player.h"
#include "core/engine/seek_records.h"
#include "core/media/log.h"

namespace ovra::engine::continuity {

bool ticket_equal(const FfiStrongFallbackTicket& a, const FfiStrongFallbackTicket& b) {
    // The compared block is 88 - 16 = 72 bytes, the room of nine 64-bit words from
    // `coordinator_generation` on. The fields must stay contiguous and in order for this to hold.
    return a.size == b.size && a.version == b.version && a.revision == b.revision && a.status == b.status &&
           std::memcmp(&a.coordinator_generation, &b.coordinator_generation, 88 - 16) == 0;
}

namespace {

void set_phase(FfiPlaybackContinuityOperation& op, uint32_t phase, uint32_t reason) {
    op.display_phase = phase;
    op.phase_reason = reason;
    // When no identity is left the stamp is all-ones, so a phase change still goes through.
    op.phase_change_generation = stamp();
}

// Everything an admission starts afresh except the display capability.
void clear_per_operation_state(Coordinator* c) {
    const bool capability = c->display.capability_present;
    const FfiSystemADisplayCapabilityReceipt kept = c->display.capability;
    // Replacing the whole struct drops any arm, buffered observation and receipt of the previous
    // operation, which must not count for the new one.
    c->display = SystemADisplayState{};
    c->display.capability_present = capability;
    c->display.capability = kept;
    c->ticket_present = false;
    c->ticket = FfiStrongFallbackTicket{};
    clear_successor_locked(c);
}

void clear_operation(Coordinator* c) {
    // Queries that name the old id now answer kStale.
    c->operation_present = false;
    c->seek_transaction_id = 0;
    c->target_us = 0;
    clear_record(&c->op);
}

void clear_route_fields(FfiPlaybackContinuityOperation& op) {
    op.route_stage = 0;
    op.route_reason = 0;
    op.router_generation = 0;
    op.route_generation = 0;
    op.route_slot_binding_generation_2 = 0;
    op.route_other_slot_binding_generation_2 = 0;
}

// From stage 2 or 3 a successor exists whose audio may be routed: give the route back to A.
void close_successor_stage(Coordinator* c, uint32_t rollback_reason) {
    const uint32_t stage = c->op.successor_stage;
    // Stages 0, 4 and 5 have nothing to close. Stage 1 means only that a ticket was issued, so it
    // closes without a rollback.
    if (stage < 1 || stage > 3) return;
    // Once the stage is 5 a second call returns at the test above, so the rollback starts at most
    // once.
    c->op.successor_stage = 5;
    if (stage >= 2) ovra_continuity_begin_rollback_locked(c, rollback_reason);
}

}  // namespace

// This does not check the current state itself; callers first make sure that the operation is in
// state 1.
void set_operation_state(FfiPlaybackContinuityOperation& op, uint32_t state, uint32_t reason) {
    op.operation_state = state;
    op.operation_reason = reason;
    op.operation_change_generation = stamp();
}

int64_t seek_generation_of(const OvraPlayer* p) {
    const int64_t epoch = p->seek_epoch.load();
    // Epochs 0 and 1 both give 0, and epoch 4 gives 3. The result is never negative, as the
    // admission requires.
    return (epoch > 1 ? epoch : 1) - 1;
}

bool enter_clock_locked(Coordinator* c, uint64_t* now) {
    if (!now_ns(now)) return false;
    // Expired deadlines are applied before the caller looks at the operation, so its checks see
    // the state as of `now`.
    ovra_continuity_advance_deadlines_locked(c, *now);
    return true;
}

void supersede_active_locked(Coordinator* c) {
    if (!c->operation_present || c->op.operation_state != 1) return;
    // Only a phase still at 1 is marked superseded; a phase that has already moved on keeps its
    // own outcome and reason.
    if (c->op.display_phase == 1) set_phase(c->op, 6, 6);
    set_operation_state(c->op, 5, 6);
    drop_render_token(c);
}

// The arguments are checked before anything changes, so a malformed admission leaves the running
// operation alone. After the supersession below there is no way back: a later failure does not
// revive the old operation.
int32_t ovra_continuity_admit_parent_locked(Coordinator* c, const Admission& a) {
    const bool bounded = a.deadline_mode == 1;
    // For a bounded operation the overflow test comes before the addition, and the deadline must
    // match exactly: admitted at 1,000,000,000 ns, it has to be 16,000,000,000 ns. In the other
    // modes the deadline is not examined.
    if (a.operation_id == 0 || a.operation_generation == 0 || a.source_id < 1 || a.seek_generation < 0 ||
        a.admitted_at_ns == 0 ||
        (bounded &&
         (a.admitted_at_ns > UINT64_MAX - kDeadlineBudgetNs || a.deadline_ns != a.admitted_at_ns + kDeadlineBudgetNs)))
        return kInvalid;
    supersede_active_locked(c);
    uint64_t continuity = 0;
    if (!draw_identity(&continuity)) return kInvalid;

    FfiPlaybackContinuityOperation& op = c->op;
    clear_record(&op);
    op.status = 1;
    op.intent = a.intent;
    // An unbounded operation starts in state 6. The deadline, cancel and supersession code acts
    // only on state 1, so it just stays until it is replaced, with its time fields at zero.
    op.operation_state = bounded ? 1 : 6;
    op.display_phase = bounded ? 1 : 7;
    op.leg = 2;
    op.deadline_mode = a.deadline_mode;
    op.coordinator_generation = c->generation;
    op.operation_id = a.operation_id;
    op.operation_generation = a.operation_generation;
    op.continuity_generation = continuity;
    op.physical_open_generation = c->physical_open_generation;
    op.source_id = a.source_id;
    op.seek_generation = a.seek_generation;
    op.admitted_at_ns = a.admitted_at_ns;
    if (bounded) {
        op.deadline_ns = a.deadline_ns;
        // Admitted at 1 s, the operation gets its fallback at 3 s and its deadline at 16 s, with a
        // fallback budget of 13 s.
        op.strong_fallback_at_ns = a.admitted_at_ns + kStrongFallbackNs;
        op.fallback_budget_ns = kFallbackBudgetNs;
    }
    const FfiPlaybackContinuityBinding& active = c->slots[c->active_slot].binding;
    op.admitted_binding_generation_2 = active.binding_generation_2;
    op.admitted_binding_generation_3 = active.binding_generation_3;
    op.leg_binding_generation_2 = active.binding_generation_2;
    op.leg_binding_generation_3 = active.binding_generation_3;
    c->operation_present = true;
    c->seek_transaction_id = a.seek_transaction_id;
    c->target_us = a.target_us;
    // A ticket left over from the previous operation would keep `ticket_present` set, and the new
    // operation could then never be issued its own.
    clear_per_operation_state(c);
    // An unbounded admission stops here and leaves the audible route as it is.
    if (!bounded) {
        bump(c);
        return kAccepted;
    }
    clear_audible_attempt_locked(c);
    if (!c->audible.router_bound) {
        clear_route_fields(op);
        bump(c);
        return kAccepted;
    }
    // The ticket generation is 0 because a new operation has no ticket yet.
    if (ovra_continuity_install_route_locked(c, 1, c->active_slot, kNoSlot, 0, 1)) {
        bump(c);
        return kAccepted;
    }
    // With a router bound, an operation without its route cannot run. It stays present, failed in
    // state 3, so a snapshot can still show the reason.
    set_phase(op, 3, 3);
    set_operation_state(op, 3, 4);
    bump(c);
    return kInvalid;
}

void ovra_continuity_issue_strong_fallback_ticket_locked(Coordinator* c, uint64_t now) {
    FfiPlaybackContinuityOperation& op = c->op;
    // The test of `ticket_present` limits an operation to one ticket, and none is issued at or
    // after the deadline.
    if (!c->operation_present || op.operation_state != 1 || op.deadline_mode != 1 || now >= op.deadline_ns ||
        c->ticket_present)
        return;
    uint64_t generation = 0;
    if (!draw_identity(&generation)) {
        // Without an identity there can be no ticket, so the operation fails at once instead of
        // waiting for its deadline.
        set_operation_state(op, 3, 4);
        drop_render_token(c);
        bump(c);
        return;
    }
    FfiStrongFallbackTicket& t = c->ticket;
    clear_record(&t);
    t.status = 1;
    t.coordinator_generation = c->generation;
    t.operation_id = op.operation_id;
    t.operation_generation = op.operation_generation;
    t.continuity_generation = op.continuity_generation;
    t.physical_open_generation = op.physical_open_generation;
    t.ticket_generation = generation;
    // A late reading does not move the issue time past the planned fallback. With the fallback at
    // 3 s and the deadline at 16 s, a reading at 3.4 s gives an issue time of 3 s and 13 s
    // remaining; one at 2 s gives 2 s and 14 s.
    t.issued_at_ns = now < op.strong_fallback_at_ns ? now : op.strong_fallback_at_ns;
    t.deadline_ns = op.deadline_ns;
    // This cannot wrap: the issue time is at most `now`, which was found to be below the deadline.
    t.remaining_budget_ns = op.deadline_ns - t.issued_at_ns;
    c->ticket_present = true;
    op.ticket_generation = generation;
    op.successor_stage = 1;
    bump(c);
}

// No timer runs here. Time passes for the operation only when a caller brings a reading, so a
// deadline takes effect at the first call after it.
void ovra_continuity_advance_deadlines_locked(Coordinator* c, uint64_t now) {
    FfiPlaybackContinuityOperation& op = c->op;
    if (!c->operation_present || op.operation_state != 1 || op.deadline_mode != 1) return;
    // The deadline is tested first. If the first reading comes 16 s after admission, the operation
    // fails directly and no ticket is issued.
    if (now >= op.deadline_ns) {
        if (op.display_phase == 1) set_phase(op, 4, 2);
        close_successor_stage(c, 5);
        set_operation_state(op, 3, 3);
        drop_render_token(c);
        bump(c);
    } else if (op.display_phase == 1 && now >= op.strong_fallback_at_ns) {
        // Leaving phase 1 makes this branch run once; later readings before the deadline change
        // nothing.
        set_phase(op, 4, 2);
        ovra_continuity_issue_strong_fallback_ticket_locked(c, now);
        bump(c);
    }
}

}  // namespace ovra::engine::continuity

using namespace ovra::engine::continuity;

int32_t ovra_playback_continuity_admit_seek_locked(OvraPlayer* p, const OvraSeekOperation* seek, uint32_t disposition) {
    if (!p || !seek || (disposition != 1 && disposition != 2) || seek->transaction_id == 0 || seek->operation_id == 0 ||
        seek->seek_generation == 0 || seek->admitted_at_us < 1 || seek->deadline_us <= seek->admitted_at_us)
        return kInvalid;
    const auto id = static_cast<unsigned long long>(seek->operation_id);
    const auto generation = static_cast<unsigned long long>(seek->seek_generation);
    const int64_t window_us = seek->deadline_us - seek->admitted_at_us;
    // The window must be exactly 15,000,000 us. The admission checks the same sum in ns, but
    // testing it here gives this case its own log line.
    if (window_us != kDeadlineBudgetUs) {
        OVRA_LOG(kError, ovra::log::kTagContinuity,
                 "seek continuity admission rejected: deadline budget drift (operation=%llu generation=%llu "
                 "actual_us=%lld expected_us=%lld)",
                 id, generation, static_cast<long long>(window_us), static_cast<long long>(kDeadlineBudgetUs));
        return kCannotProceed;
    }
    // This takes a reference, so each path from here on has to reach the drop at the end.
    Coordinator* c = copy_coordinator(p);
    if (!c) {
        OVRA_LOG(kError, ovra::log::kTagContinuity,
                 "seek continuity admission rejected: coordinator unavailable (operation=%llu generation=%llu)", id,
                 generation);
        return kCannotProceed;
    }
    int32_t result = kAccepted;
    {
        Guard lock(c->lock);
        const int slot = slot_of_player(c, p);
        uint64_t now = 0;
        if (!active_and_live(c, slot)) {
            result = kStale;
        } else if (!c->slots[slot].open_published || c->slots[slot].open_receipt.open_kind != 2) {
            // A player whose published open is not of kind 2 gets no continuity operation. The
            // seek is still accepted, so kAccepted does not prove that an operation exists.
            result = kAccepted;
        } else if (!now_ns(&now) || static_cast<uint64_t>(seek->admitted_at_us) > kMaxClockUs ||
                   static_cast<uint64_t>(seek->deadline_us) > kMaxClockUs) {
            OVRA_LOG(kError, ovra::log::kTagContinuity,
                     "seek continuity admission rejected: monotonic conversion unavailable (operation=%llu "
                     "generation=%llu)",
                     id, generation);
            result = kCannotProceed;
        } else if (now >= static_cast<uint64_t>(seek->deadline_us) * 1000) {
            OVRA_LOG(kError, ovra::log::kTagContinuity,
                     "seek continuity admission rejected: parent deadline expired (operation=%llu generation=%llu "
                     "now_ns=%llu deadline_ns=%llu)",
                     id, generation, static_cast<unsigned long long>(now),
                     static_cast<unsigned long long>(seek->deadline_us) * 1000ULL);
            result = kCannotProceed;
        } else {
            Admission a;
            a.intent = 2;
            a.deadline_mode = deadline_mode_for_new_operation(c);
            a.operation_id = seek->operation_id;
            a.operation_generation = seek->seek_generation;
            a.seek_transaction_id = seek->transaction_id;
            a.source_id = p->source_id.load();
            a.seek_generation = static_cast<int64_t>(seek->seek_generation);
            a.target_us = seek->target_us;
            // The times are those of the seek itself, not of this call, so a delay in between uses
            // up the budget: a seek admitted 0.5 s ago reaches its fallback in 1.5 s.
            a.admitted_at_ns = static_cast<uint64_t>(seek->admitted_at_us) * 1000;
            a.deadline_ns = static_cast<uint64_t>(seek->deadline_us) * 1000;
            if (ovra_continuity_admit_parent_locked(c, a) != kAccepted) {
                OVRA_LOG(kError, ovra::log::kTagContinuity,
                         "seek continuity admission rejected by reducer (operation=%llu generation=%llu "
                         "parent_budget_ns=%llu)",
                         id, generation, static_cast<unsigned long long>(a.deadline_ns - a.admitted_at_ns));
                result = kCannotProceed;
            }
        }
    }
    // The guard's block has ended, so the coordinator's mutex is no longer held when the reference
    // that keeps it alive is given back.
    drop_reference(c);
    return result;
}

extern "C" {

void ovra_playback_continuity_publish_initial_physical_open(OvraPlayer* p, uint32_t open_kind, uint32_t open_flag) {
    if (!p) return;
    Coordinator* c = copy_coordinator(p);
    if (!c) return;
    uint64_t open_generation = 0;
    {
        // The player's lock is released before the coordinator's is taken, so the two are never
        // held together here.
        std::lock_guard<ovra::engine::RankedMutex> admission(p->admission_lock);
        open_generation = p->teardown.open.active_generation;
    }
    const int64_t source_id = p->source_id.load();
    const int64_t seek_generation = seek_generation_of(p);
    {
        Guard lock(c->lock);
        uint64_t physical_open = 0;
        // Only the initial player may publish, and only before a cut-over.
        if (slot_of_player(c, p) == kSlotA && c->active_slot == kSlotA) {
            // A new physical open ends the running operation even when it gets no operation of its
            // own.
            supersede_active_locked(c);
            if (draw_identity(&physical_open)) {
                // This is stored before the admission below, which copies it into the new
                // operation.
                c->physical_open_generation = physical_open;
                ContinuitySlot& a = c->slots[kSlotA];
                FfiPlaybackPhysicalOpenReceipt& r = a.open_receipt;
                clear_record(&r);
                r.status = 1;
                r.open_kind = open_flag ? 5 : open_kind;
                // A non-zero flag overrides the kind, giving 5 for both fields. Without it, kind 3
                // gives class 3, while kind 9 keeps its kind but falls into class 6.
                r.open_class = open_flag ? 5 : (open_kind >= 1 && open_kind <= 4 ? open_kind : 6);
                r.flag_or_result = open_flag;
                r.coordinator_generation = c->generation;
                r.binding_generation_2 = a.binding.binding_generation_2;
                r.binding_generation_3 = a.binding.binding_generation_3;
                r.physical_open_generation = physical_open;
                r.source_id = source_id;
                r.seek_generation = seek_generation;
                r.open_generation = open_generation;
                a.open_published = true;
                uint64_t now = 0;
                Admission adm;
                // Only an unflagged open of kind 2 with a valid source is given an operation; the
                // others leave the coordinator without one.
                if (open_kind != 2 || open_flag != 0 || source_id < 1) {
                    clear_operation(c);
                } else if (now_ns(&now) && draw_identity(&adm.operation_id) &&
                           draw_identity(&adm.operation_generation) && now <= UINT64_MAX - kDeadlineBudgetNs) {
                    adm.intent = 1;
                    adm.deadline_mode = deadline_mode_for_new_operation(c);
                    adm.source_id = source_id;
                    adm.seek_generation = seek_generation;
                    adm.admitted_at_ns = now;
                    adm.deadline_ns = now + kDeadlineBudgetNs;
                    // The result is not needed: if the route cannot be installed, the failure
                    // stands in the operation record. The transaction id and target stay 0, as no
                    // seek is involved.
                    ovra_continuity_admit_parent_locked(c, adm);
                }
            }
        }
    }
    drop_reference(c);
}

void ovra_playback_continuity_cancel_for_user(OvraPlayer* p) {
    if (!p) return;
    Coordinator* c = copy_coordinator(p);
    if (!c) return;
    {
        Guard lock(c->lock);
        FfiPlaybackContinuityOperation& op = c->op;
        // An operation that has already ended keeps its outcome. The clock is not read, so a
        // cancel that arrives before an expired deadline was noticed is recorded as a cancel.
        if (c->operation_present && op.operation_state == 1) {
            if (op.display_phase == 1) set_phase(op, 5, 5);
            // The successor is closed while the operation is still in state 1, as in the deadline
            // path.
            close_successor_stage(c, 6);
            set_operation_state(op, 4, 5);
            drop_render_token(c);
            bump(c);
        }
    }
    drop_reference(c);
}

int32_t ovra_core_internal_tick_playback_continuity_if_current(PlaybackContinuityCoordinator* c, uint64_t id,
                                                               uint64_t generation, FfiPlaybackContinuityOperation* out,
                                                               FfiStrongFallbackTicket* ticket) {
    if (out) clear_record(out);
    if (ticket) clear_record(ticket);
    if (!c || !out || !ticket || id == 0 || generation == 0) return kInvalid;
    Guard lock(c->lock);
    // The identity is checked before the clock is read, so a caller with an old id cannot advance
    // the current operation.
    if (!c->operation_present || c->op.operation_id != id || c->op.operation_generation != generation) return kStale;
    uint64_t now = 0;
    if (!now_ns(&now)) return kCannotProceed;
    ovra_continuity_advance_deadlines_locked(c, now);
    copy_operation(c, out);
    if (c->ticket_present) *ticket = c->ticket;
    // kAccepted says only that the operation was found and advanced. It may have failed in this
    // very call, so the caller has to read the state from the output.
    return kAccepted;
}

int32_t ovra_core_internal_get_playback_continuity_snapshot_if_current(PlaybackContinuityCoordinator* c, uint64_t id,
                                                                       uint64_t generation,
                                                                       FfiPlaybackContinuityOperation* out) {
    if (!out) return kInvalid;
    clear_record(out);
    if (!c || id == 0 || generation == 0) return kInvalid;
    Guard lock(c->lock);
    if (!c->operation_present || c->op.operation_id != id || c->op.operation_generation != generation) return kStale;
    // This only reads: an operation past its deadline still shows state 1 until a tick or another
    // clocked call advances it.
    copy_operation(c, out);
    return kAccepted;
}

}  // extern "C"
