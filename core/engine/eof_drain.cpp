// The read thread's side of the end-of-stream drain: open it, queue one marker per required
// lane, wait for every decoder's report under a deadline that any progress extends, judge the
// tail evidence, then commit Completed or publish the drain's error.
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

#include "core/engine/callback_registry.h"
#include "core/engine/fatal_error.h"
#include "core/engine/media_workers.h"
#include "core/engine/player.h"
#include "core/media/log.h"

namespace ovra::engine {
namespace {

using Lock = std::unique_lock<RankedMutex>;

constexpr int64_t kWaitSliceUs = 100'000;

struct Lane {
    uint32_t bit;
    OvraPacketQueue* queue;
    uint32_t marker_serial = 0;  // the queue's serial when the drain's marker went in
};

struct Progress {
    int32_t counts[3] = {-1, -1, -1};
    double tails[2] = {NAN, NAN};
};

bool seek_interrupts(const OvraPlayer* p, uint64_t epoch) {
    return p->seek_requested.load() || static_cast<uint64_t>(p->seek_epoch.load()) != epoch;
}

enum class MarkerPut { kQueued, kRefused, kNoMemory };

MarkerPut put_marker(Lane& lane, uint64_t generation, uint64_t epoch) {
    AVPacket* marker = av_packet_alloc();
    if (!marker) return MarkerPut::kNoMemory;
    marker->pts = static_cast<int64_t>(generation);
    lane.marker_serial = lane.queue->serial.load();
    const int32_t put = ovra_packet_queue_put_control(lane.queue, marker, epoch);
    av_packet_free(&marker);
    return put == 0 ? MarkerPut::kQueued : MarkerPut::kRefused;
}

// Waits until no track switch runs; false when a seek or an abort came first.
bool track_switch_over(OvraPlayer* p) {
    Lock lock(p->read_wake_lock);
    p->read_wake_cond.wait(
        lock, [&] { return !p->track_switch_running.load() || p->abort_requested.load() || p->seek_requested.load(); });
    return !p->abort_requested.load() && !p->seek_requested.load();
}

// An audio or subtitle track switch flushes its lane's queue, the drain's marker with it, and
// reopens the lane: once the switch is over, the lane gets a marker again. (The video queue's
// serial also moves when a backlog trim migrates it, and the marker moves along.) Worker lock not
// held; true while a switch runs or when a marker went in, which both count as progress.
bool requeue_flushed_markers(OvraPlayer* p, Lane* lanes, int count, uint32_t undrained, uint64_t generation,
                             uint64_t epoch) {
    if (p->track_switch_running.load()) return true;
    if (seek_interrupts(p, epoch)) return false;
    bool requeued = false;
    for (int i = 0; i < count; ++i) {
        Lane& lane = lanes[i];
        if (lane.bit == OVRA_WORKER_VIDEO || !(undrained & lane.bit)) continue;
        if (lane.queue->serial.load() == lane.marker_serial) continue;
        requeued |= put_marker(lane, generation, epoch) == MarkerPut::kQueued;
    }
    return requeued;
}

}  // namespace

double expected_video_tail(OvraPlayer* p) {
    // A transport stream's video duration is the demuxer's estimate (from timestamps read near
    // the end, or from a bit rate) and may run past the last picture: only the delivered tail
    // counts there.
    if (ovra_make_sync_policy(p).transport) return NAN;
    const int32_t index = p->video_stream.load();
    double tail = p->video_stream_end_s.load();
    if (index < 0 || std::isnan(tail)) return NAN;
    const double offset = ovra_demuxer_pts_offset_for_stream(&p->demuxer, index);
    if (offset > 1.0 && tail >= offset * 0.5) tail = std::max(tail - offset, 0.0);
    return std::isfinite(tail) && tail >= 0 ? tail : NAN;
}

namespace {

// A delivered tail of this drain's epoch from the decoder still bound (`binding`, the current one).
bool tail_of_drain_locked(OvraPlayer* p, const DeliveredTail& t, const OvraVideoTsBinding& binding)
    REQUIRES(p->worker_lock) {
    return t.valid && t.epoch == p->drain.epoch && ovra_video_ts_binding_matches(&t.binding, &binding) == 1;
}

bool tail_evidence_lacking_locked(OvraPlayer* p, bool boundary, bool video_lane, double expected,
                                  const OvraVideoTsBinding& binding) REQUIRES(p->worker_lock) {
    if (!boundary) return true;
    if (!video_lane) return false;
    if (p->seek_recovery.empty_tail_epoch.load() == p->drain.epoch) return false;
    const DeliveredTail t = p->video_tail;
    const bool current = tail_of_drain_locked(p, t, binding);
    // With no expected tail to compare (Matroska streams carry no duration), a seek that landed on
    // or inside the last picture has nothing left to show: the frame it held back, with none
    // decoded after it, is the tail.
    const bool held = p->empty_tail_candidate.valid && p->empty_tail_candidate.epoch == p->drain.epoch;
    if (std::isnan(expected)) return !current && !held;
    if (!current) return true;
    return t.end < std::max(expected - 0.5, 0.0);
}

Progress sample_progress(OvraPlayer* p, const Lane* lanes, int count) {
    Progress now;
    for (int i = 0; i < count; ++i) now.counts[i] = packet_queue_count(lanes[i].queue);
    Lock lock(p->worker_lock);
    now.tails[0] = p->video_tail.valid ? p->video_tail.end : NAN;
    now.tails[1] = p->audio_tail.valid ? p->audio_tail.end : NAN;
    return now;
}

bool moved(const Progress& a, const Progress& b) {
    for (int i = 0; i < 3; ++i)
        if (a.counts[i] != b.counts[i]) return true;
    for (int i = 0; i < 2; ++i)
        if (!(a.tails[i] == b.tails[i]) && !(std::isnan(a.tails[i]) && std::isnan(b.tails[i]))) return true;
    return false;
}

// Worker lock released by the caller between slices, so that queue counts can be read.
void wait_for_reports(OvraPlayer* p, Lane* lanes, int lane_count, uint64_t epoch, uint64_t generation,
                      int64_t timeout_us) {
    Progress last = sample_progress(p, lanes, lane_count);
    Lock lock(p->worker_lock);
    EofDrain& d = p->drain;
    auto pending = [&] {
        return d.active && (d.required & ~(d.drained | d.failed)) && !d.failed && !d.timed_out &&
               !p->abort_requested.load() && !seek_interrupts(p, epoch);
    };
    while (pending()) {
        const uint32_t undrained = d.required & ~(d.drained | d.failed);
        lock.unlock();
        const Progress now = sample_progress(p, lanes, lane_count);
        const bool requeued = requeue_flushed_markers(p, lanes, lane_count, undrained, generation, epoch);
        lock.lock();
        if (!pending()) break;
        if (requeued || moved(now, last) || p->state.load() == OVRA_STATE_PAUSED)
            d.deadline_us = monotonic_us() + timeout_us;
        last = now;
        const int64_t remaining = d.deadline_us - monotonic_us();
        if (remaining <= 0 && p->drain_faults.timeout.token == generation) {
            hold_at_timeout_barrier_locked(p, lock, generation);
            continue;
        }
        if (remaining <= 0) {
            d.timed_out = d.required & ~d.drained;
            break;
        }
        p->worker_cond.wait_for(lock, std::chrono::microseconds(std::min(remaining, kWaitSliceUs)));
    }
    if (d.active && d.generation == generation && d.failed) hold_at_failure_barrier_locked(p, lock, generation);
}

// The medium has no working video path: completion waits until the host has played the audio
// out. The end is the media duration, or the end of the last delivered audio when the
// container overstates its duration (the drain proved that nothing follows it).
bool wait_for_audio_output(OvraPlayer* p, double duration) {
    double end = duration;
    {
        Lock lock(p->worker_lock);
        if (p->audio_tail.valid && p->audio_tail.end > 0 && p->audio_tail.end < end) end = p->audio_tail.end;
    }
    OVRA_LOG(kInfo, ovra::log::kTagPlayer, "audio-only EOF: waiting for playback drain (duration=%.2fs)", duration);
    double last = ovra_sync_get_audio_clock(&p->clock);
    int stalls = 0;
    while (!p->seek_requested.load() && !p->abort_requested.load()) {
        if (p->state.load() == OVRA_STATE_PAUSED) {
            stalls = 0;
            Lock lock(p->read_wake_lock);
            p->read_wake_cond.wait_for(lock, std::chrono::milliseconds(200));
            continue;
        }
        const double clock = ovra_sync_get_audio_clock(&p->clock);
        OvraCallbackDispatchFrame frame;
        if (begin_callback_dispatch(p, &frame, DispatchMode::kNormal)) {
            const FfiCoreCallbacks& c = frame_callbacks(frame);
            if (c.on_position) c.on_position(p, clock, duration, c.user_data);
            ovra_end_callback_dispatch(&frame);
        }
        if (clock >= end - 0.5) {
            OVRA_LOG(kInfo, ovra::log::kTagPlayer, "audio drain complete: clock=%.2f/%.2f", clock, duration);
            return true;
        }
        if (clock > last + 0.01) {
            stalls = 0;
            last = clock;
        } else if (++stalls >= 24) {
            OVRA_LOG(kWarning, ovra::log::kTagPlayer, "audio drain stalled at %.2f/%.2f", clock, duration);
            if (!p->abort_requested.load() && !p->seek_requested.load())
                ovra_fire_error(p, OVRA_ERR_FAILED, "Audio output did not reach natural completion");
            return false;
        }
        Lock lock(p->read_wake_lock);
        p->read_wake_cond.wait_for(lock, std::chrono::milliseconds(200),
                                   [&] { return p->seek_requested.load() || p->abort_requested.load(); });
    }
    return false;
}

void emit_tail_rejected(OvraPlayer* p, const SourceEofEvidence& evidence, bool boundary, bool video_lane,
                        double expected, double duration, bool tail_seek) {
    DeliveredTail tail;
    bool audio_output;
    bool binding_matches;
    uint64_t epoch, generation;
    const OvraVideoTsBinding binding = ovra_video_ts_authority_capture_binding(p);
    {
        Lock lock(p->worker_lock);
        tail = p->video_tail;
        binding_matches = tail_of_drain_locked(p, tail, binding);
        audio_output = p->audio_tail.valid;
        epoch = p->drain.epoch;
        generation = p->drain.seek_generation;
    }
    const double minimum = std::isnan(expected) ? NAN : std::max(expected - 0.5, 0.0);
    const double clock = ovra_sync_get_audio_clock(&p->clock);
    FfiDiagnosticField f[17]{};
    auto boolean = [&](int i, const char* key, bool v) {
        f[i].key = key;
        f[i].kind = OVRA_DIAG_BOOL;
        f[i].bool_value = v;
    };
    auto integer = [&](int i, const char* key, int64_t v) {
        f[i].key = key;
        f[i].kind = OVRA_DIAG_INT;
        f[i].int_value = v;
    };
    auto real = [&](int i, const char* key, double v) {
        f[i].key = key;
        f[i].kind = OVRA_DIAG_FLOAT;
        f[i].float_value = v;
    };
    const bool epoch_matches = tail.valid && tail.epoch == epoch;
    boolean(0, "source_terminal_verified", boundary);
    boolean(1, "video_required", video_lane);
    real(2, "video_tail_target", expected);
    real(3, "minimum_video_tail", minimum);
    boolean(4, "delivered_tail_valid", tail.valid);
    integer(5, "delivered_tail_seek_epoch", static_cast<int64_t>(tail.epoch));
    integer(6, "expected_seek_epoch", static_cast<int64_t>(epoch));
    integer(7, "delivered_tail_seek_generation",
            static_cast<int64_t>(tail.valid ? host_seek_generation(tail.epoch) : 0));
    integer(8, "expected_seek_generation", static_cast<int64_t>(generation));
    boolean(9, "delivered_tail_epoch_matches", epoch_matches);
    boolean(10, "delivered_tail_generation_matches", epoch_matches);
    boolean(11, "delivered_tail_binding_matches", binding_matches);
    real(12, "delivered_tail_end_pts", tail.valid ? tail.end : NAN);
    boolean(13, "delivered_tail_reaches_minimum", tail.valid && !(tail.end < minimum));
    boolean(14, "tail_seek_candidate", tail_seek);
    real(15, "media_duration", duration);
    real(16, "current_time", clock);
    ovra_emit_playback_diagnostic(p, "ovra_eof_tail_evidence_rejected", f, 17);
    OVRA_LOG(kWarning, ovra::log::kTagPlayer,
             "read_thread: premature EOF after decoder drain current_time=%.3f media_duration=%.3f "
             "video_tail_target=%.3f seek_epoch=%lld seek_generation=%llu source_eof_kind=%d "
             "source_terminal_verified=%d tail_seek_candidate=%d avio_pos=%lld avio_size=%lld title_pos=%llu "
             "title_size=%llu delivered_tail_valid=%d delivered_seek_epoch=%lld delivered_end_pts=%.3f "
             "prepared_state=%d continuity_state=%d source_http=%d custom_io=%d first_frame_output=%d "
             "first_audio_output=%d last_video_output_us=%lld",
             clock, duration, expected, static_cast<long long>(epoch), static_cast<unsigned long long>(generation),
             static_cast<int>(evidence.eof_class), boundary ? 1 : 0, tail_seek ? 1 : 0,
             static_cast<long long>(evidence.avio_pos), static_cast<long long>(evidence.avio_size),
             static_cast<unsigned long long>(evidence.bluray_position),
             static_cast<unsigned long long>(evidence.bluray_title_size), tail.valid ? 1 : 0,
             static_cast<long long>(tail.epoch), tail.valid ? tail.end : NAN,
             static_cast<int>(p->seek_recovery.prepared_state.load()),
             static_cast<int>(p->seek_recovery.continuity_state.load()), p->demuxer.open.source_is_http,
             p->demuxer.open.custom_io, p->first_video_frame.load(), audio_output ? 1 : 0,
             static_cast<long long>(p->last_video_output_us.load()));
}

void publish_drain_error(OvraPlayer* p, int32_t code, const char* message) {
    uint64_t token;
    {
        Lock lock(p->worker_lock);
        token = p->drain.error_token;
        p->drain.error_token = 0;
    }
    if (!token || p->abort_requested.load()) return;
    publish_reserved_error(p, code, message, token);
}

// What the drain of this end of stream works with, fixed when it opens.
struct DrainPlan {
    bool video_lane = false;
    bool audio_lane = false;
    bool subtitle_lane = false;
    bool boundary = false;      // the demuxer proved the end of the source
    bool tail_seek = false;     // the end is where the last seek landed
    bool preroll_kept = false;  // that seek's preroll stays armed until the drain ends
    uint64_t preroll_epoch = 0;
    double duration = 0.0;
    double expected_tail = NAN;
    Lane lanes[3] = {};
    int lane_count = 0;  // the required lanes: those with a decoder that must drain
    uint64_t generation = 0;
    uint64_t epoch = 0;
    int64_t timeout_us = kDrainTimeoutUs;  // the deadline span, renewed by any progress
    SourceEofEvidence evidence{};
};

// The answer of run_eof_drain: whether the read loop goes on.
constexpr bool kReadOn = true;
constexpr bool kLeaveReadLoop = false;

bool near_end(int64_t us, int64_t duration_us) { return std::llabs(us - duration_us) <= kAtEndToleranceUs; }

// Lifecycle lock held: the last seek finished by landing on the end of the medium, in the
// current epoch and source, and nothing newer waits.
bool tail_seek_candidate_locked(OvraPlayer* p, double duration, bool boundary) {
    if (!std::isfinite(duration) || duration <= 0.0 || !boundary) return false;
    const SeekRuntime& s = p->seek;
    if (s.published.present || s.queued.present || p->seek_requested.load()) return false;
    const OvraSeekOperation& op = s.last_finished.op;
    const int64_t duration_us = std::llround(duration * 1e6);
    return s.last_finished.present && op.phase == OvraSeekPhase::kApplied && op.applied_us != INT64_MIN &&
           op.seek_epoch == p->seek_epoch.load() && op.seek_generation == p->current_seek_generation.load() &&
           static_cast<int64_t>(op.source_id) == p->source_id.load() && near_end(op.target_us, duration_us) &&
           near_end(op.applied_us, duration_us);
}

void reset_preroll(SeekRecovery& r) {
    r.preroll_active.store(0);
    r.preroll_video_done.store(1);
    r.preroll_audio_done.store(1);
    r.preroll_epoch.store(0);
    r.preroll_target_us.store(0);
}

// A seek that landed on the end keeps its preroll armed through the drain, so the frames it holds
// back stay held; it goes once the drain has ended. Any other armed preroll stays as it is: the
// frames a seek past the last picture holds back lie before its target and are never shown.
void settle_preroll_for_drain(OvraPlayer* p, DrainPlan& plan) {
    SeekRecovery& r = p->seek_recovery;
    Lock lifecycle(p->lifecycle_lock);
    plan.tail_seek = tail_seek_candidate_locked(p, plan.duration, plan.boundary);
    const uint64_t epoch = static_cast<uint64_t>(p->seek_epoch.load());
    plan.preroll_kept = plan.tail_seek && r.preroll_active.load() && r.preroll_epoch.load() == epoch;
    plan.preroll_epoch = epoch;
}

// After the drain: the kept preroll goes, unless a seek armed a new one meanwhile.
void release_kept_preroll(OvraPlayer* p, const DrainPlan& plan) {
    if (!plan.preroll_kept) return;
    Lock lifecycle(p->lifecycle_lock);
    SeekRecovery& r = p->seek_recovery;
    if (r.preroll_epoch.load() == plan.preroll_epoch && p->current_seek_generation.load() + 1 == plan.preroll_epoch)
        reset_preroll(r);
}

DrainPlan plan_drain(OvraPlayer* p, const SourceEofEvidence& evidence) {
    DrainPlan plan;
    // A video stream whose decoder failed at open is not a lane of this medium: the open went on
    // with audio only, and that audio must be able to finish the medium.
    plan.video_lane = p->video_stream.load() >= 0 && video_route_active(p);
    plan.audio_lane = p->demuxer.open.audio_stream.load() >= 0;
    plan.subtitle_lane = p->config.subtitles_enabled && p->demuxer.open.subtitle_stream.load() >= 0;
    plan.evidence = evidence;
    plan.boundary = ovra_source_eof_proves_terminal_boundary(&evidence, plan.video_lane ? 1 : 0) == 1;
    plan.duration = p->demuxer.open.media_info.duration;
    plan.expected_tail = plan.video_lane ? expected_video_tail(p) : NAN;
    if (plan.video_lane) plan.lanes[plan.lane_count++] = {OVRA_WORKER_VIDEO, &p->video_queue};
    if (p->audio_open.load()) plan.lanes[plan.lane_count++] = {OVRA_WORKER_AUDIO, &p->audio_queue};
    if (p->subtitle_open.load()) plan.lanes[plan.lane_count++] = {OVRA_WORKER_SUBTITLE, &p->subtitle_queue};
    return plan;
}

// Worker lock held. An abort ends the drain as stopped, a seek as superseded; which is looked at
// first differs between the phases.
enum class FirstLook { kAbort, kSeek };
std::optional<bool> end_if_interrupted_locked(OvraPlayer* p, uint64_t epoch, FirstLook first) {
    const bool abort = p->abort_requested.load();
    const bool seek = seek_interrupts(p, epoch);
    if (abort && (first == FirstLook::kAbort || !seek)) {
        finish_drain_locked(p, kDrainStopped);
        return kLeaveReadLoop;
    }
    if (seek) {
        finish_drain_locked(p, kDrainSuperseded);
        return kReadOn;
    }
    return std::nullopt;
}

// Opens the drain record; an answer ends the drain at once.
std::optional<bool> open_drain(OvraPlayer* p, DrainPlan& plan) {
    {
        Lock lock(p->worker_lock);
        EofDrain& d = p->drain;
        d = EofDrain{true, d.generation + 1, static_cast<uint64_t>(p->seek_epoch.load()),
                     p->current_seek_generation.load()};
        d.lanes = (plan.video_lane ? uint32_t{OVRA_WORKER_VIDEO} : 0u) |
                  (plan.audio_lane ? uint32_t{OVRA_WORKER_AUDIO} : 0u) |
                  (plan.subtitle_lane ? uint32_t{OVRA_WORKER_SUBTITLE} : 0u);
        for (int i = 0; i < plan.lane_count; ++i) d.required |= plan.lanes[i].bit;
        plan.generation = d.generation;
        plan.epoch = d.epoch;
        plan.timeout_us = drain_timeout_us_locked(p, plan.generation, plan.epoch);
        d.deadline_us = monotonic_us() + plan.timeout_us;
        if (auto ended = end_if_interrupted_locked(p, plan.epoch, FirstLook::kAbort)) return ended;
        const uint32_t not_live = d.required & ~p->worker_start.entered;
        if (!not_live) return std::nullopt;
        d.failed = not_live;
        reserve_drain_token_locked(p);
        finish_drain_locked(p, kDrainLaneFailed);
    }
    publish_drain_error(p, OVRA_ERR_FAILED, "Required EOF decoder worker is not live");
    return kLeaveReadLoop;
}

// One marker per required lane; an answer ends the drain. A marker of an older epoch is the one
// a drain left behind when a seek ended it and kept the queued packets: it gives way. A track
// switch refuses puts on its lane's queue while it runs: the marker goes in once it is over.
std::optional<bool> queue_markers(OvraPlayer* p, DrainPlan& plan) {
    for (int i = 0; i < plan.lane_count; ++i) {
        Lane& lane = plan.lanes[i];
        packet_queue_drop_stale_control(lane.queue, plan.epoch);
        MarkerPut put = put_marker(lane, plan.generation, plan.epoch);
        while (put == MarkerPut::kRefused && track_switch_over(p)) {
            put = put_marker(lane, plan.generation, plan.epoch);
            if (!p->track_switch_running.load()) break;
        }
        if (put == MarkerPut::kQueued) continue;
        {
            Lock lock(p->worker_lock);
            if (auto ended = end_if_interrupted_locked(p, plan.epoch, FirstLook::kSeek)) return ended;
            reserve_drain_token_locked(p);
            finish_drain_locked(p, kDrainMarkerNotQueued);
        }
        if (put == MarkerPut::kNoMemory)
            publish_drain_error(p, OVRA_ERR_NO_MEMORY, "Failed to allocate required EOF drain marker");
        else
            publish_drain_error(p, OVRA_ERR_FAILED, "Required EOF drain marker enqueue was rejected");
        return kLeaveReadLoop;
    }
    return std::nullopt;
}

// After the reports: the result recorded for this drain (a stop or a seek may have recorded it
// first), and the lanes still not drained.
int32_t decide_result(OvraPlayer* p, const DrainPlan& plan, uint32_t* pending_mask) {
    const OvraVideoTsBinding binding = ovra_video_ts_authority_capture_binding(p);
    Lock lock(p->worker_lock);
    EofDrain& d = p->drain;
    if (d.active) {
        int32_t decided;
        if (p->abort_requested.load())
            decided = kDrainStopped;
        else if (d.failed)
            decided = kDrainLaneFailed;
        else if (d.timed_out)
            decided = kDrainDeadline;
        else if (seek_interrupts(p, plan.epoch))
            decided = kDrainSuperseded;
        else
            decided = tail_evidence_lacking_locked(p, plan.boundary, plan.video_lane, plan.expected_tail, binding)
                          ? kDrainPremature
                          : kDrainCompleted;
        if ((decided == kDrainLaneFailed || decided == kDrainDeadline || decided == kDrainPremature) &&
            !p->abort_requested.load())
            reserve_drain_token_locked(p);
        finish_drain_locked(p, decided);
        record_output_tail_locked(p, decided);
    }
    *pending_mask = d.required & ~d.drained;
    return d.result_generation == plan.generation ? d.result : kDrainStopped;
}

// Every result but completion ends the drain here, with its error where it has one.
std::optional<bool> end_unless_completed(OvraPlayer* p, const DrainPlan& plan, int32_t result, uint32_t pending) {
    switch (result) {
        case kDrainCompleted:
            return std::nullopt;
        case kDrainSuperseded:
            return kReadOn;
        case kDrainPremature:
            emit_tail_rejected(p, plan.evidence, plan.boundary, plan.video_lane, plan.expected_tail, plan.duration,
                               plan.tail_seek);
            publish_drain_error(p, OVRA_ERR_EOF, "Premature EOF before current-generation media tail");
            return kLeaveReadLoop;
        case kDrainLaneFailed:
            publish_drain_error(p, OVRA_ERR_DRAIN, "Required decoder failed during EOF drain");
            return kLeaveReadLoop;
        case kDrainDeadline:
            OVRA_LOG(kError, ovra::log::kTagPlayer, "EOF drain deadline expired: generation=%llu pending_mask=0x%x",
                     static_cast<unsigned long long>(plan.generation), pending);
            publish_drain_error(p, OVRA_ERR_DRAIN, "Required decoder timed out during EOF drain");
            return kLeaveReadLoop;
        default:
            return kLeaveReadLoop;
    }
}

// The drain completed: an audio-only medium first waits for its output, then Completed is
// committed and the read thread idles until a seek or an abort.
bool complete_medium(OvraPlayer* p, const DrainPlan& plan) {
    if (!plan.video_lane && plan.audio_lane && plan.duration > 0 && !wait_for_audio_output(p, plan.duration))
        return p->seek_requested.load() && !p->abort_requested.load();
    if (p->abort_requested.load()) return kLeaveReadLoop;
    if (p->seek_requested.load()) return kReadOn;
    if (plan.video_lane) run_clock_to_video_tail(p);
    if (ovra_commit_eof_completion_state(p, plan.epoch, p->current_seek_generation.load()) == 1) {
        Lock lock(p->read_wake_lock);
        p->read_wake_cond.wait(lock, [&] { return p->abort_requested.load() || p->seek_requested.load(); });
    }
    return !p->abort_requested.load();
}

}  // namespace

bool run_eof_drain(OvraPlayer* p, const SourceEofEvidence& evidence) {
    // A track switch that began while the last read ran changes the lanes to drain.
    if (!track_switch_over(p)) return !p->abort_requested.load();
    DrainPlan plan = plan_drain(p, evidence);
    settle_preroll_for_drain(p, plan);
    OVRA_LOG(kInfo, ovra::log::kTagPlayer, "read_thread: EOF reached");
    if (auto ended = open_drain(p, plan)) {
        release_kept_preroll(p, plan);
        return *ended;
    }
    if (auto ended = queue_markers(p, plan)) {
        release_kept_preroll(p, plan);
        return *ended;
    }
    wait_for_reports(p, plan.lanes, plan.lane_count, plan.epoch, plan.generation, plan.timeout_us);
    uint32_t pending = 0;
    const int32_t result = decide_result(p, plan, &pending);
    release_kept_preroll(p, plan);
    if (auto ended = end_unless_completed(p, plan, result, pending)) return *ended;
    return complete_medium(p, plan);
}

}  // namespace ovra::engine
