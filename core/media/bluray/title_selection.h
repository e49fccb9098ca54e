// Which title of a Blu-ray disc plays: the playlists on the disc, the menu-loop guard, the main
// title of libbluray with its fallback to the longest real title, and the serial scan of every
// playlist. Each step records the titles it visits in the demuxer's FfiDiscInfo (in visiting
// order, at most 256) and, when it selects, the selection source, the title facts of the context
// and the "ovra_bluray_title_plan_selected" diagnostic.
//
// Threads: the thread that opens the demuxer. Results: 1 selected, 0 not (logged).
#pragma once

#include <cstdint>

#include "core/media/bluray/bluray_context.h"

struct bd_title_info;

namespace ovra::media::bluray {

// Selection sources of DemuxerOpenState::bluray_selection_source.
enum SelectionSource : int32_t {
    kSelectionNone = 0,
    kSelectionPreferred = 1,
    kSelectionMainTitle = 2,
    kSelectionSerialScan = 3
};
const char* bluray_selection_source_name(int32_t source);

// The distinct playlist numbers of BDMV/PLAYLIST in ascending order (*out owned by the caller,
// freed with av_free); 0 when none or the directory cannot be read.
uint32_t bluray_collect_playlists(BLURAY* bd, uint32_t** out);
int bluray_compare_u32(const void* a, const void* b);
// At least 8 clips of one clip id averaging at most 120 s: a menu loop.
bool bluray_is_looping_short_playlist(const bd_title_info* info);
uint32_t bluray_count_unique_clips(const bd_title_info* info);
void bluray_log_suspicious_playlist(uint32_t playlist, const bd_title_info* info, const char* step);
// Appends one entry to the disc information (nothing once 256 exist).
void bluray_append_disc_title(FfiDiscInfo& disc, const bd_title_info* info);

int bluray_try_select_main_title(OvraDemuxerContext* demuxer, BLURAY* bd, BlurayStreamContext* ctx);
int bluray_select_playlist_serial(OvraDemuxerContext* demuxer, BLURAY* bd, BlurayStreamContext* ctx);
// Records the selected playlist in the disc information and the context; the title size.
uint64_t bluray_fill_selected_playlist_info(OvraDemuxerContext* demuxer, BlurayStreamContext* ctx, uint32_t playlist,
                                            const bd_title_info* info);

}  // namespace ovra::media::bluray
