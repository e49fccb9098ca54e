// Whether the video of a seek on a transport or Blu-ray timeline is still recovering: the video
// lane waits for its first keyframe, or an armed seek preroll has not reached its target in the
// video yet. The Blu-ray range cache reads it to size its fills.
#include "core/engine/player.h"
#include "core/include/ovidra_core_media.h"
#include "core/include/ovidra_core_player.h"

extern "C" uint8_t ovra_is_video_seek_recovery_pending(OvraPlayer* p) {
    if (!p || p->video_stream.load() < 0 || !p->video_working.load()) return 0;
    const SyncPolicy policy = ovra_make_sync_policy(p);
    if (!policy.transport && !policy.bluray) return 0;
    if (p->lanes.video.awaiting_seek_keyframe()) return 1;
    const ovra::engine::SeekRecovery& r = p->seek_recovery;
    return r.preroll_active.load() && !r.preroll_video_done.load() ? 1 : 0;
}
