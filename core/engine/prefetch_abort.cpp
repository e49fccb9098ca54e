// ovra_abort_prefetch: ends the read-ahead of the current source (the Blu-ray range cache's
// prefetch worker) without ending playback; later reads fetch on demand.
#include "core/engine/callback_registry.h"
#include "core/engine/decoding/player_track_host.h"
#include "core/engine/player.h"
#include "core/include/ovidra_core_media.h"

extern "C" void ovra_abort_prefetch(OvraPlayer* player) {
    if (!player) return;
    ovra::engine::CallbackOperation operation(player);
    if (!operation.admitted()) return;
    ovra::decoding::PlayerTrackHost host(player);
    if (!host.begin_media_operation()) return;
    ovra_demuxer_abort_prefetch(&player->demuxer);
    host.end_media_operation();
}
