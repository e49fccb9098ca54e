// Video packet backlog trim: when remote video falls behind the audio master, the queued video
// packets that can no longer be shown in time are dropped, the queue is kept from a keyframe at or
// before the first packet inside a window around the master time, and the video thread migrates
// onto the kept packets through a non-seek video flush command (flush or reopen onto a new queue
// serial, or, with no data left, a flush followed by the keyframe wait). No seek takes place.
//
// The end-of-stream marker is never dropped: a trim that empties the queue keeps it (on the new
// serial), and when nothing but the marker is left the epoch's drain takes the video tail as
// empty, so that the medium still completes.
//
// Locks, in this order and held across the whole trim: the lifecycle lock (no seek starts
// meanwhile), the video decoder lock, the video queue's lock (Blu-ray: also the audio and subtitle
// queues'). The migration commit takes the video queue's lock itself, so it runs after the queue
// locks are released, still under the decoder and lifecycle locks.
#include <algorithm>
#include <cmath>
#include <mutex>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

#include "core/engine/player.h"
#include "core/engine/video_transition.h"
#include "core/media/log.h"

namespace ovra::engine {
namespace {

using Lock = std::unique_lock<RankedMutex>;

constexpr double kMinimumLateTolerance = 0.05;

struct TrimRequest {
    double master = 0.0;
    double tolerance = 0.0;
    double ahead = 0.0;
    bool bluray = false;
    int64_t shift_us = 0;  // Blu-ray: the video anchor shift
};

struct TrimOutcome {
    int32_t dropped = 0;
    int32_t remaining = 0;
    double first_kept = NAN;
    double last_dropped = NAN;
    bool keep_key = false;
    bool reopen = false;
    bool flush = false;
    bool steady_wait = false;
    uint32_t serial_before = 0;
    uint32_t serial_after = 0;
    uint64_t migration_generation = 0;
    bool none_usable = false;  // no queued packet had a usable time
    bool end_kept = false;     // only the end-of-stream marker is left
};

bool valid_window(double master, double tolerance, double ahead) {
    return std::isfinite(master) && master >= 0.0 && std::isfinite(tolerance) && tolerance > 0.0 &&
           std::isfinite(ahead) && ahead >= 0.0;
}

bool bluray_reader(const OvraPlayer* p) { return p->demuxer.open.custom_io == media::kBlurayReader; }

// The output time a queued video packet will get, in seconds: pts (else DTS) in the stream's time
// base, less the demuxer's start offset for the stream when it is above 1 s and the time at least
// half of it; on a Blu-ray reader shift + time. false without a usable time.
bool ovra_resolve_video_packet_effective_output_pts(OvraPlayer* p, const AVPacket* packet, int64_t shift_us,
                                                    double* seconds) {
    const AVFormatContext* format = p->demuxer.open.format;
    const int32_t index = p->video_stream.load();
    if (!format || index < 0 || static_cast<unsigned>(index) >= format->nb_streams) return false;
    const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (ts == AV_NOPTS_VALUE) return false;
    double time = static_cast<double>(ts) * av_q2d(format->streams[index]->time_base);
    const double offset = ovra_demuxer_pts_offset_for_stream(&p->demuxer, index);
    if (offset > 1.0 && time >= offset * 0.5) time = std::max(time - offset, 0.0);
    if (bluray_reader(p)) time = std::max(static_cast<double>(shift_us) / 1e6 + time, 0.0);
    if (!std::isfinite(time)) return false;
    *seconds = time;
    return true;
}

bool keyframe(const OvraPacketNode* node) { return (node->packet->flags & AV_PKT_FLAG_KEY) != 0; }

// Lifecycle lock held: a seek or a video command would race the trim. Output callbacks in flight
// do not count: they hold no player lock, and a host whose output is stalled (paused, or a full
// audio queue) keeps one open for as long as it stalls.
bool busy_locked(OvraPlayer* p) {
    const SeekRuntime& s = p->seek;
    const SeekRecovery& r = p->seek_recovery;
    const VideoTransition& t = s.video_transition;
    {
        Lock output(p->seek_output_lock);
        if (p->seek_admission_barriers > 0 || s.output_seek.pending) return true;
    }
    return s.published.present || s.queued.present || p->seek_in_flight.load() || t.slot_state != 0 ||
           r.video_flush_pending.load() || r.flush_epoch[0].load() != 0 || t.reopen_required || t.deferred_reopen;
}

// Unlinks every media packet before `keep` (all of them when keep is null), keeping control
// packets in place. Queue lock held.
void drop_before_locked(OvraPlayer* p, OvraPacketQueue* q, OvraPacketNode* keep, const TrimRequest& rq,
                        TrimOutcome* out) {
    OvraPacketNode* kept_head = nullptr;
    OvraPacketNode* kept_tail = nullptr;
    OvraPacketNode* node = q->head;
    while (node && node != keep) {
        OvraPacketNode* next = node->next;
        node->next = nullptr;
        if (node->control) {
            (kept_tail ? kept_tail->next : kept_head) = node;
            kept_tail = node;
        } else {
            double time = NAN;
            if (ovra_resolve_video_packet_effective_output_pts(p, node->packet, rq.shift_us, &time))
                out->last_dropped = time;
            --q->count;
            q->byte_total -= node->packet->size;
            ++out->dropped;
            av_packet_free(&node->packet);
            delete node;
        }
        node = next;
    }
    out->end_kept = kept_head && !keep;
    if (kept_tail) {
        kept_tail->next = keep;
        q->head = kept_head;
        if (!keep) q->tail = kept_tail;
    } else {
        q->head = keep;
        if (!keep) q->tail = nullptr;
    }
}

// Queue locks held. The first packet to keep (nullptr: drop every media packet); false when there
// is nothing to trim.
bool choose_first_kept_locked(OvraPlayer* p, OvraPacketQueue* q, const TrimRequest& rq, OvraPacketNode** keep,
                              TrimOutcome* out) {
    const double earliest = rq.master - std::max(rq.tolerance, kMinimumLateTolerance);
    const double latest = rq.master + std::max(rq.ahead, 0.0);
    OvraPacketNode* last_key = nullptr;
    int usable = 0;
    double first_usable = NAN;
    double last_usable = NAN;
    for (OvraPacketNode* node = q->head; node; node = node->next) {
        if (node->control) continue;
        double time = NAN;
        if (ovra_resolve_video_packet_effective_output_pts(p, node->packet, rq.shift_us, &time)) {
            if (usable++ == 0) first_usable = time;
            last_usable = time;
            if (time >= earliest && time <= latest) {
                *keep = last_key ? last_key : node;
                if (*keep == q->head) return false;
                double kept_time = time;
                if (last_key)
                    ovra_resolve_video_packet_effective_output_pts(p, last_key->packet, rq.shift_us, &kept_time);
                out->first_kept = kept_time;
                return true;
            }
        }
        if (keyframe(node)) last_key = node;
    }
    *keep = nullptr;
    if (usable == 0) {
        out->none_usable = true;
        return false;
    }
    if (rq.bluray || (usable >= 2 && last_usable < earliest)) return true;
    OVRA_LOG(kWarning, log::kTagPlayer,
             "remote file-like video packet backlog skip full flush: finite=%d first=%.3f last=%.3f earliest=%.3f "
             "latest=%.3f qcount=%d",
             usable, first_usable, last_usable, earliest, latest, q->count);
    return false;
}

int32_t media_packets_locked(const OvraPacketQueue* q) { return q->count - q->control_count; }

// Decoder and lifecycle locks held, queue locks released: the video thread moves onto the kept
// packets.
void migrate_locked(OvraPlayer* p, OvraPacketNode* keep, TrimOutcome* out) {
    out->keep_key = keep && keyframe(keep);
    const bool data_left = out->remaining > 0;
    if (!out->keep_key && data_left) {
        reset_output_for_command(p);
        return;
    }
    out->reopen = out->keep_key && p->lanes.video.working() && p->lanes.video.hardware_active();
    out->serial_after = out->serial_before + 1;
    const OvraVideoTsBinding binding =
        ovra_video_ts_authority_commit_steady_state_migration(p, out->serial_after, out->reopen ? 1 : 0);
    {
        // The migration moves the media packets onto the new serial; the end-of-stream marker
        // must follow them, or the video lane would take it for stale and never drain.
        Lock queue(p->video_queue.lock);
        for (OvraPacketNode* node = p->video_queue.head; node; node = node->next)
            if (node->control) node->serial = static_cast<int32_t>(out->serial_after);
    }
    out->migration_generation = binding.steady_state_migration_count;
    OvraVideoFlushCommand command{};
    command.action = out->reopen ? 2 : 1;
    command.mode = 3;
    command.binding = binding;
    out->steady_wait = !out->keep_key;
    out->flush = ovra_publish_nonseek_video_flush_command_locked(p, command, out->steady_wait, true);
    // Refused (another transition waits): the lane's frames still follow the migration.
    if (!out->flush) rebind_video_lane_locked(p, binding);
    // Nothing is left to show before the end of the medium: its drain needs no delivered video tail
    // (as after a seek that landed on the end), or it would take the trim for a premature end.
    if (out->end_kept) p->seek_recovery.empty_tail_epoch.store(static_cast<uint64_t>(p->seek_epoch.load()));
}

// Lifecycle lock held. 1 trimmed, 2 nothing to trim (outcome.none_usable: no usable time). The queue locks of
// a Blu-ray trim are taken on a condition, which the thread-safety analysis cannot follow.
int32_t trim_locked(OvraPlayer* p, const TrimRequest& rq, TrimOutcome* out) NO_THREAD_SAFETY_ANALYSIS {
    Lock decoder(p->lanes.video.decoder_lock);
    Lock video(p->video_queue.lock);
    Lock audio;
    Lock subtitle;
    if (rq.bluray) {
        audio = Lock(p->audio_queue.lock);
        subtitle = Lock(p->subtitle_queue.lock);
    }
    OvraPacketQueue* q = &p->video_queue;
    if (media_packets_locked(q) < 2) return 2;
    OvraPacketNode* keep = nullptr;
    if (!choose_first_kept_locked(p, q, rq, &keep, out)) return 2;
    drop_before_locked(p, q, keep, rq, out);
    if (out->dropped == 0) return 2;
    out->remaining = media_packets_locked(q);
    out->serial_before = q->serial.load();
    out->serial_after = out->serial_before;
    q->wake.notify_all();
    if (rq.bluray) {
        p->audio_queue.wake.notify_all();
        p->subtitle_queue.wake.notify_all();
        subtitle.unlock();
        audio.unlock();
    }
    video.unlock();
    migrate_locked(p, keep, out);
    return 1;
}

double us_to_seconds(int64_t us) { return static_cast<double>(us) / 1e6; }

int32_t trim_file_like(OvraPlayer* p, int64_t generation, OvraVideoBacklogTrimResult* result, const TrimRequest& rq) {
    if (!ovra_is_file_like_av_sync_eligible(p) || !p->demuxer.open.format || p->video_stream.load() < 0) return 3;
    if (p->seek_requested.load() || p->seek_recovery.preroll_active.load()) return 5;
    const SyncPolicy policy = ovra_make_sync_policy(p);
    Lock lifecycle(p->lifecycle_lock);
    const uint64_t current = p->current_seek_generation.load();
    result->seek_generation = current;
    if (static_cast<uint64_t>(generation) != current) return 4;
    if (busy_locked(p) || p->seek_requested.load() || p->seek_recovery.preroll_active.load()) return 5;
    TrimOutcome out;
    if (trim_locked(p, rq, &out) != 1) return 2;
    lifecycle.unlock();
    result->dropped = static_cast<uint64_t>(out.dropped);
    const OutputTiming& t = p->timing;
    OVRA_LOG(kWarning, log::kTagPlayer,
             "remote file-like video packet backlog trimmed: dropped=%d remaining=%d master=%.3f late_tol=%.3f "
             "ahead=%.3f first_kept=%.3f last_dropped=%.3f keep_key=%d reopen=%d flush=%d steady_wait=%d "
             "serial=%d->%d migration_gen=%lld shared_shift=%.3f audio_shift=%.3f video_shift=%.3f "
             "subtitle_shift=%.3f profile=%s",
             out.dropped, out.remaining, rq.master, rq.tolerance, rq.ahead, out.first_kept, out.last_dropped,
             out.keep_key, out.reopen, out.flush, out.steady_wait, static_cast<int>(out.serial_before),
             static_cast<int>(out.serial_after), static_cast<long long>(out.migration_generation),
             us_to_seconds(t.shared_shift_us.load()), us_to_seconds(t.audio_shift_us.load()),
             us_to_seconds(ovra_video_anchor_shift_us(p)), us_to_seconds(t.subtitle_shift_us.load()),
             ovra_playback_profile_name(policy.profile));
    return 1;
}

int32_t trim_bluray(OvraPlayer* p, TrimRequest rq) {
    const SyncPolicy policy = ovra_make_sync_policy(p);
    if (!policy.bluray || !bluray_reader(p) || !p->demuxer.open.format || p->video_stream.load() < 0) return 0;
    if (p->seek_requested.load() || p->seek_recovery.preroll_active.load()) return 0;
    const OutputTiming& t = p->timing;
    const int64_t shared = t.shared_shift_us.load();
    rq.bluray = true;
    rq.shift_us = shared != 0 ? shared : ovra_video_anchor_shift_us(p);
    Lock lifecycle(p->lifecycle_lock);
    if (busy_locked(p)) return 0;
    const int64_t epoch = p->seek_epoch.load();
    TrimOutcome out;
    const int32_t rc = trim_locked(p, rq, &out);
    lifecycle.unlock();
    if (rc != 1) return out.none_usable ? 2 : 0;
    OVRA_LOG(kWarning, log::kTagPlayer,
             "remote bluray steady-state video packet backlog trimmed: dropped=%d remaining=%d master=%.3f "
             "late_tol=%.3f ahead=%.3f first_kept=%.3f last_dropped=%.3f keep_key=%d reopen=%d flush=%d "
             "steady_wait=%d serial=%d->%d seek_epoch=%lld(unchanged) migration_gen=%lld shared_shift=%.3f "
             "audio_shift=%.3f video_shift=%.3f->%.3f subtitle_shift=%.3f",
             out.dropped, out.remaining, rq.master, rq.tolerance, rq.ahead, out.first_kept, out.last_dropped,
             out.keep_key, out.reopen, out.flush, out.steady_wait, static_cast<int>(out.serial_before),
             static_cast<int>(out.serial_after), static_cast<long long>(epoch),
             static_cast<long long>(out.migration_generation), us_to_seconds(shared),
             us_to_seconds(t.audio_shift_us.load()), us_to_seconds(rq.shift_us),
             us_to_seconds(ovra_video_anchor_shift_us(p)), us_to_seconds(t.subtitle_shift_us.load()));
    return out.dropped;
}

}  // namespace
}  // namespace ovra::engine

