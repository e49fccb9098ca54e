// The exported track calls of the player.
#include "core/engine/callback_registry.h"
#include "core/engine/decoding/audio_reread_barrier.h"
#include "core/engine/decoding/player_track_host.h"
#include "core/engine/lane_timing.h"
#include "core/engine/player.h"
#include "core/engine/seek_engine.h"
#include "core/include/ovidra_core_player.h"

using ovra::engine::CallbackOperation;

namespace {

// Whether the reader of a disc runs ahead of the picture now. A seek published or running
// re-reads every lane from its own target already.
bool reads_ahead_on_a_disc(const OvraPlayer* player) {
    if (player->demuxer.open.custom_io != ovra::media::kBlurayReader) return false;
    if (player->seek_requested.load() || player->seek_in_flight.load()) return false;
    const uint32_t state = player->state.load();
    return state == OVRA_STATE_PLAYING || state == OVRA_STATE_PAUSED || state == OVRA_STATE_BUFFERING;
}

}  // namespace

extern "C" {

int32_t ovra_select_audio_track(OvraPlayer* player, int32_t track) {
    if (!player) return -1;
    int32_t result = -1;
    bool reread = false;
    uint64_t admitted = 0;
    {
        CallbackOperation operation(player);
        if (!operation.admitted()) return -1;
        ovra::decoding::PlayerTrackHost host(player);
        const uint64_t transitions = player->timing.audio_transition_version.load();
        // Until the re-read below applies, the new track's packets (from where the reader is)
        // are refused: decoded, they would reach the output seconds ahead of the picture.
        player->timing.audio_reread_hold.store(reads_ahead_on_a_disc(player) ? 1 : 0);
        result = ovra::decoding::select_audio_track(host, track);
        admitted = ovra::engine::admitted_seek_count(player);
        reread = player->timing.audio_transition_version.load() != transitions && host.audio_route() >= 0 &&
                 player->timing.audio_reread_hold.load() && reads_ahead_on_a_disc(player);
        if (!reread) ovra::engine::end_audio_reread_hold(player);
    }
    // A disc's reader runs ahead of the picture by the video queue's depth, so the track that
    // now plays (the new one, or the previous one restored) would get its first packets from
    // that far ahead. The lane is read again from the playing position instead, through a seek
    // (whose admission waits out the output callbacks in flight) that also trims the new sound
    // to its target. A seek the host asked for once the switch was done owns the position: this
    // one, taken from the older position, is then dropped rather than moving playback back, and
    // the host's seek ends the hold.
    if (!reread) return result;
    ovra::decoding::wait_at_audio_reread_barrier(player);
    CallbackOperation operation(player);
    if (!operation.admitted()) {
        ovra::engine::end_audio_reread_hold(player);
        return result;
    }
    const int32_t sought = ovra::engine::seek_internal(player, false, nullptr, nullptr, nullptr,
                                                       ovra_get_current_time(player), 0.0, admitted);
    // Refused as stale, a seek admitted since takes the hold over; refused otherwise, none does.
    if (sought != 0 && sought != OVRA_ERR_STALE) ovra::engine::end_audio_reread_hold(player);
    return result;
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
