// Transport-stream discontinuities: a live or DTV transport stream may jump its timestamps when
// its clock reference restarts. On that path only, a lane whose next time jumps beyond its
// window (backwards more than max(60 steps, 1 s), forwards more than max(180 steps, 2 s)) moves
// its correction so that the time follows on one nominal step after the last one, and a recovery
// event is published. Seekable files keep their own timestamps: a seek there is a real jump.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/engine/player.h"
#include "core/media/log.h"

namespace ovra::engine {
namespace {

using Lock = std::unique_lock<RankedMutex>;

// These numbers go into the published event and must agree with kind_name.
constexpr uint32_t kKindVideo = 1;
constexpr uint32_t kKindAudio = 2;

// Reasons 1 and 2 come from judge, 3 from a packet marked corrupt.
const char* reason_name(uint32_t reason) {
    switch (reason) {
        case 1:
            return "pts_backward_jump";
        case 2:
            return "pts_forward_jump";
        case 3:
            return "corrupt_packet";
        default:
            return "none";
    }
}

const char* kind_name(uint32_t kind) {
    switch (kind) {
        case 1:
            return "video";
        case 2:
            return "audio";
        case 3:
            return "subtitle";
        default:
            return "unknown";
    }
}

bool source_not_seekable(const OvraPlayer* p) {
    const AVFormatContext* format = p->demuxer.open.format;
    // A missing context or missing I/O counts as not seekable. So does a source that can only seek
    // by time, as the flag tested stands for byte seeking.
    return !format || !format->pb || !(format->pb->seekable & AVIO_SEEKABLE_NORMAL);
}

double transport_stream_recovery_nominal_step_seconds(const OvraPlayer* p, bool audio) {
    // Audio uses a fixed 20 ms, video the frame time of the clock. The step sets both the width of
    // the window and the distance at which a corrected time follows the last one.
    return audio ? 0.02 : clock_frame_seconds(p->clock);
}

// Turns NaN or infinity into the "no time" mark, as a corrupt-packet event has no times to give.
int64_t event_us(double seconds) { return std::isfinite(seconds) ? to_us(seconds) : kNoTimeUs; }

// The correction and corrected time are filled in every case. `last` and `gap` mean something only
// when the lane already had a time.
struct Jump {
    bool corrected = false;
    uint32_t reason = 0;
    int64_t correction_us = 0;
    double corrected_pts = 0.0;
    double last = 0.0;
    double gap = 0.0;
};

// The one rule of every lane: where `pts` lands with `correction_us`, and whether it jumped.
Jump judge(double pts, int64_t correction_us, int64_t last_us, double step) {
    Jump j;
    j.correction_us = correction_us;
    j.corrected_pts = pts + to_seconds(correction_us);
    // The first time after a reset has nothing to be compared with, so it is accepted with the
    // correction in force.
    if (last_us == kNoTimeUs) return j;
    j.last = to_seconds(last_us);
    j.gap = j.corrected_pts - j.last;
    // Both bounds are inside the window. For audio at 0.02 s they are -1.2 s and +3.6 s; the
    // floors of 1 s and 2 s count only for steps below 1/60 s and 1/90 s.
    if (j.gap >= -std::max(60.0 * step, 1.0) && j.gap <= std::max(180.0 * step, 2.0)) return j;
    j.corrected = true;
    j.reason = j.gap < 0.0 ? 1 : 2;
    // Adds to the old correction. With audio last at 100.00 s, correction 0 and a new time of 5.00
    // s, the gap is -95 s, the correction becomes 95.02 s and the time lands at 100.02 s. A
    // following 5.02 s gives 100.04 s, which is no jump.
    j.correction_us = correction_us + to_us(j.last + step - j.corrected_pts);
    // Computed again from the microsecond value that gets stored, so this time and the later ones
    // are shifted by exactly the same amount.
    j.corrected_pts = pts + to_seconds(j.correction_us);
    return j;
}

void ovra_publish_transport_stream_recovery_event(OvraPlayer* p, uint32_t reason, uint32_t kind, int32_t stream_index,
                                                  double raw_previous, double raw_current, double corrected_previous,
                                                  double corrected_current, double gap, double applied_shift,
                                                  int32_t packet_flags = 0) {
    TransportRecoveryState& t = p->timing.transport;
    const uint64_t generation = t.event_count.fetch_add(1) + 1;
    {
        // One lock covers the whole record, so a reader taking it cannot see fields of two events
        // mixed.
        Lock lock(t.event_lock);
        TransportRecoveryEvent& e = t.last_event;
        e.reason = reason;
        e.stream_kind = kind;
        e.stream_index = stream_index;
        e.raw_previous_us = event_us(raw_previous);
        e.raw_current_us = event_us(raw_current);
        e.corrected_previous_us = event_us(corrected_previous);
        e.corrected_current_us = event_us(corrected_current);
        e.gap_us = event_us(gap);
        e.applied_shift_us = event_us(applied_shift);
        e.time_us = monotonic_us();
        e.packet_flags = packet_flags;
    }
    // Set after the record is complete, so that whoever sees the flag finds an event already
    // filled in.
    t.event_published.store(1);
    OVRA_LOG(kWarning, log::kTagPlayer,
             "ovra_dtv_transport_recovery_state generation=%llu reason=%s stream_kind=%s stream_index=%d "
             "raw_prev=%.3f raw_cur=%.3f corrected_prev=%.3f corrected_cur=%.3f gap=%.3f applied_shift=%.3f "
             "packet_flags=%d",
             static_cast<unsigned long long>(generation), reason_name(reason), kind_name(kind), stream_index,
             raw_previous, raw_current, corrected_previous, corrected_current, gap, applied_shift, packet_flags);
}

bool on_recovery_path(OvraPlayer* p) {
    // The policy is built anew for each call, and the test also stores path_active, so asking is
    // not free of effects.
    const SyncPolicy policy = ovra_make_sync_policy(p);
    return ovra_is_live_or_dtv_transport_recovery_path(p, &policy) == 1;
}

}  // namespace

void note_transport_packet_read(OvraPlayer* p, const AVPacket* packet, uint32_t stream_kind) {
    if (!on_recovery_path(p) || !(packet->flags & AV_PKT_FLAG_CORRUPT)) return;
    TransportRecoveryState& t = p->timing.transport;
    const uint64_t count = t.corrupt_packets.fetch_add(1) + 1;
    // The times are NaN because this event is about a damaged packet and not about a jump. No
    // correction is changed here.
    ovra_publish_transport_stream_recovery_event(p, 3, stream_kind, packet->stream_index, NAN, NAN, NAN, NAN, NAN, NAN,
                                                 packet->flags);
    // Thins out only this message, to counts 1, 16, 32 and so on. The event above is published for
    // each corrupt packet.
    if (count == 1 || count % 16 == 0)
        OVRA_LOG(kWarning, log::kTagPlayer,
                 "ovra_dtv_transport_packet_loss_detected count=%d stream_kind=%s stream_index=%d flags=%d "
                 "recovery_action=decode_continues_with_pts_recovery",
                 static_cast<int>(count), kind_name(stream_kind), packet->stream_index, packet->flags);
}

}  // namespace ovra::engine