using namespace ovra::engine;

extern "C" {

int32_t ovra_core_internal_trim_remote_file_like_video_packet_backlog(OvraPlayer* player, int64_t seek_generation,
                                                                      OvraVideoBacklogTrimResult* result,
                                                                      double master_seconds,
                                                                      double late_tolerance_seconds,
                                                                      double ahead_seconds) {
    if (!player || !result || seek_generation < 0) return 0;
    *result = OvraVideoBacklogTrimResult{};
    if (!valid_window(master_seconds, late_tolerance_seconds, ahead_seconds)) return 0;
    TrimRequest rq;
    rq.master = master_seconds;
    rq.tolerance = late_tolerance_seconds;
    rq.ahead = ahead_seconds;
    return trim_file_like(player, seek_generation, result, rq);
}

int32_t ovra_core_internal_trim_remote_bluray_video_packet_backlog(OvraPlayer* player, double master_seconds,
                                                                   double late_tolerance_seconds,
                                                                   double ahead_seconds) {
    if (!player || !valid_window(master_seconds, late_tolerance_seconds, ahead_seconds)) return 0;
    TrimRequest rq;
    rq.master = master_seconds;
    rq.tolerance = late_tolerance_seconds;
    rq.ahead = ahead_seconds;
    return trim_bluray(player, rq);
}

}  // extern "C"
