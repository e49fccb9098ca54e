// Seek execution: the demuxer commit plan, the physical seek under the operation's deadline,
// and the two outcomes. Apply moves the player's timeline to the landing (queues, decoder
// flushes, clock, preroll); fail restores the position playback had and keeps it playing.
#include <algorithm>
#include <cmath>
#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/engine/fatal_error.h"
#include "core/engine/seek_continuity.h"
#include "core/engine/seek_engine.h"
#include "core/engine/seek_subtitle_readback.h"
#include "core/engine/state_dispatch.h"
#include "core/engine/video_selection.h"
#include "core/engine/video_transition.h"
#include "core/media/diagnostic_fields.h"
#include "core/media/log.h"

namespace ovra::engine {
namespace {

using Lock = std::unique_lock<RankedMutex>;

constexpr int64_t kPhysicalSeekBudgetUs = 12'000'000;
constexpr double kPrerollMargin = 0.05;
constexpr double kPrerollMinimumLanding = 0.01;
constexpr int32_t kKeyframeGraceFrames = 48;
constexpr double kRemoteBlurayPrerollCap = 3.0;
constexpr double kRemoteBlurayDeepPrerollCap = 6.0;

struct SeekPlan {
    double target = 0.0;
    double demux_start = 0.0;
    double demux_seek = 0.0;
    double offset = 0.0;  // the demuxer's own time at content time 0
    double tolerance = 0.0;
    double warmup = 0.0;
    double acceptance = 0.0;
    bool fast = false;
};

double fast_seek_warmup(double tolerance) { return tolerance > 0.0 ? std::clamp(tolerance * 5.0, 0.75, 5.0) : 0.0; }

double effective_preroll(OvraPlayer* p, bool fast, double tolerance) {
    const AVStream* stream = selected_video_stream(p);
    // The compressed Dolby Vision lane starts from a keyframe as a decoder does.
    if (!stream || !video_route_active(p) || ovra_should_wait_video_keyframe_after_seek(p, stream) != 1) return 0.0;
    const SyncPolicy policy = ovra_make_sync_policy(p);
    if (fast && policy.transport && !policy.bluray) return fast_seek_warmup(tolerance);
    if (remote_bluray_transport(p, policy))
        return ovra_compute_remote_bluray_seek_preroll_seconds_for_tolerance(p, &policy, tolerance);
    return std::max(policy.seek_preroll, 0.0);
}

SeekPlan ovra_make_seek_demux_commit_plan(OvraPlayer* p, const OvraSeekOperation& op) {
    SeekPlan plan;
    const OvraDemuxerContext& d = p->demuxer;
    double target = std::max(0.0, static_cast<double>(op.target_us) / 1e6);
    const double duration = p->duration_s.load();
    const SyncPolicy policy = ovra_make_sync_policy(p);
    // A transport target given in stream time (past the end by more than the start offset).
    const double global_offset = ovra_demuxer_primary_pts_offset_sec(&d);
    if (policy.transport && global_offset > 1.0 && duration > 0.0 && target > duration + 1.0) {
        const int32_t stream = p->video_stream.load() >= 0 ? p->video_stream.load() : d.open.audio_stream.load();
        const double offset = ovra_demuxer_pts_offset_for_stream(&d, stream);
        if (offset > 1.0 && target >= offset * 0.5) target = std::max(0.0, target - offset);
    }
    const bool short_remote_ts = network_source(p) && policy.transport && !policy.bluray &&
                                 d.open.custom_io == media::kNoCustomIo && duration < 120.0 && target > duration + 1.0;
    if (duration > 0.0 && !short_remote_ts) target = std::min(target, duration > 0.001 ? duration - 0.001 : duration);
    plan.target = std::max(0.0, target);
    plan.fast = op.fast_seek != 0;
    plan.tolerance = static_cast<double>(op.tolerance_us) / 1e6;
    const double preroll = effective_preroll(p, plan.fast, plan.tolerance);
    // A preroll that does not fit before the target reads from the start: sought at the target
    // itself, a transport stream's search may land on the keyframe after it, and nothing of the
    // seek would be shown.
    if (preroll <= 0.0)
        plan.demux_start = plan.target;
    else
        plan.demux_start = plan.target > preroll + kPrerollMargin ? plan.target - preroll : 0.0;
    const bool disc_reader = d.open.custom_io == media::kSacdReader || d.open.custom_io == media::kBlurayReader;
    plan.offset = disc_reader ? 0.0 : ovra_demuxer_primary_pts_offset_sec(&d);
    // From the start the demuxer is sought to its own time 0, at or before every stream's first
    // timestamp: sought to the first timestamp itself, a transport search lands after the first
    // keyframe.
    plan.demux_seek = plan.demux_start > 0.0 ? plan.demux_start + plan.offset : std::min(plan.offset, 0.0);
    const bool fast_window = plan.fast && plan.tolerance > 0.0;
    plan.warmup = fast_window ? std::max(0.0, plan.target - plan.demux_start) : plan.tolerance;
    plan.acceptance = fast_window ? 0.0 : plan.tolerance;
    return plan;
}

// The landing the demuxer proved is the packet it keeps for the next read: when that is a packet
// of the selected video with a time, the seek's video landing is verified at that time.
void capture_verified_video_seek_landing(OvraPlayer* p, OvraSeekOperation* op) {
    op->landing_verified = 0;
    op->landed_video_pts_us = INT64_MIN;
    const media::DemuxerOpenState& s = p->demuxer.open;
    const AVStream* stream = selected_video_stream(p);
    const AVPacket* packet = s.retained_packet_valid ? s.retained_packet : nullptr;
    if (!stream || !packet || packet->stream_index != stream->index || packet->pts == AV_NOPTS_VALUE) return;
    double seconds = static_cast<double>(packet->pts) * av_q2d(stream->time_base);
    const double offset = ovra_demuxer_pts_offset_for_stream(&p->demuxer, stream->index);
    if (offset > 1.0 && seconds >= offset * 0.5) seconds = std::max(0.0, seconds - offset);
    if (!std::isfinite(seconds) || seconds < 0.0 || !(seconds < kMaxPtsSeconds)) return;
    op->landing_verified = 1;
    op->landed_video_pts_us = std::llround(seconds * 1e6);
}

bool remote_source(OvraPlayer* p) { return network_source(p) && p->demuxer.open.custom_io == media::kNoCustomIo; }

// A remote source's blocking IO is bounded by what is left of the operation's budget (and the
// physical cap); false when no time is left to arm it.
// The policy tells the demuxer how much of it a candidate may take and what it keeps back for a
// rollback (1 ready-state seek, 2 runtime seek).
// Arms it for min(what is left, cap_us) and answers that budget; 0 when no time is left.
int64_t arm_remote_deadline(OvraPlayer* p, const OvraSeekOperation& op, int64_t cap_us, bool ready,
                            const char* reason) {
    const int64_t budget = std::min(op.deadline_us - monotonic_us(), cap_us);
    if (budget < 1) return 0;
    ovra_demuxer_begin_blocking_io_deadline(&p->demuxer, budget, ready ? 1 : 2, reason);
    return budget;
}

struct PhysicalSeek {
    int32_t error = 0;
    bool before_mutation = false;  // failed before any IO: the position is where it was
    bool deadline_expired = false;
    int64_t budget_us = 0;  // the remote physical budget armed (0: none)
};

PhysicalSeek physical_seek(OvraPlayer* p, const OvraSeekOperation& op, const SeekPlan& plan, bool ready) {
    if (physical_seek_fault_fires(p, op)) return {OVRA_ERR_FAILED, true};
    const char* label = ready ? "ready_state_seek" : "read_thread_seek";
    const bool remote = remote_source(p);
    PhysicalSeek out;
    if (remote) {
        out.budget_us = arm_remote_deadline(p, op, kPhysicalSeekBudgetUs, ready, label);
        if (out.budget_us == 0) return {OVRA_ERR_FAILED, true, true};
    }
    OvraDemuxerContext* d = &p->demuxer;
    if (remote) ovra_demuxer_reset_remote_matroska_seek_attempt_state(d);
    out.error =
        plan.fast && plan.tolerance > 0.0
            ? ovra_demuxer_seek_with_tolerance_expected_identity(d, op.transaction_id, op.seek_generation,
                                                                 plan.demux_seek, plan.warmup, plan.acceptance)
            : ovra_demuxer_seek_with_expected_identity(d, op.transaction_id, op.seek_generation, plan.demux_seek);
    if (remote) {
        out.deadline_expired = ovra_demuxer_end_blocking_io_deadline(d, label) != 0;
        out.deadline_expired = out.deadline_expired || monotonic_us() > op.deadline_us;
        if (out.deadline_expired && out.error == 0) out.error = OVRA_ERR_FAILED;
    }
    return out;
}

int lane_slot(uint32_t lane) { return lane == 1 ? 0 : lane == 2 ? 1 : 2; }

// Lifecycle lock held. Moves the timeline to `landed` under `epoch`: queued packets go (or are
// retagged), the decoders of the flushed lanes flush before their next packet, the clock
// restarts at the landing and frames before it are held back by the preroll.
void reset_timeline_locked(OvraPlayer* p, const OvraSeekOperation& op, uint64_t epoch, double landed, bool retag) {
    OvraPacketQueue* queues[3] = {&p->video_queue, &p->audio_queue, &p->subtitle_queue};
    for (uint32_t lane : {1u, 2u, 4u}) {
        OvraPacketQueue* q = queues[lane_slot(lane)];
        if (retag && (op.presentation_mask & lane))
            ovra_packet_queue_retag_epoch(q, epoch);
        else
            ovra_packet_queue_flush(q);
        p->seek_recovery.flush_epoch[lane_slot(lane)].store((op.flush_mask & lane) ? epoch : 0);
    }
    const bool reopen = op.decoder_reopen && !op.preserve_decoder_context;
    if (op.flush_mask & 1) publish_seek_video_transition_locked(p, epoch, reopen);
    {
        Lock worker(p->worker_lock);
        p->video_tail = DeliveredTail{};
        p->audio_tail = DeliveredTail{};
        p->empty_tail_candidate = EmptyTailCandidate{};
        p->terminal_video_frames = 0;
        forget_output_tail_locked(p);
    }
    const SyncPolicy policy = ovra_make_sync_policy(p);
    if (op.keyframe_gate && reopen) p->lanes.video.arm_seek_recovery_wait();
    // Every applied seek lets its first frames through late or not, so a slow decoder still shows
    // the new position at once; Blu-ray transport timelines keep strict timing.
    p->lanes.video.gate().set_drop_bypass_budget(policy.bluray && policy.transport ? 0 : kKeyframeGraceFrames);
    ovra_sync_reset(&p->clock);
    ovra_sync_update_audio_clock(&p->clock, landed);

    SeekRecovery& r = p->seek_recovery;
    const bool armed = landed > kPrerollMinimumLanding && p->video_stream.load() >= 0 && video_route_active(p);
    r.preroll_active.store(0);
    r.preroll_target_us.store(std::llround(landed * 1e6));
    r.preroll_epoch.store(epoch);
    r.preroll_preview_emitted.store(0);
    r.preroll_video_done.store(armed ? 0 : 1);
    r.preroll_audio_done.store(armed && (op.presentation_mask & 2) && ovra_seek_preroll_needs_audio(p) ? 0 : 1);
    r.preroll_active.store(armed ? 1 : 0);
    // A seek to the end confirms its empty tail from the frames the preroll holds back.
    r.empty_tail_epoch.store(0);
    r.applied_at_us.store(monotonic_us());
    p->lanes.audio.forget_emitted();
}

void note_realign_pending_locked(OvraPlayer* p, const OvraSeekOperation& op, double landed) {
    if (op.presentation_mask & 2) {
        note_audio_clock_realign_pending_locked(p, op.seek_generation, landed);
        return;
    }
    SeekRecovery& r = p->seek_recovery;
    r.realign_target_us.store(INT64_MIN);
    r.realign_observed_us.store(INT64_MIN);
    r.realign_generation.store(0);
    r.realign_state.store(0);
}

// Lifecycle lock held, new epoch stored: the output timing starts over and the timestamp
// authority begins the seek's generation on the packets the video queue still holds; the video
// lane is handed the generation's binding.
void commit_timestamp_generation_locked(OvraPlayer* p, const OvraSeekOperation& op) {
    reset_output_timing_for_seek(p);
    const bool flushed = (op.flush_mask & 1) != 0;
    const bool reopen = op.decoder_reopen && !op.preserve_decoder_context;
    OvraVideoTsBinding binding{};
    {
        Lock queue(p->video_queue.lock);
        binding =
            ovra_video_ts_authority_commit_seek_generation_locked(p, flushed ? 1 : 0, reopen ? 1 : 0, op.deadline_us);
    }
    // A reopen without a flush is refused: the authority stays where it was.
    if (reopen && !flushed) return;
    hand_seek_binding_to_video_lane_locked(p, flushed, binding);
}

bool is_published_locked(const OvraPlayer* p, const OvraSeekOperation& op) {
    const SeekSlot& s = p->seek.published;
    return s.present && s.op.operation_id == op.operation_id && s.op.seek_generation == op.seek_generation;
}

bool is_current(OvraPlayer* p, const OvraSeekOperation& op) {
    Lock lock(p->lifecycle_lock);
    return is_published_locked(p, op);
}

// Lifecycle lock held, published slot just emptied: the queued operation is published next,
// else the seek flags come down.
void finish_locked(OvraPlayer* p, OvraSeekOperation finished) {
    SeekRuntime& s = p->seek;
    s.last_finished = {true, finished};
    s.published.present = false;
    p->seek_in_flight.store(0);
    if (s.queued.present) {
        const OvraSeekOperation next = s.queued.op;
        s.queued.present = false;
        publish_seek_operation_locked(p, next);
    } else {
        p->seek_recovery.commit_pending.store(0);
        p->seek_requested.store(0);
    }
    p->lifecycle_cond.notify_all();
}

PendingTerminal apply(OvraPlayer* p, const OvraSeekOperation& given, bool retag, double landed) {
    OvraSeekOperation op;
    {
        Lock lock(p->lifecycle_lock);
        if (!is_published_locked(p, given)) return {};
        op = p->seek.published.op;
        op.phase = OvraSeekPhase::kApplying;
        op.landing_verified = given.landing_verified;
        op.landed_video_pts_us = given.landed_video_pts_us;
        if (retag) {
            // The queued packets are kept: the decoders run on through them, unflushed.
            op.flush_mask = 0;
            op.keyframe_gate = 0;
            op.decoder_reopen = 0;
        }
        if (p->buffering.exchange(0)) OVRA_LOG(kDebug, log::kTagPlayer, "buffering: cleared by committed seek");
        const uint64_t epoch = static_cast<uint64_t>(op.seek_epoch);
        reset_timeline_locked(p, op, epoch, landed, retag);
        note_realign_pending_locked(p, op, landed);
        // The landing may lie short of a target past the end: its frames are the ones to accept.
        if (op.presentation_mask & 1) note_prepared_target_pending(p, op.seek_generation, landed);
        // Without a preroll there is nothing for a fast seek's widened acceptance to hold back.
        const bool preroll = p->seek_recovery.preroll_active.load() != 0;
        p->seek_recovery.fast_seek.store(preroll ? op.fast_seek : 0);
        p->seek_recovery.tolerance_us.store(preroll ? op.tolerance_us : 0);
        p->seek_epoch.store(op.seek_epoch);
        p->current_seek_generation.store(op.seek_generation);
        commit_timestamp_generation_locked(p, op);
        op.applied_us = std::llround(landed * 1e6);
        op.phase = OvraSeekPhase::kApplied;
        p->seek.landing_video = (op.presentation_mask & 1) ? SeekSlot{true, op} : SeekSlot{};
        finish_locked(p, op);
    }
    wake_seek_workers(p);
    if (op.replay) {
        StateGuard guard;
        guard.allowed_from_mask = 1u << OVRA_STATE_COMPLETED;
        guard.expected_error_token = 0;
        set_state_internal(p, OVRA_STATE_PLAYING, false, &guard);
    }
    OVRA_LOG(kInfo, log::kTagPlayer, "seek applied target=%.3fs landed=%.3fs epoch=%lld preroll=%d",
             static_cast<double>(op.target_us) / 1e6, landed, static_cast<long long>(op.seek_epoch),
             p->seek_recovery.preroll_active.load());
    return {true, op, OVRA_SEEK_LANDED, 0};
}

PendingTerminal fail(OvraPlayer* p, const OvraSeekOperation& given, int32_t error) {
    OvraSeekOperation op;
    {
        Lock lock(p->lifecycle_lock);
        if (!is_published_locked(p, given)) return {};
        op = p->seek.published.op;
        op.phase = OvraSeekPhase::kFailed;
        op.error = error;
        ovra_video_ts_authority_clear_cancel(&p->ts_authority, op.ts_cancel_ticket);
        restore_continuity_facts_locked(p, op.committed);
        finish_locked(p, op);
    }
    wake_seek_workers(p);
    return {true, op, OVRA_SEEK_FAILED, error};
}

struct Rollback {
    bool attempted = false;  // the demuxer's restore ran
    int32_t error = 0;
    bool restored = false;  // the timeline is back where playback was
};

bool superseded_or_aborted(const OvraPlayer* p) { return newer_seek_pending(p) || p->abort_requested.load(); }

// After a failed physical seek: back to where playback was, on the same epoch, so that the
// medium plays on. Remote IO gets what is left of the operation's budget; a remote Matroska
// cursor goes back only on the source the seek started on (matroska_entry). A newer seek, whose
// admission interrupts this one's IO, or an abort leaves nothing to put back (-11): the newer
// seek moves the demuxer next.
Rollback restore_after_failure(OvraPlayer* p, const OvraSeekOperation& op, double rollback, double rollback_demux,
                               bool ready, const SourceAccessRuntimeSnapshot* matroska_entry) {
    const char* reason = ready ? "ready_state_seek_failure" : "read_thread_seek_failure";
    const bool remote = remote_source(p);
    Rollback out;
    if (superseded_or_aborted(p)) {
        out.error = OVRA_ERR_STALE;
        return out;
    }
    if (remote && !arm_remote_deadline(p, op, kSeekOperationBudgetUs, ready, reason)) {
        out.error = OVRA_ERR_FAILED;
        return out;
    }
    if (matroska_entry) {
        out.error = restore_remote_matroska_position_if_source_current(p, *matroska_entry, reason, op.transaction_id,
                                                                       op.seek_generation, op.deadline_us,
                                                                       &out.attempted, rollback_demux);
    } else {
        out.attempted = true;
        out.error = ovra_demuxer_restore_position_after_seek_failure(&p->demuxer, reason, op.transaction_id,
                                                                     op.seek_generation, rollback_demux);
    }
    if (remote && ovra_demuxer_end_blocking_io_deadline(&p->demuxer, reason) && out.error == 0)
        out.error = OVRA_ERR_FAILED;
    if (out.error != 0 && superseded_or_aborted(p)) out.error = OVRA_ERR_STALE;
    if (out.error != 0) return out;
    Lock lock(p->lifecycle_lock);
    if (!is_published_locked(p, op) || superseded_or_aborted(p)) {
        out.error = OVRA_ERR_STALE;
        return out;
    }
    OvraSeekOperation restore = op;
    restore.flush_mask = restore.presentation_mask;
    reset_timeline_locked(p, restore, static_cast<uint64_t>(p->seek_epoch.load()), rollback, false);
    out.restored = true;
    return out;
}

bool remote_matroska(OvraPlayer* p) {
    return remote_source(p) && ovra_resolve_playback_profile(&p->demuxer) == OVRA_PROFILE_MATROSKA_FILE;
}

// What a remote Matroska seek did, from the ladder's attempt accounting, once its physical part
// (and any rollback) is over.
void report_remote_matroska_execution(OvraPlayer* p, const OvraSeekOperation& op, const SeekPlan& plan, bool ready,
                                      const PhysicalSeek& seek, const Rollback& rollback, int64_t started_us) {
    const int64_t now = monotonic_us();
    const double elapsed_ms = static_cast<double>(now - started_us) / 1000.0;
    const double budget_ms = static_cast<double>(seek.budget_us) / 1000.0;
    const double remaining_ms = static_cast<double>(std::max<int64_t>(op.deadline_us - now, 0)) / 1000.0;
    const media::RemoteMatroskaAttempt& a = p->demuxer.open.matroska_attempt;
    const bool timeline_restored = seek.error == 0 || seek.before_mutation || rollback.restored;
    const RangePrecacheRuntimeSnapshot method = ovra_demuxer_range_precache_runtime_snapshot(&p->demuxer);
    const char* method_name =
        method.seek_method_consistent ? ovra_demux_seek_method_name(method.demux_seek_method) : "inconsistent";
    const char* executor = ready ? "ready" : "runtime";
    OVRA_LOG(kInfo, log::kTagPlayer,
             "ovra_remote_matroska_seek_execution_result executor=%s target=%.2fs demux_start=%.2fs demux_seek=%.2fs "
             "err=%d elapsed_ms=%.2f physical_budget_ms=%.2f deadline_expired=%d operation_deadline_remaining_ms=%.2f "
             "failed_before_mutation=%d cursor_may_have_mutated=%d rollback_attempted=%d rollback_primitive_count=%d "
             "rollback_err=%d physical_timeline_restored=%d candidate_timeout_count=%d "
             "candidate_budget_exhausted_count=%d last_candidate_outcome=%d cues_preflight_count=%d "
             "exact_cursor_restore_count=%d demux_seek_method=%s",
             executor, plan.target, plan.demux_start, plan.demux_seek, seek.error, elapsed_ms, budget_ms,
             seek.deadline_expired ? 1 : 0, remaining_ms, seek.before_mutation ? 1 : 0, a.cursor_may_have_mutated,
             rollback.attempted ? 1 : 0, a.rollback_primitive_count, rollback.error, timeline_restored ? 1 : 0,
             a.candidate_timeout_count, a.candidate_budget_exhausted_count, a.last_candidate_outcome,
             a.cues_preflight_count, a.exact_cursor_restore_count, method_name);
    media::DiagnosticFields f;
    f.text("executor", executor);
    f.real("target", plan.target);
    f.real("demux_start", plan.demux_start);
    f.real("demux_seek", plan.demux_seek);
    f.integer("err", seek.error);
    f.real("elapsed_ms", elapsed_ms);
    f.real("physical_budget_ms", budget_ms);
    f.boolean("deadline_expired", seek.deadline_expired);
    f.real("operation_deadline_remaining_ms", remaining_ms);
    f.boolean("failed_before_physical_mutation", seek.before_mutation);
    f.boolean("cursor_may_have_mutated", a.cursor_may_have_mutated != 0);
    f.boolean("rollback_attempted", rollback.attempted);
    f.integer("rollback_primitive_count", a.rollback_primitive_count);
    f.integer("rollback_err", rollback.error);
    f.boolean("physical_timeline_restored", timeline_restored);
    f.integer("candidate_timeout_count", a.candidate_timeout_count);
    f.integer("candidate_budget_exhausted_count", a.candidate_budget_exhausted_count);
    f.integer("last_candidate_outcome", a.last_candidate_outcome);
    f.integer("cues_preflight_count", a.cues_preflight_count);
    f.integer("exact_cursor_restore_count", a.exact_cursor_restore_count);
    f.text("demux_seek_method", method_name);
    f.integer("demux_seek_method_transaction_id", static_cast<int64_t>(method.seek_method_transaction_id));
    f.integer("demux_seek_method_seek_generation", static_cast<int64_t>(method.seek_method_seek_generation));
    f.boolean("demux_seek_method_consistent", method.seek_method_consistent != 0);
    f.integer("demux_seek_method_snapshot_sequence", static_cast<int64_t>(method.seek_method_sequence));
    f.emit(&p->demuxer, ready ? "ovra_ready_state_remote_matroska_seek_validation_ladder_result"
                              : "ovra_runtime_remote_matroska_seek_validation_ladder_result");
}

void log_preroll(OvraPlayer* p, const SeekPlan& plan, bool ready) {
    const char* executor = ready ? "ready-state " : "";
    if (p->seek_recovery.preroll_active.load()) {
        OVRA_LOG(kInfo, log::kTagPlayer, "%sseek preroll armed: target=%.2fs, demux_start=%.2fs, preroll=%.2fs",
                 executor, plan.target, plan.demux_start, plan.target - plan.demux_start);
    } else if (plan.target > kPrerollMinimumLanding && p->demuxer.open.audio_stream.load() >= 0) {
        OVRA_LOG(kInfo, log::kTagPlayer, "%sseek preroll skipped for audio-only content: target=%.2fs", executor,
                 plan.target);
    }
}

void log_ready_commit_complete(OvraPlayer* p, const OvraSeekOperation& op, const SeekPlan& plan) {
    const RangePrecacheRuntimeSnapshot range = ovra_demuxer_range_precache_runtime_snapshot(&p->demuxer);
    const char* method =
        range.seek_method_consistent ? ovra_demux_seek_method_name(range.demux_seek_method) : "inconsistent";
    OVRA_LOG(kInfo, log::kTagPlayer,
             "ready-state seek commit complete target=%.2fs demux_start=%.2fs epoch=%lld seek_transaction_id=%llu "
             "range_precache_generation=%llu demux_seek_method=%s demux_seek_method_consistent=%d",
             plan.target, plan.demux_start, static_cast<long long>(op.seek_epoch),
             static_cast<unsigned long long>(op.transaction_id),
             static_cast<unsigned long long>(range.range_precache_generation), method, range.seek_method_consistent);
}

// What a failed Ready-state seek left of the committed timeline.
void log_ready_failure(OvraPlayer* p, const SeekPlan& plan, const PhysicalSeek& seek, const Rollback& rollback,
                       bool remote_matroska, double rollback_content, double rollback_demux) {
    if (seek.before_mutation) {
        OVRA_LOG(kWarning, log::kTagPlayer,
                 "ready-state seek failed before physical mutation; preserving committed timeline generation=%llu",
                 static_cast<unsigned long long>(p->current_seek_generation.load()));
    } else if (remote_matroska) {
        OVRA_LOG(kWarning, log::kTagPlayer,
                 "ready-state remote Matroska seek failed target=%.2fs demux_start=%.2fs rollback_attempted=%d "
                 "rollback_err=%d physical_timeline_restored=%d",
                 plan.target, plan.demux_start, rollback.attempted ? 1 : 0, rollback.error, rollback.restored ? 1 : 0);
    } else if (rollback.restored) {
        OVRA_LOG(kWarning, log::kTagPlayer,
                 "ready-state seek failure restored committed timeline target=%.2fs demux_start=%.2fs "
                 "rollback_content=%.2fs rollback_demux=%.2fs err=%d",
                 plan.target, plan.demux_start, rollback_content, rollback_demux, seek.error);
    } else {
        OVRA_LOG(kWarning, log::kTagPlayer,
                 "ready-state seek failure restore-to-start failed target=%.2fs demux_start=%.2fs err=%d "
                 "restore_err=%d",
                 plan.target, plan.demux_start, seek.error, rollback.error);
    }
}

// The audio thread decodes ahead too: the target's audio must still be queued.
bool audio_queued_from(OvraPlayer* p, double target) {
    const AVFormatContext* format = p->demuxer.open.format;
    const int32_t index = p->demuxer.open.audio_stream.load();
    if (!format || index < 0 || index >= static_cast<int32_t>(format->nb_streams)) return false;
    const QueuedPtsSpan span = packet_queue_pts_span(&p->audio_queue);
    if (span.first == AV_NOPTS_VALUE) return false;
    const double first = static_cast<double>(span.first) * av_q2d(format->streams[index]->time_base);
    return target + ovra_demuxer_pts_offset_for_stream(&p->demuxer, index) >= first;
}

// A read cut short (by the interrupt of this seek's own admission, or a connection that failed)
// leaves FFmpeg's reader at end of file with the error kept: it answers that error to every later
// read without asking the server again, until a demuxer seek revives it.
bool reader_failed(const OvraPlayer* p) {
    const AVFormatContext* format = p->demuxer.open.format;
    return format && format->pb && format->pb->eof_reached && format->pb->error < 0;
}

// A forward target inside the video packets already queued from a remote file: the seek lands
// on them without touching the demuxer, and the preroll holds back what lies before the target.
// False when it does not apply (the demuxer commit follows); otherwise `out` is its terminal.
bool try_in_buffer_seek(OvraPlayer* p, const OvraSeekOperation& op, PendingTerminal* out) {
    if (!remote_source(p) || reader_failed(p)) return false;
    if (op.keyframe_gate || op.decoder_reopen) {
        OVRA_LOG(kInfo, log::kTagPlayer,
                 "seek uses full demux recovery: transport timestamp path cannot reuse buffered packets");
        return false;
    }
    const AVStream* stream = selected_video_stream(p);
    if (!stream || !p->video_working.load()) return false;
    const QueuedPtsSpan span = packet_queue_pts_span(&p->video_queue);
    if (span.last == AV_NOPTS_VALUE) return false;
    const double first = static_cast<double>(span.first) * av_q2d(stream->time_base);
    const double buffered = static_cast<double>(span.last) * av_q2d(stream->time_base);
    const double offset = ovra_demuxer_pts_offset_for_stream(&p->demuxer, p->video_stream.load());
    const double target = ovra_make_seek_demux_commit_plan(p, op).target;
    // The video thread decodes ahead of the clock: the packets between the clock and the oldest
    // queued one are gone, so a target among them cannot be shown from the queue (nor heard,
    // below, for audio).
    if (!(target > ovra_sync_get_audio_clock(&p->clock)) || target + offset < first || target + offset > buffered)
        return false;
    if ((op.presentation_mask & 2) && !audio_queued_from(p, target)) return false;
    ovra_demuxer_note_seek_method_if_current(&p->demuxer, OVRA_SEEK_METHOD_IN_BUFFER_FORWARD, op.transaction_id,
                                             op.seek_generation);
    *out = apply(p, op, true, target);
    if (!out->present) return true;  // superseded or cancelled meanwhile: nothing left to do
    if (p->seek_recovery.preroll_active.load())
        OVRA_LOG(kInfo, log::kTagPlayer, "in-buffer seek to %.2fs (buffered up to %.2fs)", target, buffered - offset);
    else
        OVRA_LOG(kInfo, log::kTagPlayer, "in-buffer seek without preroll gate: target=%.2fs buffered_up_to=%.2fs",
                 target, buffered - offset);
    return true;
}

}  // namespace

PendingTerminal ovra_execute_seek_demux_commit(OvraPlayer* p, const OvraSeekOperation& op, bool ready,
                                               double* landed_out) {
    const SeekPlan plan = ovra_make_seek_demux_commit_plan(p, op);
    const double rollback_position = ovra_sync_get_audio_clock(&p->clock);
    if (ready)
        OVRA_LOG(kInfo, log::kTagPlayer, "ready-state seek commit begin target=%.2fs demux_start=%.2fs epoch=%lld",
                 plan.target, plan.demux_start, static_cast<long long>(op.seek_epoch));
    const int64_t started = monotonic_us();
    const bool report = remote_matroska(p);
    const SourceAccessRuntimeSnapshot entry = ovra_demuxer_source_access_runtime_snapshot(&p->demuxer);
    const PhysicalSeek seek = physical_seek(p, op, plan, ready);
    const int32_t rc = seek.error;
    if (!is_current(p, op)) {
        if (report) report_remote_matroska_execution(p, op, plan, ready, seek, Rollback{}, started);
        if (ready) OVRA_LOG(kDebug, log::kTagPlayer, "ready-state seek commit superseded by a newer request");
        return {};
    }
    if (rc == 0) {
        if (report) report_remote_matroska_execution(p, op, plan, ready, seek, Rollback{}, started);
        if (landed_out) *landed_out = plan.target;
        OvraSeekOperation landing = op;
        if (ready) capture_verified_video_seek_landing(p, &landing);
        PendingTerminal terminal = apply(p, landing, false, plan.target);
        if (terminal.present) log_preroll(p, plan, ready);
        if (terminal.present && ready) log_ready_commit_complete(p, op, plan);
        if (terminal.present)
            requeue_subtitles_covering_target(p, plan.target, static_cast<uint64_t>(terminal.op.seek_epoch));
        return terminal;
    }
    OVRA_LOG(kWarning, log::kTagPlayer, "%s seek failed target=%.2fs demux_start=%.2fs err=%d",
             ready ? "ready-state" : "read-thread", plan.target, plan.demux_start, rc);
    // The demuxer goes back in its own time, the clock in content time.
    const double rollback_demux = rollback_position + plan.offset;
    Rollback rollback;
    if (!seek.before_mutation && rc != OVRA_ERR_STALE)
        rollback = restore_after_failure(p, op, rollback_position, rollback_demux, ready, report ? &entry : nullptr);
    const bool restored = seek.before_mutation || rollback.restored;
    if (report) report_remote_matroska_execution(p, op, plan, ready, seek, rollback, started);
    if (ready) {
        log_ready_failure(p, plan, seek, rollback, report, rollback_position, rollback_demux);
    } else if (rollback.restored) {
        OVRA_LOG(kWarning, log::kTagPlayer,
                 "seek failure restored committed timeline target=%.2fs rollback_content=%.2fs err=%d", plan.target,
                 rollback_position, rc);
    }
    // Superseded: the newer seek commits the timeline, so the player plays on.
    const int32_t error = rollback.error == OVRA_ERR_STALE ? OVRA_ERR_STALE : rc;
    PendingTerminal terminal = fail(p, op, error);
    if (terminal.present && !restored && error != OVRA_ERR_STALE)
        ovra_fire_error(p, rc, "Seek failed and committed timeline could not be restored");
    return terminal;
}

void reset_seek_preroll(OvraPlayer* p) {
    SeekRecovery& r = p->seek_recovery;
    r.preroll_active.store(0);
    r.preroll_video_done.store(1);
    r.preroll_audio_done.store(1);
    r.preroll_epoch.store(0);
    r.preroll_target_us.store(0);
    r.empty_tail_epoch.store(0);
}

bool remote_bluray_transport(const OvraPlayer* p, const SyncPolicy& policy) {
    return network_source(p) && policy.bluray && policy.transport;
}

void run_published_seek(OvraPlayer* p) {
    OvraSeekOperation op;
    {
        Lock lock(p->lifecycle_lock);
        if (!take_published_locked(p, 0, 0, &op)) {
            // Nothing published to take: the flag is left from a finished operation.
            if (!p->seek.published.present) {
                if (p->seek.queued.present) {
                    const OvraSeekOperation next = p->seek.queued.op;
                    p->seek.queued.present = false;
                    publish_seek_operation_locked(p, next);
                } else {
                    p->seek_requested.store(0);
                }
            }
            return;
        }
    }
    PendingTerminal terminal;
    double landed = 0.0;
    if (try_in_buffer_seek(p, op, &terminal))
        landed = static_cast<double>(terminal.op.applied_us) / 1e6;
    else
        terminal = ovra_execute_seek_demux_commit(p, op, false, &landed);
    if (!terminal.present) return;
    deliver_seek_landing_terminal(p, terminal);
    if (terminal.kind == OVRA_SEEK_LANDED) deliver_seek_position(p, landed);
}

}  // namespace ovra::engine

