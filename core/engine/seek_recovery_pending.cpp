// Whether a seek on a transport or Blu-ray timeline is still recovering, whether its preroll
// waits for audio, and the preroll's end once every lane it waits for is done. A lane recovers while the video waits for its post-seek keyframe or an armed
// seek preroll has not reached its target in that lane yet. The Blu-ray range cache reads the
// video answer to size its fills; the seek apply reads the audio need to arm the preroll.
//
// Lock-free: every input is an atomic or the cached sync policy, so the seek apply may ask while
// it holds the lifecycle lock.
#include "core/engine/player.h"
#include "core/include/ovidra_core_media.h"
#include "core/include/ovidra_core_player.h"
#include "core/include/ovidra_core_runtime.h"
#include "core/media/log.h"

namespace {

bool recovery_timeline(const SyncPolicy& policy) { return policy.transport || policy.bluray; }

bool video_lane(OvraPlayer* p) { return p->video_stream.load() >= 0 && ovra::engine::video_route_active(p); }

bool audio_lane(OvraPlayer* p) {
    return p->demuxer.open.audio_stream.load() >= 0 && p->audio_open.load() && !p->lanes.audio.muted();
}

// An audio decoder that is not open still comes when a seek flush will reopen it on a running
// audio thread.
bool audio_available(OvraPlayer* p) {
    if (p->demuxer.open.audio_stream.load() < 0) return false;
    if (p->audio_open.load()) return true;
    return p->seek_recovery.flush_epoch[1].load() != 0 && p->worker_running[2].load();
}

bool video_recovering(OvraPlayer* p) {
    if (p->lanes.video.awaiting_seek_keyframe()) return true;
    const ovra::engine::SeekRecovery& r = p->seek_recovery;
    return r.preroll_active.load() && !r.preroll_video_done.load();
}

// A lane that will still produce for the preroll: its decoder works, or a seek flush will reopen
// it on its running thread.
bool video_needed(OvraPlayer* p) {
    if (p->video_stream.load() < 0) return false;
    if (ovra::engine::video_route_active(p)) return true;
    const ovra::engine::SeekRecovery& r = p->seek_recovery;
    return (r.video_flush_pending.load() || r.flush_epoch[0].load() != 0) && p->worker_running[1].load();
}

bool audio_needed(OvraPlayer* p) { return !p->lanes.audio.muted() && audio_available(p); }

}  // namespace

namespace ovra::engine {

void note_seek_preroll_lane_done(OvraPlayer* p, uint64_t epoch) {
    SeekRecovery& r = p->seek_recovery;
    if (!r.preroll_active.load() || r.preroll_epoch.load() != epoch || p->current_seek_generation.load() + 1 != epoch)
        return;
    const bool need_video = video_needed(p);
    const bool need_audio = audio_needed(p);
    const bool video_done = !need_video || r.preroll_video_done.load();
    const bool audio_done = !need_audio || r.preroll_audio_done.load();
    const double target = static_cast<double>(r.preroll_target_us.load()) / 1e6;
    const int bypass = p->dv.bypass_armed.load() ? 1 : 0;
    const int video_decoder = p->video_working.load() ? 1 : 0;
    const int flush_video = r.flush_epoch[0].load() != 0 ? 1 : 0;
    // A pending video flush on a closed decoder opens it again.
    const int reopen_video = flush_video && !video_decoder ? 1 : 0;
    if (video_done && audio_done) {
        uint8_t armed = 1;
        if (!r.preroll_active.compare_exchange_strong(armed, 0)) return;
        r.preroll_video_done.store(1);
        r.preroll_audio_done.store(1);
        OVRA_LOG(kInfo, log::kTagPlayer,
                 "seek preroll complete: target=%.3fs need_video=%d need_audio=%d video_done=%d audio_done=%d "
                 "video_bypass_active=%d video_decoder_available=%d audio_decoder_available=%d flush_video=%d "
                 "flush_audio=%d reopen_video_decoder=%d",
                 target, need_video ? 1 : 0, need_audio ? 1 : 0, 1, 1, bypass, video_decoder,
                 p->audio_open.load() ? 1 : 0, flush_video, r.flush_epoch[1].load() != 0 ? 1 : 0, reopen_video);
    } else if (audio_done) {
        OVRA_LOG(kInfo, log::kTagPlayer,
                 "seek preroll waiting for video: target=%.3fs video_bypass_active=%d video_decoder_available=%d "
                 "flush_video=%d reopen_video_decoder=%d seek_preroll_video_done=%d",
                 target, bypass, video_decoder, flush_video, reopen_video, r.preroll_video_done.load());
    }
}

}  // namespace ovra::engine

extern "C" {

uint8_t ovra_seek_preroll_needs_audio(OvraPlayer* p) {
    if (!p || p->lanes.audio.muted()) return 0;
    const SyncPolicy policy = ovra_make_sync_policy(p);
    // Bytes 9 and 10: the two audio-preroll-disable flags, which only the Blu-ray profiles set.
    // A disc's audio switch re-reads the new track from the playing position: that sound starts
    // at the target, as the picture does (lane_timing.h).
    const bool audio_preroll_disabled =
        policy.transport && policy.bluray && policy.flag9 && policy.flag10 && !p->timing.audio_reread_hold.load();
    if (audio_preroll_disabled || !audio_available(p)) return 0;
    if (policy.seek_preroll > 0.0) return 1;  // the audio preroll seconds
    // No profile disables the video preroll: without an audio preroll of its own, the audio waits
    // exactly when the video does.
    if (p->video_stream.load() < 0) return 0;
    return ovra::engine::video_route_active(p) ? 1 : 0;
}

uint8_t ovra_is_seek_recovery_pending(OvraPlayer* p) {
    if (!p || !recovery_timeline(ovra_make_sync_policy(p))) return 0;
    const bool video = video_lane(p);
    const bool audio = audio_lane(p);
    if (!video && !audio) return 0;
    const ovra::engine::SeekRecovery& r = p->seek_recovery;
    if (video && p->lanes.video.awaiting_seek_keyframe()) return 1;
    if (!r.preroll_active.load()) return 0;
    if (video && !r.preroll_video_done.load()) return 1;
    return audio && ovra_seek_preroll_needs_audio(p) && !r.preroll_audio_done.load() ? 1 : 0;
}

uint8_t ovra_is_video_seek_recovery_pending(OvraPlayer* p) {
    if (!p || !video_lane(p) || !recovery_timeline(ovra_make_sync_policy(p))) return 0;
    return video_recovering(p) ? 1 : 0;
}

}  // extern "C"
