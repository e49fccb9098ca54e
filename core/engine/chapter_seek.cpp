// Seeking to a chapter: the start time of a published chapter, handed to the seek.
#include <algorithm>

#include "core/engine/player.h"
#include "core/media/log.h"

extern "C" {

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