using namespace ovra::engine;

extern "C" {

int32_t ovra_apply_seek_operation(OvraPlayer* player, const OvraSeekOperation* operation, int32_t retag,
                                  double landed_seconds) {
    if (!player || !operation || !std::isfinite(landed_seconds)) return 0;
    const PendingTerminal terminal = apply(player, *operation, retag != 0, std::max(landed_seconds, 0.0));
    if (!terminal.present) return 0;
    deliver_seek_landing_terminal(player, terminal);
    return 1;
}

int32_t ovra_should_wait_video_keyframe_after_seek(OvraPlayer* player, const AVStream* stream) {
    if (!player || !stream || !stream->codecpar || stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) return 0;
    const AVCodecID codec = stream->codecpar->codec_id;
    const SyncPolicy policy = ovra_make_sync_policy(player);
    if (policy.bluray) return codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_VC1 || codec == AV_CODEC_ID_HEVC;
    if (policy.transport) return codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC;
    return 0;
}

int32_t ovra_should_use_transport_seek_recovery(OvraPlayer* player, const AVStream* stream) {
    return ovra_should_wait_video_keyframe_after_seek(player, stream);
}

double ovra_compute_effective_seek_preroll_seconds(OvraPlayer* player) {
    if (!player) return 0.0;
    const SeekRecovery& r = player->seek_recovery;
    return effective_preroll(player, r.fast_seek.load() != 0, static_cast<double>(r.tolerance_us.load()) / 1e6);
}

double ovra_compute_remote_bluray_seek_preroll_seconds_for_tolerance(OvraPlayer* player, const SyncPolicy* policy,
                                                                     double tolerance_seconds) {
    if (!player || !policy) return 0.0;
    // Offset 40 holds the policy's seek preroll, offset 32 the default it falls back to.
    const double base = policy->d40 > 0.0 ? policy->d40 : std::max(policy->d32, 0.0);
    if (!remote_bluray_transport(player, *policy) || !(tolerance_seconds > 0.0)) return base;
    // A tolerant remote seek trades the deep preroll for a fast landing; HEVC and a clip
    // fallback timeline need longer to settle.
    const bool deep = policy->profile == OVRA_PROFILE_BLURAY_CLIP_FALLBACK_TS ||
                      ovra_make_playback_capability_matrix(player).videoModel == OVRA_VIDEO_MODEL_HEVC;
    return std::min(base, deep ? kRemoteBlurayDeepPrerollCap : kRemoteBlurayPrerollCap);
}

}  // extern "C"