using namespace ovra::engine;

extern "C" {

int32_t ovra_is_live_or_dtv_transport_recovery_path(OvraPlayer* player, const SyncPolicy* policy) {
    if (!player || !policy) return 0;
    const OvraDemuxerContext& d = player->demuxer;
    bool live;
    // A confirmed plain transport stream counts as live if it has no known duration or cannot
    // seek. Other sources are judged by seekability alone.
    if (policy->profile == OVRA_PROFILE_GENERIC_MPEGTS && policy->transport && !policy->bluray && !policy->sacd &&
        d.open.transport.status == ovra::media::kTransportConfirmed) {
        const AVFormatContext* format = d.open.format;
        // FFmpeg marks an unknown duration with a negative value, which the test below 1 covers.
        live = player->duration_s.load() <= 0.0 || source_not_seekable(player) || !format || format->duration < 1;
    } else {
        live = source_not_seekable(player);
    }
    player->timing.transport.path_active.store(live ? 1 : 0);
    return live ? 1 : 0;
}

// Returns the time to use and updates the lane at once. Video plans and commits in one go; a lane
// name other than video or subtitle is handled as audio. Off the recovery path the time comes back
// unchanged.
double ovra_correct_transport_stream_discontinuity_pts(OvraPlayer* player, const char* lane, int32_t stream_index,
                                                       double pts) {
    if (!player || !lane || !std::isfinite(pts) || !on_recovery_path(player)) return pts;
    TransportRecoveryState& t = player->timing.transport;
    if (std::strcmp(lane, "video") == 0) {
        OvraTransportRecoveryPlan plan;
        const double corrected = ovra_plan_video_transport_discontinuity_pts(player, stream_index, &plan, pts);
        ovra_commit_video_transport_recovery_plan(player, &plan);
        return corrected;
    }
    if (std::strcmp(lane, "subtitle") == 0) {
        // Subtitles are not judged for jumps themselves. They follow the video correction, or the
        // audio one while video has none, so they stay aligned with the shifted pictures or sound.
        int64_t correction = t.video_correction_us.load();
        if (correction == 0) correction = t.audio_correction_us.load();
        t.subtitle_correction_us.store(correction);
        return pts + to_seconds(correction);
    }
    const int64_t old_correction = t.audio_correction_us.load();
    const Jump j = judge(pts, old_correction, t.last_audio_us.load(),
                         transport_stream_recovery_nominal_step_seconds(player, true));
    if (j.corrected) {
        t.audio_correction_us.store(j.correction_us);
        // The previous raw time is not stored, so it is worked back by taking the old correction
        // off the last corrected time.
        ovra_publish_transport_stream_recovery_event(player, j.reason, kKindAudio, stream_index,
                                                     j.last - to_seconds(old_correction), pts, j.last, j.corrected_pts,
                                                     j.gap, to_seconds(j.correction_us));
    }
    // Stored with or without a jump, so the next time is compared with the one actually handed
    // out.
    t.last_audio_us.store(to_us(j.corrected_pts));
    return j.corrected_pts;
}

// Judges a video time without touching the lane's correction or last time, so a caller can drop
// the plan and leave the lane as it was. On an early return a given plan stays invalid, and
// committing it does nothing.
double ovra_plan_video_transport_discontinuity_pts(OvraPlayer* player, int32_t stream_index,
                                                   OvraTransportRecoveryPlan* plan, double pts) {
    if (plan) *plan = OvraTransportRecoveryPlan{};
    if (!player || !plan || !std::isfinite(pts) || !on_recovery_path(player)) return pts;
    const TransportRecoveryState& t = player->timing.transport;
    const int64_t old_correction = t.video_correction_us.load();
    const Jump j = judge(pts, old_correction, t.last_video_us.load(),
                         transport_stream_recovery_nominal_step_seconds(player, false));
    plan->valid = 1;
    plan->stream_index = static_cast<uint32_t>(stream_index);
    plan->corrected_pts_us = to_us(j.corrected_pts);
    if (j.corrected) {
        plan->has_new_correction = 1;
        plan->new_correction_us = j.correction_us;
        plan->event_requested = 1;
        plan->event_reason = j.reason;
        plan->raw_previous = j.last - to_seconds(old_correction);
        plan->raw_current = pts;
        plan->corrected_previous = j.last;
        plan->corrected_current = j.corrected_pts;
        plan->gap = j.gap;
    }
    return j.corrected_pts;
}

// Commit a plan before making the next one; otherwise the next time is judged against an outdated
// last time and correction.
void ovra_commit_video_transport_recovery_plan(OvraPlayer* player, const OvraTransportRecoveryPlan* plan) {
    if (!player || !plan || !plan->valid) return;
    TransportRecoveryState& t = player->timing.transport;
    if (plan->has_new_correction) t.video_correction_us.store(plan->new_correction_us);
    if (plan->event_requested)
        ovra_publish_transport_stream_recovery_event(
            player, plan->event_reason, kKindVideo, static_cast<int32_t>(plan->stream_index), plan->raw_previous,
            plan->raw_current, plan->corrected_previous, plan->corrected_current, plan->gap,
            to_seconds(plan->new_correction_us));
    // Needed even without a correction, since this is what moves the comparison point forward.
    t.last_video_us.store(plan->corrected_pts_us);
}

// Without the "no time" marks, the first time after a reset would be compared with the old
// position and could be taken for a jump. The zeroed corrections let it through unshifted.
void ovra_reset_transport_stream_recovery_state(OvraPlayer* player) {
    if (!player) return;
    TransportRecoveryState& t = player->timing.transport;
    t.path_active.store(0);
    t.event_published.store(0);
    t.event_count.store(0);
    t.video_correction_us.store(0);
    t.audio_correction_us.store(0);
    t.subtitle_correction_us.store(0);
    t.last_video_us.store(kNoTimeUs);
    t.last_audio_us.store(kNoTimeUs);
    // Only the event record needs the lock; the fields above are stored one by one as atomics.
    Lock lock(t.event_lock);
    t.last_event = TransportRecoveryEvent{};
}

}  // extern "C"
