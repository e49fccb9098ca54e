// Seek admission: validation, fresh identities, the published slot and the one-slot queue,
// supersession, the admission receipt, and the Ready-state execution on the admitting thread,
// with the play, stop and seek its own callbacks ask for run when it ends.
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/engine/callback_registry.h"
#include "core/engine/continuity/coordinator.h"
#include "core/engine/fatal_error.h"
#include "core/engine/presentation_lease.h"
#include "core/engine/seek_continuity.h"
#include "core/engine/seek_engine.h"
#include "core/engine/teardown.h"
#include "core/engine/video_output_catchup.h"
#include "core/engine/video_selection.h"
#include "core/media/log.h"

namespace ovra::engine {
namespace {

using Lock = std::unique_lock<RankedMutex>;

// Multiplied by 1e6 this is 9223372036854000000, just under the int64_t limit of
// 9223372036854775807, so a checked target or tolerance still fits when turned into microseconds.
constexpr double kMaxSeekSeconds = 9223372036854.0;

// Completed passes only for a replay. seek_internal asks once without locks to refuse early, and
// admit asks again under the admission and lifecycle locks; the second answer is the binding one.
bool admissible_state(uint32_t state, bool replay) {
    switch (state) {
        case OVRA_STATE_READY:
        case OVRA_STATE_PLAYING:
        case OVRA_STATE_PAUSED:
        case OVRA_STATE_BUFFERING:
            return true;
        case OVRA_STATE_COMPLETED:
            return replay;
        default:
            return false;
    }
}

// Serves targets and tolerances alike. It has to run before the casts to int64_t, since converting
// NaN, infinity or an oversized double to an integer is undefined.
bool valid_seconds(double value) { return std::isfinite(value) && value >= 0.0 && value <= kMaxSeekSeconds; }

// Leaves the disposition and all identities at zero until fill_receipt writes them, so a receipt
// that was stamped but not filled fails receipt_accepted.
void stamp_receipt(FfiSeekAdmissionReceiptV1* receipt) {
    *receipt = FfiSeekAdmissionReceiptV1{};
    receipt->size = sizeof(FfiSeekAdmissionReceiptV1);
    receipt->version = 1;
    receipt->revision = 1;
}

// Zero counts as "not assigned" for the three identities. The epoch is the generation plus one, so
// it is held to at least 1.
bool receipt_accepted(const FfiSeekAdmissionReceiptV1& r) {
    return (r.disposition == OVRA_SEEK_DISPOSITION_ACTIVE || r.disposition == OVRA_SEEK_DISPOSITION_QUEUED) &&
           r.seek_transaction_id != 0 && r.operation_id != 0 && r.seek_generation != 0 && r.seek_epoch >= 1;
}

// Seeks without a receipt pass null down to here, which makes this call a no-op for them.
void fill_receipt(FfiSeekAdmissionReceiptV1* receipt, const OvraSeekOperation& op, uint32_t disposition) {
    if (!receipt) return;
    receipt->disposition = disposition;
    receipt->seek_transaction_id = op.transaction_id;
    receipt->operation_id = op.operation_id;
    receipt->seek_generation = op.seek_generation;
    receipt->seek_epoch = op.seek_epoch;
    receipt->target_us = op.target_us;
    receipt->tolerance_us = op.tolerance_us;
}

// Bit 1 is video, 2 is audio, 4 is subtitles. With a video stream selected but its decoder not
// working, and audio open, the result is 3 when video_requires_decoder is false and 2 when it is
// true. admit stores the first form as the presentation mask and the second as the flush mask.
uint32_t presentation_lane_mask(OvraPlayer* p, bool video_requires_decoder) {
    uint32_t mask = 0;
    if (p->video_stream.load() >= 0 && (p->video_working.load() || !video_requires_decoder)) mask |= 1;
    if (p->demuxer.open.audio_stream.load() >= 0 && p->audio_open.load()) mask |= 2;
    if (p->demuxer.open.subtitle_stream.load() >= 0 && p->subtitle_open.load()) mask |= 4;
    return mask;
}

// Keyframe gate and decoder reopen follow the selected video stream and the medium's policy. A
// tolerant remote transport seek without a reopen keeps a working decoder's context, and so does
// a Blu-ray seek with an HEVC decoder.
void derive_recovery_flags(OvraPlayer* p, OvraSeekOperation* op, bool executor_held) {
    const AVStream* stream = selected_video_stream(p);
    // Without a selected video stream the recovery flags keep the defaults of the operation.
    if (!stream) return;
    const SyncPolicy policy = ovra_make_sync_policy(p);
    const bool gate = ovra_should_wait_video_keyframe_after_seek(p, stream) == 1;
    op->keyframe_gate = gate;
    // The tolerant transport case. A remote source with 500000 us of tolerance, seeking while the
    // workers run, gets fast_seek without a reopen and keeps the context if the decoder works. The
    // same seek in Ready state has executor_held set, so it reopens the decoder and keeps no
    // context. A local source reopens in both cases.
    if (op->tolerance_us > 0 && gate && policy.transport && !policy.bluray) {
        const bool remote = network_source(p);
        op->fast_seek = remote;
        op->decoder_reopen = executor_held || !remote;
        op->preserve_decoder_context = !op->decoder_reopen && p->video_working.load();
        return;
    }
    // Outside the tolerant transport case the reopen simply follows the gate. Here
    // preserve_decoder_context can be set together with decoder_reopen, unlike in the branch above
    // where one excludes the other.
    op->decoder_reopen = gate;
    op->preserve_decoder_context = gate && policy.bluray && stream->codecpar->codec_id == AV_CODEC_ID_HEVC;
}

void log_recovery_armed(OvraPlayer* p, const OvraSeekOperation& op, bool executor_held) {
    if (!op.keyframe_gate) return;
    const SyncPolicy policy = ovra_make_sync_policy(p);
    OVRA_LOG(kInfo, log::kTagPlayer, "seek recovery armed: transport_ts=%d bluray=%d grace_frames=%d", policy.transport,
             policy.bluray, 48);
    const double tolerance = static_cast<double>(op.tolerance_us) / 1e6;
    // The warmup shown is five times the tolerance, held between 0.75 and 5 seconds: 0.1 s gives
    // 0.75, 0.5 s gives 2.5 and 2 s gives 5.
    if (op.fast_seek)
        OVRA_LOG(kInfo, log::kTagPlayer,
                 "seek recovery: low-latency transport fast seek enabled tolerance=%.3fs warmup_preroll=%.3fs",
                 tolerance, tolerance > 0.0 ? std::clamp(tolerance * 5.0, 0.75, 5.0) : 0.0);
    if (op.fast_seek && executor_held)
        OVRA_LOG(kInfo, log::kTagPlayer,
                 "seek recovery: ready-state transport initial seek keeps decoder reopen and keyframe gate");
    if (op.preserve_decoder_context)
        OVRA_LOG(kInfo, log::kTagPlayer, "seek recovery: preserving existing HEVC decoder context for bluray seek");
}

void log_seek_requested(OvraPlayer* p, double target, double tolerance, const OvraSeekOperation& op) {
    // One snapshot feeds the whole line, so the generations and source flags printed belong to the
    // same reading. The method name is replaced by "inconsistent" when the snapshot says it cannot
    // be relied on.
    const RangePrecacheRuntimeSnapshot r = ovra_demuxer_range_precache_runtime_snapshot(&p->demuxer);
    const SourceAccessRuntimeSnapshot& a = r.source;
    OVRA_LOG(kInfo, log::kTagPlayer,
             "seek requested to %.2fs tolerance=%.3fs epoch=%lld seek_transaction_id=%llu "
             "range_precache_generation=%llu demux_seek_method=%s demux_seek_method_consistent=%d "
             "range_precache_gate=%s current_origin_file_source_contract_bound=%d "
             "current_origin_file_range_precache_usable=%d source_context=%d source_degraded=%d url_generation=%lld "
             "range_hint_generation=%lld seek_hints=%d",
             target, tolerance, static_cast<long long>(op.seek_epoch),
             static_cast<unsigned long long>(op.transaction_id),
             static_cast<unsigned long long>(r.range_precache_generation),
             r.seek_method_consistent ? ovra_demux_seek_method_name(r.demux_seek_method) : "inconsistent",
             r.seek_method_consistent, "CurrentOriginFileRangePrecacheEligibility", a.source_contract_bound,
             a.range_precache_usable, a.bound, a.degraded, static_cast<long long>(a.url_generation),
             static_cast<long long>(a.range_hint_generation), a.seek_hints);
}

// Which rung of the remote Blu-ray preroll a seek behind the keyframe gate takes.
void log_remote_bluray_preroll(OvraPlayer* p, const OvraSeekOperation& op) {
    const SyncPolicy policy = ovra_make_sync_policy(p);
    if (!op.keyframe_gate || !remote_bluray_transport(p, policy)) return;
    const double tolerance = static_cast<double>(op.tolerance_us) / 1e6;
    const double selected = ovra_compute_remote_bluray_seek_preroll_seconds_for_tolerance(p, &policy, tolerance);
    // The same computation with zero tolerance gives the figure to compare against, so the log
    // shows how far the tolerance moved the preroll.
    const double configured = ovra_compute_remote_bluray_seek_preroll_seconds_for_tolerance(p, &policy, 0.0);
    // The extra 0.001 keeps a value such as 3.0000001 on its own rung despite floating-point
    // error; 3.5 goes to standard_6s and anything above 6.001 to deep_12s.
    const char* rung = selected <= 3.001 ? "fast_3s" : selected <= 6.001 ? "standard_6s" : "deep_12s";
    OVRA_LOG(kInfo, log::kTagPlayer,
             "remote bluray seek preroll gradient: rung=%s selected=%.3fs configured=%.3fs tolerance=%.3fs "
             "video_model=%s profile=%s",
             rung, selected, configured, tolerance,
             ovra_playback_video_model_name(ovra_make_playback_capability_matrix(p).videoModel),
             ovra_playback_profile_name(policy.profile));
}

void publish_identity(OvraPlayer* p, const OvraSeekOperation& op) {
    // The demuxer's method note holds the same seqlock for a moment: wait for an even sequence.
    media::SeekIdentityCell& cell = p->seek_identity;
    uint64_t sequence = cell.sequence.load();
    // Moving the sequence from even to odd claims the cell for this writer. The weak exchange may
    // also fail without a competitor, and the loop then yields, reloads and tries again.
    while ((sequence & 1) || !cell.sequence.compare_exchange_weak(sequence, sequence + 1)) {
        std::this_thread::yield();
        sequence = cell.sequence.load();
    }
    cell.transaction_id.store(op.transaction_id);
    cell.seek_generation.store(op.seek_generation);
    // Raised while the sequence is odd, so a reader that checks the sequence gets the new range
    // generation together with the new transaction and seek generation.
    const uint64_t range_generation = cell.range_precache_generation.fetch_add(1) + 1;
    // Even again and two higher than before, for example 6, then 7 while writing, then 8. A reader
    // that began at 6 can tell that the fields changed under it.
    cell.sequence.store(sequence + 2);
    OVRA_LOG(kInfo, log::kTagPlayer,
             "seek range transaction published seek_transaction_id=%llu seek_generation=%llu "
             "range_precache_generation=%llu seek_epoch=%lld",
             static_cast<unsigned long long>(op.transaction_id), static_cast<unsigned long long>(op.seek_generation),
             static_cast<unsigned long long>(range_generation), static_cast<long long>(op.seek_epoch));
}

// Lifecycle lock held. The superseded operation, if any, comes back for its terminal.
PendingTerminal publish_locked_impl(OvraPlayer* p, OvraSeekOperation op) {
    PendingTerminal superseded;
    SeekRuntime& s = p->seek;
    // What a failed operation puts back: the facts before the first of a superseding run.
    op.committed = s.published.present ? s.published.op.committed : capture_continuity_facts(p);
    // Phase and error are written into the slot before it is copied, so the terminal handed back
    // carries the superseded state. The caller has to deliver it, since no callback may be assumed
    // to have run from here.
    if (s.published.present) {
        s.published.op.phase = OvraSeekPhase::kSuperseded;
        s.published.op.error = OVRA_ERR_STALE;
        superseded = {true, s.published.op, OVRA_SEEK_SUPERSEDED, OVRA_ERR_STALE};
    }
    retire_catchup_locked(p, 4);
    end_transport_audio_debt_for_seek_locked(p);
    // op is a by-value copy: the phase, the committed facts and the cancel ticket set here reach
    // the slot but not the caller's own operation. All of them must be set before the slot is
    // assigned below.
    op.phase = OvraSeekPhase::kPublished;
    // A video thread waiting for the timestamp class stops waiting for the old position.
    op.ts_cancel_ticket = ovra_video_ts_authority_request_cancel(&p->ts_authority);
    s.published = {true, op};
    publish_identity(p, op);
    // The note carries the transaction and generation that publish_identity has just stored, so it
    // has to come after that call.
    ovra_demuxer_note_seek_method_if_current(&p->demuxer, OVRA_SEEK_METHOD_PENDING, op.transaction_id,
                                             op.seek_generation);
    // Stays set until take_published_locked claims the operation or a teardown cancels it.
    p->seek_recovery.commit_pending.store(1);
    arm_continuity_for_publication_locked(p, op);
    p->seek_requested.store(1);
    return superseded;
}

// The continuity coordinator hears of every admission under the seek locks; the seek proceeds
// whatever it answers.
void tell_continuity_locked(OvraPlayer* p, const OvraSeekOperation& op, uint32_t disposition) {
    // An answer of 1 means the coordinator took the operation. Anything else is logged as an error
    // and has no effect on the admission.
    if (ovra_playback_continuity_admit_seek_locked(p, &op, disposition) == 1) return;
    const auto id = static_cast<unsigned long long>(op.operation_id);
    const auto generation = static_cast<unsigned long long>(op.seek_generation);
    if (disposition == OVRA_SEEK_DISPOSITION_QUEUED)
        OVRA_LOG(kError, log::kTagPlayer,
                 "seek continuity owner unavailable for queued operation (operation=%llu generation=%llu "
                 "disposition=%u)",
                 id, generation, disposition);
    else
        OVRA_LOG(kError, log::kTagPlayer,
                 "seek continuity owner unavailable for active operation (operation=%llu generation=%llu "
                 "disposition=%u)",
                 id, generation, disposition);
}

// Each condition is notified under its own mutex, so a worker that has tested its predicate but is
// not yet waiting cannot miss the wakeup. The locks are taken one after another and not nested,
// and admit calls this after dropping its own locks.
void wake_workers_impl(OvraPlayer* p) {
    {
        Lock lock(p->read_wake_lock);
        p->read_wake_cond.notify_all();
    }
    {
        Lock lock(p->worker_lock);
        p->worker_cond.notify_all();
    }
    {
        Lock lock(p->state_lock);
        p->state_cond.notify_all();
    }
    ovra_packet_queue_notify_external_interrupt(&p->video_queue);
    ovra_packet_queue_notify_external_interrupt(&p->audio_queue);
    ovra_packet_queue_notify_external_interrupt(&p->subtitle_queue);
}

// The microsecond fields are what the operation is built from; the two doubles are carried along
// for the log line.
struct Request {
    bool replay = false;
    // With kAnySeekOrder the order check is off. Otherwise it must equal the generation counter at
    // admission: a wish recorded at 7 is refused as stale once another seek has raised the counter
    // to 8.
    uint64_t admitted_before = kAnySeekOrder;
    int64_t target_us = 0;
    int64_t tolerance_us = 0;
    double target = 0.0;
    double tolerance = 0.0;
};

// A target within 2 ms of a known duration, or past it, is a seek to the end: a target past the
// end lands on the end.
void note_medium_end(OvraPlayer* p, OvraSeekOperation* op) {
    const double duration = p->duration_s.load();
    const int64_t source = p->source_id.load();
    op->source_id = source > 0 ? static_cast<uint64_t>(source) : 0;
    // An unknown, endless or implausible duration leaves duration_us and at_end at their defaults,
    // so such a medium gets no end handling from here.
    if (!std::isfinite(duration) || duration <= 0.0 || duration >= kMaxPtsSeconds) return;
    op->duration_us = std::llround(duration * 1e6);
    // For a 10 s medium a target of 9998000 us counts as the end and 9997999 does not. The target
    // itself is left as requested; only the flag records the end.
    op->at_end = op->target_us >= op->duration_us - kAtEndToleranceUs ? 1 : 0;
}

// Admission proper, with the executor decision taken. Terminals to deliver go to `pending`.
int32_t admit(OvraPlayer* p, const Request& rq, FfiSeekAdmissionReceiptV1* receipt, bool executor_held,
              PendingTerminal pending[2], OvraSeekOperation* published_out) {
    // The barrier is entered before both locks and left after both are released, on every return
    // path below. The lock order is admission first, then lifecycle.
    enter_admission_barrier(p);
    Lock admission(p->admission_lock);
    Lock lifecycle(p->lifecycle_lock);
    SeekRuntime& s = p->seek;
    // Read again because the caller looked at the state without these locks and it may have
    // changed since.
    const uint32_t state = p->state.load();
    // An open in flight on another thread rewrites the demuxer: nothing of the medium may be read
    // meanwhile (the open's own start-position seek comes after its medium is in place).
    const bool tearing_down =
        p->teardown.in_progress || p->teardown.destroy_requested ||
        (p->teardown.open.active_generation != 0 && p->teardown.open.owner != std::this_thread::get_id());
    // The executor decision is recomputed under the locks and must match the caller's. Without
    // that, a seek could be published in Ready state with neither a read thread nor this thread to
    // run it, or run here while a read thread is alive.
    const bool ready_executor = state == OVRA_STATE_READY && !p->worker_running[0].load();
    const bool error = reservation_refuses_seek(p->error_reservation.load());
    if (!admissible_state(state, rq.replay) || ovra_is_seek_supported(p) != 1 || error || tearing_down ||
        ready_executor != executor_held || p->abort_requested.load()) {
        lifecycle.unlock();
        admission.unlock();
        leave_admission_barrier(p);
        // A reserved error is told apart from the other refusals, so the caller sees a failed
        // player rather than a bad request.
        return error ? OVRA_ERR_FAILED : OVRA_ERR_INVALID;
    }
    // A seek admitted meanwhile owns the position: an older wish must not move it back.
    if (rq.admitted_before != kAnySeekOrder && s.generations != rq.admitted_before) {
        lifecycle.unlock();
        admission.unlock();
        leave_admission_barrier(p);
        return OVRA_ERR_STALE;
    }
    // A Completed state claimed for replay gives way to the seek that replays it.
    release_replayable_claim_locked(p);

    OvraSeekOperation op;
    op.target_us = rq.target_us;
    op.tolerance_us = rq.tolerance_us;
    op.replay = rq.replay;
    op.presentation_mask = presentation_lane_mask(p, false);
    op.flush_mask = presentation_lane_mask(p, true);
    derive_recovery_flags(p, &op, executor_held);
    // The counters move only after every refusal above, so a refused seek uses up no identity and
    // does not make an older wish look stale.
    op.request_token = ++s.request_tokens;
    op.transaction_id = ++s.transaction_ids;
    op.operation_id = ++s.operation_ids;
    op.seek_generation = ++s.generations;
    // A generation of 4 gives epoch 5.
    op.seek_epoch = static_cast<int64_t>(op.seek_generation) + 1;
    op.admitted_at_us = monotonic_us();
    // The budget counts from admission, so time spent in the queue is taken from it.
    op.deadline_us = op.admitted_at_us + kSeekOperationBudgetUs;
    note_medium_end(p, &op);

    // An operation that is merely published has not been taken by an executor and can still be
    // replaced in place. Once committed or applying it must finish, and the new seek has to wait
    // behind it.
    const bool executing = s.published.present && (s.published.op.phase == OvraSeekPhase::kCommitted ||
                                                   s.published.op.phase == OvraSeekPhase::kApplying);
    if (executing || s.queued.present) {
        // At most one seek waits. With A executing and B queued, a new C supersedes B and takes
        // its place, while A runs on.
        if (s.queued.present) {
            s.queued.op.phase = OvraSeekPhase::kSuperseded;
            s.queued.op.error = OVRA_ERR_STALE;
            pending[0] = {true, s.queued.op, OVRA_SEEK_SUPERSEDED, OVRA_ERR_STALE};
        }
        op.phase = OvraSeekPhase::kQueued;
        // This path leaves published_out untouched, which is how seek_internal knows there is
        // nothing to run on its own thread.
        if (executing) {
            s.queued = {true, op};
            fill_receipt(receipt, op, OVRA_SEEK_DISPOSITION_QUEUED);
            tell_continuity_locked(p, op, OVRA_SEEK_DISPOSITION_QUEUED);
            p->seek_requested.store(1);
            p->seek_recovery.commit_pending.store(1);
            lifecycle.unlock();
            admission.unlock();
            leave_admission_barrier(p);
            wake_workers_impl(p);
            return 0;
        }
        // A queued operation with nothing executing: the newest takes the published slot.
        s.queued.present = false;
    }
    // The copy taken from the slot afterwards, not op, goes to the caller, because only the slot
    // has the committed facts and the cancel ticket filled in.
    pending[1] = publish_locked_impl(p, op);
    *published_out = s.published.op;
    fill_receipt(receipt, op, OVRA_SEEK_DISPOSITION_ACTIVE);
    tell_continuity_locked(p, op, OVRA_SEEK_DISPOSITION_ACTIVE);
    p->lifecycle_cond.notify_all();
    lifecycle.unlock();
    admission.unlock();
    leave_admission_barrier(p);
    wake_workers_impl(p);
    log_recovery_armed(p, op, executor_held);
    log_remote_bluray_preroll(p, op);
    // A Ready-state seek says so once it ran, with the method that landed it.
    if (!executor_held) log_seek_requested(p, rq.target, rq.tolerance, op);
    return 0;
}

// With the executor held: runs the operation just published on this thread.
PendingTerminal run_ready_state(OvraPlayer* p, const OvraSeekOperation& published, bool* landed, double* position) {
    OvraSeekOperation op;
    {
        // admit has already dropped its locks, so the slot may have been emptied or replaced in
        // between. The identities are compared again, and a mismatch ends with an empty terminal
        // and no landing.
        Lock lifecycle(p->lifecycle_lock);
        if (!take_published_locked(p, published.operation_id, published.seek_generation, &op)) return {};
    }
    // Runs after the lifecycle lock is released, while the executor lock is still held by
    // seek_internal.
    PendingTerminal terminal = ovra_execute_seek_demux_commit(p, op, true, position);
    *landed = terminal.present && terminal.kind == OVRA_SEEK_LANDED;
    return terminal;
}

}  // namespace

// The caller must hold the lifecycle lock and deliver the returned terminal once it has let go of
// it.
PendingTerminal publish_seek_operation_locked(OvraPlayer* p, const OvraSeekOperation& op) {
    return publish_locked_impl(p, op);
}

void wake_seek_workers(OvraPlayer* p) { wake_workers_impl(p); }

// The claim that gives one executor an operation; the lifecycle lock must be held. An operation_id
// of 0 takes whatever is published, any other value must match together with the generation. A
// slot already committed or applying is refused, so an operation cannot be claimed twice.
bool take_published_locked(OvraPlayer* p, uint64_t operation_id, uint64_t generation, OvraSeekOperation* out) {
    SeekSlot& slot = p->seek.published;
    if (!slot.present || slot.op.phase != OvraSeekPhase::kPublished) return false;
    if (operation_id != 0 && (slot.op.operation_id != operation_id || slot.op.seek_generation != generation))
        return false;
    // From here admit sees the operation as executing and queues newer seeks instead of
    // superseding it. The phase is set before the copy, so the executor's copy is already
    // committed.
    slot.op.phase = OvraSeekPhase::kCommitted;
    p->seek_recovery.commit_pending.store(0);
    p->seek_in_flight.store(1);
    *out = slot.op;
    return true;
}

// The executor lock is taken on a condition, which the thread-safety analysis cannot follow.
int32_t seek_internal(OvraPlayer* p, bool replay, const int64_t* target_us, const int64_t* tolerance_us,
                      FfiSeekAdmissionReceiptV1* receipt, double target, double tolerance,
                      uint64_t admitted_before) NO_THREAD_SAFETY_ANALYSIS {
    if (receipt) stamp_receipt(receipt);
    const bool integers = target_us && tolerance_us;
    // The two microsecond pointers come as a pair and need a receipt to report into; one without
    // the other is refused.
    if ((target_us != nullptr) != (tolerance_us != nullptr) || (integers && !receipt)) return OVRA_ERR_INVALID;
    if (integers && (*target_us < 0 || *tolerance_us < 0)) return OVRA_ERR_INVALID;
    // The doubles are checked for integer requests too. A target of INT64_MAX microseconds is
    // about 9223372036854.78 s and is refused here.
    if (!valid_seconds(target) || !valid_seconds(tolerance)) return OVRA_ERR_INVALID;

    // A deferred seek has no identities yet, so it could not fill a receipt before returning. If
    // the deferral is declined, the call goes on as an ordinary seek.
    if (inside_output_callback()) {
        // A frame callback cannot wait for itself to end; a receipt-less seek runs after it.
        if (receipt) return OVRA_ERR_INVALID;
        if (defer_seek_from_output_callback(p, target, tolerance)) return 0;
    }
    if (!admissible_state(p->state.load(), replay)) return OVRA_ERR_INVALID;

    Request rq;
    rq.replay = replay;
    rq.admitted_before = admitted_before;
    rq.target = target;
    rq.tolerance = tolerance;
    // The target is cut towards zero so that it does not land after the requested time: 1.9999999
    // s becomes 1999999 us. The tolerance is rounded to the nearest instead. Integer requests are
    // used as they are.
    rq.target_us = integers ? *target_us : static_cast<int64_t>(std::trunc(target * 1e6));
    rq.tolerance_us = integers ? *tolerance_us : std::llround(tolerance * 1e6);

    // Ready with no read thread: the seek runs here, holding the executor against play and stop.
    std::unique_lock<RankedMutex> executor(p->ready_seek_executor_lock, std::defer_lock);
    if (p->state.load() == OVRA_STATE_READY && !p->worker_running[0].load()) {
        // Asked before locking, so that the thread already holding the executor does not wait for
        // itself. The request is accepted only while terminals are being delivered, and a second
        // one in the same window overwrites the first.
        if (p->seek.executor_owner.load() == std::this_thread::get_id()) {
            // Asked for from the executing seek's own callbacks: it runs when that seek ends.
            ReadyExecutorRequests& w = p->seek.ready_requests;
            if (!w.window_open || receipt) return OVRA_ERR_INVALID;
            w.seek = true;
            w.seek_target = target;
            w.seek_tolerance = tolerance;
            return 0;
        }
        executor.lock();
        // The wait for the lock may have been long, and its previous holder may have changed the
        // state or started the read thread. If so, the lock is given back and the seek goes to the
        // workers.
        const bool still_ready = p->state.load() == OVRA_STATE_READY && !p->worker_running[0].load();
        if (!still_ready)
            executor.unlock();
        else
            p->seek.executor_owner.store(std::this_thread::get_id());
    }
    const bool executor_held = executor.owns_lock();

    // Slot 0 holds a superseded queued seek, slot 1 a superseded published one and slot 2 the
    // result of this thread's own run.
    PendingTerminal pending[3];
    OvraSeekOperation published;
    int32_t rc = admit(p, rq, receipt, executor_held, pending, &published);
    bool landed = false;
    double position = 0.0;
    if (rc == 0 && executor_held && published.operation_id != 0) {
        pending[2] = run_ready_state(p, published, &landed, &position);
        if (pending[2].present && pending[2].kind != OVRA_SEEK_LANDED)
            OVRA_LOG(kWarning, log::kTagPlayer,
                     "seek requested to %.2fs tolerance=%.3fs epoch=%lld failed during ready-state commit err=%d",
                     target, tolerance, static_cast<long long>(published.seek_epoch), pending[2].error);
        else
            log_seek_requested(p, target, tolerance, published);
    }
    ReadyExecutorRequests asked;
    {
        // The executor's own callbacks: what they ask for is recorded and run below.
        ReadyExecutorRequests& w = p->seek.ready_requests;
        // The window opens after the seek has run and just before its callbacks, and closes when
        // the requests are cleared below. In between, play, stop and seek calls from this thread
        // are recorded instead of waiting for the executor.
        if (executor_held) w.window_open = true;
        // Superseded operations are reported before the one that replaced them, and the position
        // follows the landing terminal. No admission or lifecycle lock is held here, so callbacks
        // may call back into the player.
        for (const PendingTerminal& t : pending)
            if (t.present) deliver_seek_landing_terminal(p, t);
        if (landed) deliver_seek_position(p, position);
        if (executor_held) {
            // Requests are copied out and cleared, and the owner is reset, while the lock is still
            // held. Clearing the owner after the unlock could wipe out the identity the next
            // holder has just stored.
            asked = w;
            w = ReadyExecutorRequests{};
            p->seek.executor_owner.store(std::thread::id{});
            executor.unlock();
        }
    }
    // A requested stop wins over a seek or play recorded in the same window, and both are dropped.
    // Otherwise the seek is admitted before playback starts. All of these run after the executor
    // is released, since the nested seek may need to take it again.
    if (asked.teardown) {
        stop_internal(p);
    } else {
        if (asked.seek) seek_internal(p, false, nullptr, nullptr, nullptr, asked.seek_target, asked.seek_tolerance);
        if (asked.play && asked.play_replays_completed) ovra_play(p);
        if (asked.play && !asked.play_replays_completed) ovra_core_internal_play_without_completed_replay(p);
    }
    // Without a receipt the caller learns a ready-state failure here, not from a terminal.
    if (!receipt && pending[2].present && pending[2].kind != OVRA_SEEK_LANDED) return pending[2].error;
    return rc;
}

// Returns true when the request was recorded and the caller has nothing more to do. On any other
// thread, or with the window closed, it returns false and the caller goes on by itself. The last
// play recorded decides whether a completed medium is replayed.
bool defer_play_to_ready_seek(OvraPlayer* p, bool replay_completed) {
    if (p->seek.executor_owner.load() != std::this_thread::get_id()) return false;
    ReadyExecutorRequests& w = p->seek.ready_requests;
    if (!w.window_open) return false;
    w.play = true;
    w.play_replays_completed = replay_completed;
    return true;
}

// Same contract as for play. The recorded stop is carried out by seek_internal on the same thread
// after the callbacks have ended and the executor is free.
bool defer_stop_to_ready_seek(OvraPlayer* p) {
    if (p->seek.executor_owner.load() != std::this_thread::get_id()) return false;
    ReadyExecutorRequests& w = p->seek.ready_requests;
    if (!w.window_open) return false;
    w.teardown = true;
    return true;
}

// The value to remember for a later seek_internal call that must give way to any seek admitted in
// the meantime.
uint64_t admitted_seek_count(OvraPlayer* p) {
    Lock lifecycle(p->lifecycle_lock);
    return p->seek.generations;
}

void deliver_seek_position(OvraPlayer* p, double landed) {
    OvraCallbackDispatchFrame frame;
    // A refused dispatch is not ended, so the early return must stay ahead of the end call; the
    // same holds for the landing terminal.
    if (!begin_callback_dispatch(p, &frame, DispatchMode::kNormal)) return;
    const FfiCoreCallbacks& c = frame_callbacks(frame);
    if (c.on_position) c.on_position(p, landed, ovra_get_duration(p), c.user_data);
    ovra_end_callback_dispatch(&frame);
}

void deliver_seek_landing_terminal(OvraPlayer* p, const PendingTerminal& t) {
    // The receipt lives on this stack and is passed by pointer, so a callback that needs it later
    // has to copy it.
    FfiSeekLandingTerminalReceiptV1 r{};
    r.size = sizeof r;
    r.version = 1;
    r.revision = 1;
    r.seek_transaction_id = t.op.transaction_id;
    r.operation_id = t.op.operation_id;
    r.seek_generation = t.op.seek_generation;
    r.seek_epoch = t.op.seek_epoch;
    r.target_us = t.op.target_us;
    r.error_code = t.error;
    r.terminal_kind = t.kind;
    OVRA_LOG(kInfo, log::kTagPlayer, "seek landing terminal operation=%llu generation=%llu kind=%u err=%d",
             static_cast<unsigned long long>(r.operation_id), static_cast<unsigned long long>(r.seek_generation),
             r.terminal_kind, r.error_code);
    OvraCallbackDispatchFrame frame;
    if (!begin_callback_dispatch(p, &frame, DispatchMode::kSeekLanding)) return;
    FfiSeekLandingTerminalCallbackV1 registration;
    // The registration is kept in the frame as raw storage and is copied out bytewise; the
    // assertion stops the build if the two sizes drift apart.
    static_assert(sizeof registration == sizeof frame.seek_landing);
    std::memcpy(&registration, frame.seek_landing, sizeof registration);
    if (registration.callback) registration.callback(p, &r, registration.user_data);
    ovra_end_callback_dispatch(&frame);
}

// Fills out with the published operation first and the queued one after it, and returns how many
// were cancelled, from 0 to 2. The caller delivers these terminals, as none are sent under the
// lock.
int cancel_seeks_for_teardown(OvraPlayer* p, PendingTerminal out[2]) {
    Lock lock(p->lifecycle_lock);
    int count = 0;
    for (SeekSlot* slot : {&p->seek.published, &p->seek.queued}) {
        if (!slot->present) continue;
        slot->op.phase = OvraSeekPhase::kCancelled;
        slot->op.error = OVRA_ERR_FAILED;
        out[count++] = {true, slot->op, OVRA_SEEK_CANCELLED, OVRA_ERR_FAILED};
        slot->present = false;
    }
    p->seek_recovery.commit_pending.store(0);
    p->seek_requested.store(0);
    p->seek_in_flight.store(0);
    // The next medium starts with no seek recovery of this one pending, and with no preroll: the
    // epoch outlives the stop, so a preroll left armed would hold back the next medium's start
    // as lying before this one's target.
    reset_seek_preroll(p);
    restore_continuity_facts_locked(p, OvraSeekContinuityFacts{});
    reset_visible_av_governance_locked(p);
    end_transport_audio_debt_session_locked(p);
    p->seek.landing_video = SeekSlot{};
    // Released before the output lock is taken, so the two are not held together.
    lock.unlock();
    Lock output(p->seek_output_lock);
    // Drops a seek that a frame callback had asked for, which would otherwise carry over to the
    // next medium.
    p->seek.output_seek = DeferredSeek{};
    return count;
}

// The lock is held by the hold from its construction to its release, which the thread-safety analysis cannot follow.
ReadyExecutorHold::ReadyExecutorHold(OvraPlayer* p) NO_THREAD_SAFETY_ANALYSIS : player_(p) {
    // The thread running a ready-state seek may build a hold from inside it; the hold then owns
    // nothing, and its release leaves the lock with the outer owner.
    if (p->seek.executor_owner.load() == std::this_thread::get_id()) return;
    p->ready_seek_executor_lock.lock();
    p->seek.executor_owner.store(std::this_thread::get_id());
    held_ = true;
}

ReadyExecutorHold::~ReadyExecutorHold() { release(); }

// May be called early and again by the destructor; held_ makes the second call do nothing. The
// owner is cleared before the unlock, so it cannot erase the next holder's identity.
void ReadyExecutorHold::release() NO_THREAD_SAFETY_ANALYSIS {
    if (!held_) return;
    held_ = false;
    player_->seek.executor_owner.store(std::thread::id{});
    player_->ready_seek_executor_lock.unlock();
}

}  // namespace ovra::engine

