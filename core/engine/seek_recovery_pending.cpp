// Whether a seek on a transport or Blu-ray timeline is still recovering, and whether its preroll
// waits for audio. A lane recovers while the video waits for its post-seek keyframe or an armed
// seek preroll has not reached its target in that lane yet. The Blu-ray range cache reads the
// video answer to size its fills; the seek apply reads the audio need to arm the preroll.
//
// Lock-free: every input is an atomic or the cached sync policy, so the seek apply may ask while
// it holds the lifecycle lock.
#include "core/engine/player.h"
#include "core/include/ovidra_core_media.h"
#include "core/include/ovidra_core_player.h"
#include "core/include/ovidra_core_runtime.h"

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

}  // namespace

extern "C" {

uint8_t ovra_seek_preroll_needs_audio(OvraPlayer* p) {
    if (!p || p->lanes.audio.muted()) return 0;
    const SyncPolicy policy = ovra_make_sync_policy(p);
    // Bytes 9 and 10: the two audio-preroll-disable flags, which only the Blu-ray profiles set.
    const bool audio_preroll_disabled = policy.transport && policy.bluray && policy.flag9 && policy.flag10;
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
