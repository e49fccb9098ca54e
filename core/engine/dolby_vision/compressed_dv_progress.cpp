// The System-A leg's progress reports, the visible continuity verdict derived from them, the
// audio pacing frontier and the host audio consumer's wait.
#include <chrono>
#include <mutex>

#include "core/engine/callback_registry.h"
#include "core/engine/dolby_vision/compressed_dv_actions.h"
#include "core/engine/player.h"

namespace ovra::engine::dv {
namespace {

using Lock = std::unique_lock<RankedMutex>;

// Checks shape only and needs no lock. Zero counts as unset for the identities, while a seek
// generation or pts of 0 is legal. One of the two output identities is enough.
bool progress_is_valid(const FfiCompressedDvProgressFrontier* r) {
    return r && header_ok(*r) && r->source >= 1 && r->seek_generation >= 0 && r->sequence && r->display_identity &&
           r->probe_sequence && (r->output_identity_1 || r->output_identity_2) && r->submitted_progress_identity &&
           r->pts_us >= 0 && r->probe_generation && r->packet_identity;
}

// The same kind of shape check for a token coming back from the host; whether it names the wait
// now armed is decided later under state_lock.
bool consumer_wait_is_valid(const FfiAudioPacingConsumerWait* t) {
    return t && header_ok(*t) && t->wait_id && t->source >= 1 && t->seek_generation >= 0 && t->lane_revision &&
           t->audio_queue_serial >= 1;
}

}  // namespace

// Ties a report to the lane as it is now: System-A leg in phase 3, same source, seek generation,
// probe and packet identity. Needs state_lock. Because stored reports are tested again on each
// read, a report accepted earlier stops counting as soon as one of these values moves on.
bool ovra_compressed_dv_progress_receipt_matches_runtime_locked(const OvraPlayer* p,
                                                                const FfiCompressedDvProgressFrontier& r) {
    const Lane& lane = p->dv.lane;
    return lane.probe_present && lane.plan_kind == kPlanSystemA && lane.leg == kLegSystemA && lane.phase == 3 &&
           r.source == lane.bound_source && r.source == current_source(p) &&
           r.seek_generation == lane.packet_seek_generation && r.seek_generation == current_seek_generation(p) &&
           r.sequence == lane.config_generation && r.display_identity == lane.probe.display_identity &&
           r.probe_sequence == lane.probe.probe_sequence && r.output_identity_1 == lane.probe.output_identity_1 &&
           r.output_identity_2 == lane.probe.output_identity_2 && r.probe_generation == lane.probe.probe_generation &&
           r.submitted_progress_identity == lane.submitted_progress_identity &&
           r.packet_identity == lane.packet_identity && lane.highest_submitted_pts != kNoPts &&
           r.pts_us <= lane.highest_submitted_pts;
}

// Leaves pts_us out on purpose: two reports that agree here belong to the same stretch of output
// and differ only in how far it has got. The monotonic check and the anchor renewal both build on
// that.
bool ovra_compressed_dv_same_progress_identity(const FfiCompressedDvProgressFrontier& a,
                                               const FfiCompressedDvProgressFrontier& b) {
    return a.source == b.source && a.seek_generation == b.seek_generation && a.sequence == b.sequence &&
           a.display_identity == b.display_identity && a.probe_sequence == b.probe_sequence &&
           a.output_identity_1 == b.output_identity_1 && a.output_identity_2 == b.output_identity_2 &&
           a.submitted_progress_identity == b.submitted_progress_identity && a.probe_generation == b.probe_generation &&
           a.packet_identity == b.packet_identity;
}

// Tells whether the stage 5 receipt stored in the lane belongs to the same output as this report.
// Only then does layer_ready_floor_pts make sense as the starting point for measuring progress.
bool ovra_compressed_dv_system_layer_ready_matches_progress(const Lane& lane,
                                                            const FfiCompressedDvProgressFrontier& r) {
    const FfiCompressedDvLegReceipt& o = lane.layer_ready;
    return lane.layer_ready_present && o.leg == kLegSystemA && o.stage == 5 && lane.layer_ready_floor_pts >= 0 &&
           o.source == r.source && o.seek_generation == r.seek_generation && o.sequence == r.sequence &&
           o.display_identity == r.display_identity && o.probe_sequence == r.probe_sequence &&
           o.output_identity_1 == r.output_identity_1 && o.output_identity_2 == r.output_identity_2 &&
           o.submitted_progress_identity == r.submitted_progress_identity && o.probe_generation == r.probe_generation &&
           o.packet_identity == r.packet_identity;
}

// Fills the frontier with state_lock held. State 3 means the generation asked for is not current,
// 0 that no System-A lane is bound to the current source, 1 that the lane exists without a usable
// frontier, and 2 that frontier_pts_us is valid.
void ovra_compressed_dv_fill_audio_pacing_snapshot_locked(const OvraPlayer* p, int64_t g, FfiAudioPacingFrontier* out) {
    const Lane& lane = p->dv.lane;
    *out = FfiAudioPacingFrontier{};
    write_header(out);
    out->state = 3;
    out->frontier_pts_us = kNoPts;
    out->lane_revision = lane.revision;
    out->bound_source = lane.bound_source;
    out->current_seek_generation = current_seek_generation(p);
    // Revision, source and current generation are already written, so a caller with an outdated
    // generation still learns which values to ask with next.
    if (g != out->current_seek_generation) return;
    if (!lane.probe_present || lane.bound_source == 0 || lane.bound_source != current_source(p) ||
        lane.plan_kind != kPlanSystemA) {
        out->state = 0;
        return;
    }
    out->state = 1;
    out->lane_present = 1;
    // The stored report is matched against the lane again here, since the probe, packet identity
    // or seek may have changed after it was noted.
    if (lane.leg == kLegSystemA && lane.phase == 3 && lane.packet_seek_generation == g && lane.progress_present &&
        ovra_compressed_dv_progress_receipt_matches_runtime_locked(p, lane.progress)) {
        out->frontier_pts_us = lane.progress.pts_us;
        out->state = 2;
    }
}

namespace {

// Renews the anchor when the report continues the same output, otherwise tries to set a new one.
// Called with state_lock held and only after the layer-ready receipt has been matched to this
// report, so the floor belongs to the same output.
void maintain_anchor_locked(OvraPlayer* p, const FfiCompressedDvProgressFrontier& r) {
    Lane& lane = p->dv.lane;
    const ContinuityWindow w = visible_continuity_window_locked(p);
    const int64_t now = monotonic_us();
    ContinuityAnchor& a = lane.anchor;
    if (a.present && ovra_compressed_dv_same_progress_identity(a.progress, r)) {
        // Judged by the hold stored with the anchor, not the one just computed. With a hold of
        // 500000 and a last time of 10000000, a report at 10400000 keeps the generation, while one
        // at 10600000 gets a new one, marking the gap as a break in continuity.
        const bool fresh = a.time_us >= 1 && now - a.time_us >= 0 && now - a.time_us <= a.hold;
        if (!fresh) {
            // The counter stops at its maximum instead of wrapping, because generation 0 means
            // that there is no anchor. The expired anchor then stays as it is.
            if (lane.anchor_generation_counter == UINT64_MAX) return;
            a.generation = ++lane.anchor_generation_counter;
        }
        a.progress = r;
        a.time_us = now;
        a.window = w.window;
        a.slack = w.slack;
        a.hold = w.hold;
        return;
    }
    // No anchor for this output yet. One left from another output stays stored until replaced,
    // which does no harm because readers compare its identity with the current report.
    const int64_t floor = lane.layer_ready_floor_pts;
    if (r.pts_us < floor) return;
    const int64_t delta = r.pts_us - floor;
    // A new anchor needs a full window of progress past the floor, less the slack. With window
    // 100000 and slack 20000, a delta of 80000 is enough and 79999 is not; with slack 0 it takes
    // 100000. A window of 0 accepts any pts from the floor on.
    if (w.window != 0 && delta < w.window && !(w.slack >= 1 && delta >= w.window - w.slack)) return;
    if (lane.anchor_generation_counter == UINT64_MAX) return;
    a.present = true;
    a.generation = ++lane.anchor_generation_counter;
    a.progress = r;
    a.floor_pts = floor;
    a.time_us = now;
    a.window = w.window;
    a.slack = w.slack;
    a.hold = w.hold;
}

// The answer for a refused query: state 3, no pts values and the largest possible age, so that a
// caller ignoring the return code still finds nothing recent.
void default_continuity(FfiCompressedDvVisibleContinuity* out) {
    *out = FfiCompressedDvVisibleContinuity{};
    write_header(out);
    out->state = 3;
    out->floor_pts_us = kNoPts;
    out->progress_pts_us = kNoPts;
    out->anchor_age_us = INT64_MAX;
}

// Returns the state it leaves in *out: 0 without a System-A lane for the current source, 1 with a
// lane but no visible continuity, 2 with it, and 3 for an outdated generation. Expects
// default_continuity to have run and state_lock to be held.
int32_t visible_continuity_locked(OvraPlayer* p, int64_t g, FfiCompressedDvVisibleContinuity* out) {
    const Lane& lane = p->dv.lane;
    out->bound_source = lane.bound_source;
    out->current_seek_generation = current_seek_generation(p);
    if (g != out->current_seek_generation) return 3;
    if (!lane.probe_present || lane.bound_source == 0 || lane.bound_source != current_source(p) ||
        lane.plan_kind != kPlanSystemA) {
        out->state = 0;
        return 0;
    }
    out->state = 1;
    out->sequence = lane.config_generation;
    out->display_identity = lane.probe.display_identity;
    out->probe_sequence = lane.probe.probe_sequence;
    out->output_identity_1 = lane.probe.output_identity_1;
    out->output_identity_2 = lane.probe.output_identity_2;
    out->submitted_progress_identity = lane.submitted_progress_identity;
    out->probe_generation = lane.probe.probe_generation;
    out->packet_identity = lane.packet_identity;
    // These live window values and the floor below are provisional; a matching anchor replaces
    // them further down.
    const ContinuityWindow w = visible_continuity_window_locked(p);
    out->window_us = w.window;
    out->slack_us = w.slack;
    out->hold_us = w.hold;
    if (lane.layer_ready_present) out->floor_pts_us = lane.layer_ready_floor_pts;
    const bool report =
        lane.progress_present && ovra_compressed_dv_progress_receipt_matches_runtime_locked(p, lane.progress);
    if (report) out->progress_pts_us = lane.progress.pts_us;
    const uint32_t recovery = ovra_get_seek_recovery_continuity_state(p);
    const ContinuityAnchor& a = lane.anchor;
    // Continuity needs the whole chain to agree: a recovery state of 0, 3 or 4, a current report,
    // a layer-ready receipt for it and an anchor with the same identity. If one link is missing
    // the state stays 1 and the anchor generation stays unset.
    if ((recovery == 0 || recovery == 3 || recovery == 4) && report &&
        ovra_compressed_dv_system_layer_ready_matches_progress(lane, lane.progress) && a.present &&
        ovra_compressed_dv_same_progress_identity(a.progress, lane.progress) && a.generation != 0 && a.time_us >= 1) {
        const int64_t now = monotonic_us();
        out->continuity_anchor_generation = a.generation;
        out->floor_pts_us = a.floor_pts;
        out->progress_pts_us = a.progress.pts_us;
        // A clock reading earlier than the anchor counts as the oldest age instead of giving a
        // negative one.
        out->anchor_age_us = now < a.time_us ? INT64_MAX : now - a.time_us;
        // The values stored with the anchor replace the live ones, so the age is judged by the
        // hold that applied when the anchor was last renewed.
        out->window_us = a.window;
        out->slack_us = a.slack;
        out->hold_us = a.hold;
        // Past the hold the state stays 1, yet the anchor's generation and age are still reported,
        // so the caller can see how long ago it lapsed.
        if (out->anchor_age_us <= a.hold) {
            out->state = 2;
            out->visible = 1;
        }
    }
    return static_cast<int32_t>(out->state);
}

}  // namespace

// Blocks the audio side while the host's consumer wait is armed for this same seek epoch and queue
// serial. True means the caller's epoch and serial still hold and it may go on; false means a
// seek, an abort or a new serial has overtaken it.
bool ovra_wait_while_audio_pacing_consumer_wait(OvraPlayer* p, int64_t seek_epoch, uint32_t audio_queue_serial) {
    DvRuntime& dv = p->dv;
    auto current = [&] {
        return p->seek_epoch.load() == seek_epoch && p->audio_queue.serial.load() == audio_queue_serial &&
               !p->abort_requested.load() && !p->seek_requested.load();
    };
    auto held = [&] {
        return dv.consumer_armed.load() && dv.consumer_seek_epoch.load() == seek_epoch &&
               dv.consumer_serial.load() == static_cast<int32_t>(audio_queue_serial);
    };
    // With no matching wait armed the answer comes from atomics alone, without taking the queue
    // lock.
    if (!held()) return current();
    // Both conditions are tested again after at most 100 ms even if nobody signals, so an abort or
    // seek that does not notify this queue still ends the wait soon.
    Lock lock(p->audio_queue.lock);
    while (held() && current()) p->audio_queue.wake.wait_for(lock, std::chrono::milliseconds(100));
    return current();
}

}  // namespace ovra::engine::dv

