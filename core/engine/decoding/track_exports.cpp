// The exported track and chapter calls of the player.
#include <algorithm>

#include "core/engine/callback_registry.h"
#include "core/engine/decoding/player_track_host.h"
#include "core/engine/player.h"
#include "core/media/log.h"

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
    CallbackOperation operation(player);
    if (!operation.admitted()) return -1;
    ovra::decoding::PlayerTrackHost host(player);
    return ovra::decoding::select_subtitle_track(host, track);
}

int32_t ovra_seek_to_chapter(OvraPlayer* player, int32_t chapter) {
    if (!player) return -1;
    const FfiMediaInfo info = ovra_get_media_info(player);
    const int32_t count = std::min(info.chapterCount, int32_t{OVRA_MEDIA_MAX_CHAPTERS});
    if (chapter < 0 || chapter >= count) return -1;
    const double start = info.chapters[chapter].startTime;
    OVRA_LOG(kInfo, ovra::log::kTagPlayer, "seek to chapter %d at %.2fs", chapter, start);
    return ovra_seek(player, start);
}

}  // extern "C"
