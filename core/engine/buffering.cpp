/*
 * Judges whether a playing network source has run short and moves the player into or out of
 * buffering. evaluate_buffering picks the video or the audio-only judge, which turns queue
 * lengths, picture times and the host's audio clock into a Decision. The enter half is acted on
 * only while the buffering flag is clear and the resume half only while it is set, so a queue
 * between the two watermarks changes nothing. While the flag stays set, each pass also reports the
 * fill level to the host through a callback frame.
 */
#include "core/engine/buffering.h"

#include <algorithm>
#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/engine/callback_registry.h"
#include "core/engine/player.h"
#include "core/engine/state_dispatch.h"
#include "core/engine/video_selection.h"
#include "core/media/log.h"

namespace ovra::engine {
namespace {

// Compared with a strict "greater than", so 48 queued audio packets are the first count that
// passes.
constexpr int32_t kAudioResumePackets = 47;
constexpr int64_t kAudioStarvedUs = 800'000;
// The odd microsecond pairs with a strict "less than": a clock exactly 200,000 µs old still allows
// the resume.
constexpr int64_t kAudioResumeUs = 200'001;

bool video_lane(const OvraPlayer* p) { return p->video_stream.load() >= 0 && video_route_active(p); }

bool interlaced(const AVStream* s) {
    return s && s->codecpar->field_order != AV_FIELD_PROGRESSIVE && s->codecpar->field_order != AV_FIELD_UNKNOWN;
}

bool seek_preroll_armed(const OvraPlayer* p) { return p->seek_recovery.preroll_active.load() != 0; }

bool audio_needed_for_resume(OvraPlayer* p, const SyncPolicy& policy) {
    return video_lane(p) && p->audio_open.load() && policy.transport && !policy.bluray;
}

// The callback runs on the frame's copy of the table, after begin has released the registry lock.
// The frame must be closed even when no on_buffering is set, or it stays linked in the registry.
void deliver_fill(OvraPlayer* p, float fill) {
    OvraCallbackDispatchFrame frame;
    if (!begin_callback_dispatch(p, &frame, DispatchMode::kNormal)) return;
    const FfiCoreCallbacks& c = frame_callbacks(frame);
    if (c.on_buffering) c.on_buffering(p, fill, c.user_data);
    ovra_end_callback_dispatch(&frame);
}

struct Decision {
    float fill = 0.0f;
    bool resume = false;
    bool enter = false;
    int32_t vq = 0;
    int32_t aq = 0;
    bool recent = false;
    bool platform_recent = false;  // a picture the core handed out
    bool system_a_recent = false;  // a picture the host showed itself
    // Not asked for: no generation, no age.
    FfiSystemAVisibleLivenessSnapshot liveness{0, {}, -1, 0, -1, 0};
};

Decision judge_video(OvraPlayer* p, const SyncPolicy& policy, int64_t now) {
    Decision d;
    const int32_t low = video_queue_low_watermark(p);
    const int32_t resume = video_queue_resume_watermark(p);
    d.vq = packet_queue_count(&p->video_queue);
    d.aq = packet_queue_count(&p->audio_queue);
    d.platform_recent = has_recent_video_output(p, now);
    // The host's own pictures are asked about only when the core has no recent one; otherwise the
    // liveness snapshot keeps its initial values and the log prints those.
    d.system_a_recent = !d.platform_recent && system_a_pictures_recent(p, d.vq, low, resume, &d.liveness);
    d.recent = d.platform_recent || d.system_a_recent;
    // While a seek preroll is armed, the audio count is waived and the video queue decides alone.
    const bool audio_ok = !audio_needed_for_resume(p, policy) || seek_preroll_armed(p) || d.aq > kAudioResumePackets;
    const bool buffering = p->buffering.load() != 0;
    d.fill = static_cast<float>(d.vq) / static_cast<float>(resume);
    d.resume = d.recent || (audio_ok && d.vq >= resume);
    // There are two ways in without a recent picture: too little video, or plenty of video with
    // audio lagging. With watermarks 8 and 16, 20 video packets and 10 needed audio packets enter
    // buffering, while 10 video packets neither enter nor resume.
    d.enter = !d.recent && !(buffering && d.resume) && (d.vq < low || (d.vq >= resume && !audio_ok));
    return d;
}

Decision judge_audio_only(OvraPlayer* p, int64_t now) {
    Decision d;
    d.vq = packet_queue_count(&p->video_queue);
    d.aq = packet_queue_count(&p->audio_queue);
    const int64_t updated = p->last_external_audio_clock_update_us.load();
    // Until the host has pushed a clock there is nothing to judge, so neither enter nor resume is
    // set and the current state holds.
    if (updated <= 0) return d;
    const int64_t age = updated > now ? 0 : now - updated;
    if (age >= kAudioStarvedUs) {
        d.enter = true;
        return d;
    }
    // The fill falls linearly with the age of the clock: 200,000 µs gives 0.75 and resumes,
    // 400,000 µs gives 0.5 and leaves the state as it is.
    d.fill = 1.0f - static_cast<float>(age) / static_cast<float>(kAudioStarvedUs);
    d.resume = age < kAudioResumeUs;
    return d;
}

}  // namespace

int32_t video_queue_low_watermark(OvraPlayer* p) {
    if (!p) return 8;
    const SyncPolicy policy = ovra_make_sync_policy(p);
    const AVStream* video = selected_video_stream(p);
    if (policy.bluray && network_source(p)) {
        const bool uhd_hevc = video && video->codecpar->codec_id == AV_CODEC_ID_HEVC && video->codecpar->width >= 3840;
        return uhd_hevc ? 32 : 24;
    }
    const int32_t profile = ovra_resolve_playback_profile(&p->demuxer);
    if (profile == OVRA_PROFILE_MATROSKA_FILE) return 12;
    if (profile == OVRA_PROFILE_GENERIC_MPEGTS && network_source(p) && policy.transport && interlaced(video)) return 24;
    return 8;
}

// Blu-ray over the network adds a fixed 8 packets, so 24 becomes 32 and 32 becomes 40. Elsewhere
// the low mark doubles: 8 gives 16, 12 gives 24. The result must stay above the low mark, as the
// gap keeps the state from flapping, and above zero, as judge_video divides by it.
int32_t video_queue_resume_watermark(OvraPlayer* p) {
    const int32_t low = video_queue_low_watermark(p);
    if (p && network_source(p) && ovra_make_sync_policy(p).bluray) return low + 8;
    return std::max(low + 4, low * 2);
}

bool has_recent_video_output(OvraPlayer* p, int64_t now) {
    const int64_t last = p->last_video_output_us.load();
    if (last < 1) return false;
    // The output time can be newer than the caller's now; the subtraction would then go negative,
    // so such a picture simply counts as recent.
    if (now < last) return true;
    const int64_t age = now - last;
    // Tested before the preroll case, so network Blu-ray keeps its two-second window even right
    // after a seek.
    if (network_source(p) && ovra_make_sync_policy(p).bluray) return age < 2'000'000;
    // Right after a seek, as at start-up, the first picture may take long to come.
    if (seek_preroll_armed(p) || !p->first_video_frame.load()) return age < 30'000'000;
    return age < 750'000;
}

void evaluate_buffering(OvraPlayer* p, int64_t now) {
    const uint32_t state = p->state.load();
    if (state != OVRA_STATE_PLAYING && state != OVRA_STATE_BUFFERING) return;
    if (!network_source(p)) return;
    // A medium without a video lane is judged by the host's audio clock alone.
    const bool lane = video_lane(p);
    if (lane && (!p->first_video_frame.load() || p->last_video_output_us.load() < 1)) return;

    const SyncPolicy policy = ovra_make_sync_policy(p);
    const Decision d = lane ? judge_video(p, policy, now) : judge_audio_only(p, now);
    if (!p->buffering.load()) {
        if (!d.enter) return;
        // The flag is set before the state change and the callback, so code they reach already
        // sees buffering.
        p->buffering.store(1);
        set_state_internal(p, OVRA_STATE_BUFFERING, false, nullptr);
        deliver_fill(p, 0.0f);
        OVRA_LOG(kInfo, ovra::log::kTagPlayer,
                 "buffering: entered (vq=%d aq=%d recent_video=%d platform_recent=%d system_a_recent=%d "
                 "liveness_seek_generation=%lld liveness_age_us=%lld liveness_window_us=%lld)",
                 d.vq, d.aq, d.recent ? 1 : 0, d.platform_recent ? 1 : 0, d.system_a_recent ? 1 : 0,
                 static_cast<long long>(d.liveness.seek_generation), static_cast<long long>(d.liveness.anchor_age_us),
                 static_cast<long long>(d.liveness.hold_window_us));
        return;
    }
    // The fill is capped because the queue may exceed its resume mark: 20 packets against 16 would
    // be 1.25. It can also be below 1 on the pass that resumes, when recent pictures rather than
    // the queue end the buffering.
    deliver_fill(p, std::min(d.fill, 1.0f));
    if (!d.resume) return;
    p->buffering.store(0);
    set_state_internal(p, OVRA_STATE_PLAYING, false, nullptr);
    OVRA_LOG(kInfo, ovra::log::kTagPlayer, "buffering: exited (vq=%d aq=%d fill=%.0f%%)", d.vq, d.aq,
             static_cast<double>(d.fill) * 100.0);
}

}  // namespace ovra::engine
