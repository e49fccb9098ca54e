#include "core/engine/bluray_audio_depletion.h"

#include <chrono>
#include <cmath>
#include <limits>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/engine/output_timing.h"
#include "core/engine/packet_queue.h"
#include "core/engine/player.h"
#include "core/engine/video_selection.h"
#include "core/include/ovidra_core_runtime.h"
#include "core/media/log.h"

namespace ovra::engine {
namespace {

constexpr int64_t kDepletionDropAfterUs = 2'000'000;
constexpr int32_t kDepletionDropVideoPackets = 192;
constexpr int32_t kDropLogEvery = 32;
constexpr int64_t kStarvationUs = 5'000'000;
constexpr int32_t kStarvationVideoPackets = 64;
constexpr double kStarvationStepSeconds = 1.0;

constexpr std::chrono::milliseconds kFullVideoWait{50};

bool bluray(const OvraPlayer* p) { return p->demuxer.open.custom_io == media::kBlurayReader; }

bool preroll_armed(const OvraPlayer* p) { return p->seek_recovery.preroll_active.load() != 0; }

// The newest queued video packet's time on the normalised timeline; NaN when none is known.
double newest_queued_video_seconds(OvraPlayer* p) {
    const AVStream* stream = selected_video_stream(p);
    if (!stream) return std::numeric_limits<double>::quiet_NaN();
    const int64_t pts = ovra_packet_queue_last_pts(&p->video_queue);
    if (pts == AV_NOPTS_VALUE) return std::numeric_limits<double>::quiet_NaN();
    const double seconds = static_cast<double>(pts) * av_q2d(stream->time_base);
    return ovra_normalize_stream_pts_for_index(p, stream->index, seconds);
}

// The selected audio plays and its queue is empty, while the first picture is out and no seek
// preroll holds output: a video output paced by the audio clock waits for audio not yet read.
bool audio_starving(OvraPlayer* p) {
    return p->audio_open.load() && p->demuxer.open.audio_stream.load() >= 0 && !preroll_armed(p) &&
           p->first_video_frame.load() && packet_queue_count(&p->audio_queue) == 0;
}

}  // namespace

void note_bluray_audio_depletion(OvraPlayer* p, BlurayAudioDepletion& d, int32_t stream_index, int64_t now) {
    if (!bluray(p) || !p->audio_open.load() || preroll_armed(p) || !p->first_video_frame.load()) {
        d = BlurayAudioDepletion{};
        return;
    }
    const int32_t audio = packet_queue_count(&p->audio_queue);
    // A packet of the selected audio counts as queued: a decoder that keeps up with a slow reader
    // takes each one before the next read, and its queue is never seen holding one.
    if (audio >= 1 || stream_index == p->demuxer.open.audio_stream.load()) d.audio_seen_us = now;
    if (audio > 1)
        d.depleted_since_us = 0;
    else if (d.depleted_since_us == 0)
        d.depleted_since_us = now;
}

void queue_video_packet(OvraPlayer* p, BlurayAudioDepletion& d, AVPacket* packet, uint64_t epoch, int64_t now) {
    const bool drop_allowed = d.depleted_since_us != 0 && d.audio_seen_us != 0 &&
                              now - d.depleted_since_us >= kDepletionDropAfterUs && !(packet->flags & AV_PKT_FLAG_KEY);
    if (drop_allowed) {
        const int32_t audio = packet_queue_count(&p->audio_queue);
        const int32_t video = packet_queue_count(&p->video_queue);
        if (audio <= 1 && video >= kDepletionDropVideoPackets) {
            if (ovra_packet_queue_try_put_with_admission(&p->video_queue, packet, epoch, video_packet_admission_tap,
                                                         p) == 0)
                return;
            ++d.dropped;
            if (d.dropped == 1 || d.dropped % kDropLogEvery == 0)
                OVRA_LOG(kWarning, ovra::log::kTagPlayer,
                         "read_thread: dropping non-key compressed video packet after %.3fs audio depletion "
                         "(drop_count=%d vq=%d aq=%d)",
                         static_cast<double>(now - d.depleted_since_us) / 1e6, d.dropped, video, audio);
            return;
        }
    }
    // A full video queue is waited on in slices: an audio queue emptied meanwhile (a track switch
    // flushes it) starves the clock the video output waits for, and the new track's packets lie
    // beyond the queued video. Then the video queue takes packets up to its reserve until audio
    // is queued again.
    for (;;) {
        const bool starving = audio_starving(p);
        const int32_t limit = starving ? p->video_queue.reserve_capacity : p->video_queue.capacity;
        const PutResult put = packet_queue_put_within(&p->video_queue, packet, epoch, video_packet_admission_tap, p,
                                                      limit, kFullVideoWait);
        if (put != PutResult::kFull) return;
    }
}

void check_bluray_audio_starvation(OvraPlayer* p, int64_t& since, int64_t now) {
    if (packet_queue_count(&p->audio_queue) != 0 || packet_queue_count(&p->video_queue) <= kStarvationVideoPackets ||
        preroll_armed(p)) {
        since = 0;
        return;
    }
    if (since == 0) {
        since = now;
        return;
    }
    if (now - since <= kStarvationUs) return;
    double clock = newest_queued_video_seconds(p);
    if (!std::isfinite(clock)) clock = ovra_sync_get_audio_clock(&p->clock) + kStarvationStepSeconds;
    ovra_sync_push_external_audio_clock(&p->clock, clock);
    OVRA_LOG(kWarning, ovra::log::kTagPlayer,
             "audio starvation recovery: aq empty for >5s, forced audio clock to %.3f (from video PTS) to unblock "
             "startup",
             clock);
    since = 0;
}

}  // namespace ovra::engine