using namespace ovra::engine;

extern "C" {

int32_t ovra_seek_with_tolerance(OvraPlayer* player, double target_seconds, double tolerance_seconds) {
    if (!player) return OVRA_ERR_INVALID;
    // Kept alive until the seek returns, so the admission it represents spans the whole call.
    CallbackOperation operation(player);
    if (!operation.admitted()) return OVRA_ERR_INVALID;
    return seek_internal(player, false, nullptr, nullptr, nullptr, target_seconds, tolerance_seconds);
}

int32_t ovra_seek(OvraPlayer* player, double target_seconds) {
    // Zero tolerance rules out the tolerant transport path in derive_recovery_flags, so no fast
    // seek is chosen.
    return ovra_seek_with_tolerance(player, target_seconds, 0.0);
}

int32_t ovra_admit_seek_v1(OvraPlayer* player, const FfiSeekAdmissionRequestV1* request,
                           FfiSeekAdmissionReceiptV1* receipt) {
    // The receipt is checked first and then cleared, so every later refusal leaves the caller with
    // an all-zero receipt.
    if (!receipt) return OVRA_ERR_INVALID;
    *receipt = FfiSeekAdmissionReceiptV1{};
    if (!player || !request || request->size != sizeof(FfiSeekAdmissionRequestV1)) return OVRA_ERR_INVALID;
    // The fields are validated and used from one copy, so a change to the caller's memory during
    // the call cannot slip past the checks.
    const FfiSeekAdmissionRequestV1 copy = *request;
    if (copy.version != 1 || copy.revision != 1 || copy.target_us < 0 || copy.tolerance_us < 0) return OVRA_ERR_INVALID;
    CallbackOperation operation(player);
    if (!operation.admitted()) return OVRA_ERR_INVALID;
    // The integers go through unchanged and define the operation; the doubles derived from them
    // serve the range check and the logs.
    const int32_t rc =
        seek_internal(player, false, &copy.target_us, &copy.tolerance_us, receipt,
                      static_cast<double>(copy.target_us) / 1e6, static_cast<double>(copy.tolerance_us) / 1e6);
    // seek_internal stamps size and version even when it refuses, so the receipt is cleared again.
    if (rc != 0) {
        *receipt = FfiSeekAdmissionReceiptV1{};
        return rc;
    }
    if (receipt_accepted(*receipt)) return 0;
    *receipt = FfiSeekAdmissionReceiptV1{};
    return OVRA_ERR_FAILED;
}

}  // extern "C"
