// The exported track calls of the player.
#include "core/engine/callback_registry.h"
#include "core/engine/decoding/player_track_host.h"
#include "core/engine/player.h"

using ovra::engine::CallbackOperation;

extern "C" {

int32_t ovra_select_audio_track(OvraPlayer* player, int32_t track) {
    if (!player) return -1;
    CallbackOperation operation(player);
    if (!operation.admitted()) return -1;
    ovra::decoding::PlayerTrackHost host(player);
    return ovra::decoding::select_audio_track(host, track);
}

int32_t ovra_select_subtitle_track(OvraPlayer* player, int32_t track) {
    if (!player) return -1;
    // Track indexes past the embedded streams name external assets, which select themselves.
    const int32_t asset = ovra::engine::external_subtitle_at_track(player, track);
    if (asset > 0) return ovra_select_external_subtitle(player, asset);
    CallbackOperation operation(player);
    if (!operation.admitted()) return -1;
    ovra::decoding::PlayerTrackHost host(player);
    return ovra::decoding::select_subtitle_track(host, track);
}

}  // extern "C"