using namespace ovra::engine;
using namespace ovra::engine::dv;

extern "C" {

// Returns 0 for a malformed report, 4 when the player admits no operation, 2 for a report that
// does not fit the lane or runs backwards, and 1 when it is stored.
int32_t ovra_core_internal_note_compressed_dv_progress_frontier(OvraPlayer* player,
                                                                const FfiCompressedDvProgressFrontier* progress) {
    if (!player || !progress_is_valid(progress)) return 0;
    CallbackOperation operation(player);
    if (!operation.admitted()) return 4;
    {
        Lock lock(player->state_lock);
        Lane& lane = player->dv.lane;
        const FfiCompressedDvProgressFrontier& r = *progress;
        if (!ovra_compressed_dv_progress_receipt_matches_runtime_locked(player, r)) return 2;
        if (lane.progress_present && ovra_compressed_dv_same_progress_identity(lane.progress, r)) {
            // Progress within one output may not go back: after 2000000, a report of 1960000 is
            // refused. A report with another identity is not held to this and may start lower.
            if (r.pts_us < lane.progress.pts_us) return 2;
            // A repeated pts is accepted but neither renews the anchor nor raises the revision or
            // wakes anyone. Output frozen on one picture therefore ages out of the hold instead of
            // looking alive.
            if (r.pts_us == lane.progress.pts_us) {
                lane.progress = r;
                return 1;
            }
        }
        lane.progress = r;
        lane.progress_present = true;
        bump_revision_locked(lane);
        // Until the layer-ready receipt for this output arrives, progress moves the audio frontier
        // but sets no anchor.
        if (ovra_compressed_dv_system_layer_ready_matches_progress(lane, r)) maintain_anchor_locked(player, r);
    }
    // Runs after the lock scope has closed, and only when the frontier has really changed.
    wake_pacing(player);
    return 1;
}

int32_t ovra_core_internal_get_compressed_dv_visible_continuity(OvraPlayer* player, int64_t seek_generation,
                                                                FfiCompressedDvVisibleContinuity* out) {
    if (!out) return 3;
    // Written before the other checks, so each refusal below leaves a complete answer in *out.
    default_continuity(out);
    if (!player || seek_generation < 0) return 3;
    CallbackOperation operation(player);
    if (!operation.admitted()) return 3;
    Lock lock(player->state_lock);
    return visible_continuity_locked(player, seek_generation, out);
}

int32_t ovra_core_internal_get_audio_pacing_frontier(OvraPlayer* player, int64_t seek_generation,
                                                     FfiAudioPacingFrontier* out) {
    if (!out) return 3;
    *out = FfiAudioPacingFrontier{};
    write_header(out);
    // Preset to the refusal, as the two returns before the lock leave *out this way.
    out->state = 3;
    out->frontier_pts_us = kNoPts;
    if (!player || seek_generation < 0) return 3;
    CallbackOperation operation(player);
    if (!operation.admitted()) return 3;
    Lock lock(player->state_lock);
    ovra_compressed_dv_fill_audio_pacing_snapshot_locked(player, seek_generation, out);
    return static_cast<int32_t>(out->state);
}

// Arms a wait that holds the audio side until released. Returns 1 with a filled token, 2 when the
// caller's view of the lane is outdated or a seek is under way, and 3 when a wait cannot be
// granted.
int32_t ovra_core_internal_begin_audio_pacing_consumer_wait(OvraPlayer* player, int64_t seek_generation, int64_t source,
                                                            uint64_t lane_revision, FfiAudioPacingConsumerWait* token) {
    if (token) {
        *token = FfiAudioPacingConsumerWait{};
        write_header(token);
    }
    if (!player || !token || seek_generation < 0 || source < 1 || lane_revision == 0) return 3;
    CallbackOperation operation(player);
    if (!operation.admitted()) return 3;
    Lock lock(player->state_lock);
    Lane& lane = player->dv.lane;
    // An older revision is accepted because each advance in progress raises it. If the caller read
    // 7 and the lane is at 9 the wait is granted; 10 would name a revision that does not exist
    // yet.
    if (seek_generation != current_seek_generation(player) || source != lane.bound_source ||
        lane_revision > lane.revision)
        return 2;
    const uint32_t state = player->state.load();
    if (state == OVRA_STATE_STOPPED || state == OVRA_STATE_PAUSED || state == OVRA_STATE_COMPLETED ||
        state == OVRA_STATE_ERROR)
        return 3;
    if (!system_a_physical_lane_locked(player)) return 3;
    const int64_t epoch = current_seek_epoch(player);
    const uint32_t serial = player->audio_queue.serial.load();
    // The epoch and serial are read a second time, so a change between the reads gives 2 rather
    // than a wait armed for values already gone.
    if (player->seek_requested.load() || epoch != current_seek_epoch(player) ||
        serial != player->audio_queue.serial.load())
        return 2;
    // An identical wait is already armed. Refusing here keeps the token its holder has valid,
    // where arming again would revoke it.
    if (lane.consumer_active && player->dv.consumer_armed.load() && lane.consumer_source == source &&
        lane.consumer_seek_generation == seek_generation && lane.consumer_serial == serial)
        return 3;
    // A wait armed for another source, generation or serial gives way to this one. The token below
    // takes the id the lane holds after this call, so the order matters.
    revoke_consumer_wait_locked(player);
    cancel_lease_locked(lane);
    lane.consumer_active = true;
    lane.consumer_source = source;
    lane.consumer_seek_generation = seek_generation;
    lane.consumer_serial = serial;
    player->dv.consumer_seek_epoch.store(epoch);
    player->dv.consumer_serial.store(static_cast<int32_t>(serial));
    // Stored last, since the waiting audio thread reads these atomics without state_lock and looks
    // at this one first. Once it sees 1, the epoch and serial above are in place.
    player->dv.consumer_armed.store(1);
    token->wait_id = lane.consumer_wait_id;
    token->source = source;
    token->seek_generation = seek_generation;
    // This is the revision the caller passed in, not the lane's; release does not compare it.
    token->lane_revision = lane_revision;
    token->audio_queue_serial = static_cast<int32_t>(serial);
    return 1;
}

// Ends the wait named by the token: 1 when done, 2 when another wait or none is armed, 3 for bad
// input. A late release therefore cannot end a newer wait.
int32_t ovra_core_internal_release_audio_pacing_consumer_wait_if_current(OvraPlayer* player,
                                                                         const FfiAudioPacingConsumerWait* token) {
    if (!player || !consumer_wait_is_valid(token)) return 3;
    CallbackOperation operation(player);
    if (!operation.admitted()) return 3;
    Lock lock(player->state_lock);
    Lane& lane = player->dv.lane;
    const bool armed = lane.consumer_active && player->dv.consumer_armed.load();
    if (!armed || token->wait_id != lane.consumer_wait_id ||
        token->wait_id != player->dv.consumer_wait_generation.load() || token->source != lane.consumer_source ||
        token->seek_generation != lane.consumer_seek_generation ||
        static_cast<uint32_t>(token->audio_queue_serial) != lane.consumer_serial)
        return 2;
    revoke_consumer_wait_locked(player);
    cancel_lease_locked(lane);
    return 1;
}

// Takes the host's word on its consumer state, 0 or 1. Returns 0 when no System-A lane applies, 1
// when state 0 is confirmed on such a lane, 2 when the caller is outdated and 3 when refused.
int32_t ovra_core_internal_set_audio_pacing_consumer_state(OvraPlayer* player, int64_t seek_generation, int64_t source,
                                                           uint64_t lane_revision, int32_t state) {
    if (!player || seek_generation < 0 || source < 1 || lane_revision == 0 || state < 0 || state > 1) return 3;
    CallbackOperation operation(player);
    if (!operation.admitted()) return 3;
    Lock lock(player->state_lock);
    Lane& lane = player->dv.lane;
    // Unlike the begin call, this one wants the exact revision, so one progress report in between
    // is enough for a 2.
    if (seek_generation != current_seek_generation(player) || source != lane.bound_source ||
        lane_revision != lane.revision)
        return 2;
    if (lane.probe_present && lane.bound_source == current_source(player) && lane.plan_kind == kPlanSystemA) {
        // On a System-A lane the wait is driven by begin and release alone. State 1 is refused,
        // and state 0 is confirmed only if no wait is armed; it does not disarm one.
        if (state == 1) return 3;
        return lane.consumer_active && player->dv.consumer_armed.load() ? 3 : 1;
    }
    // Off the System-A lane a leftover wait is dropped whichever state was passed, so the audio
    // side is not held for a leg that no longer applies.
    if (lane.consumer_active || player->dv.consumer_armed.load()) {
        revoke_consumer_wait_locked(player);
        cancel_lease_locked(lane);
    }
    return 0;
}

}  // extern "C"
