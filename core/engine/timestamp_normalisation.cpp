// Timestamp normalisation: a stream's start offset taken off the times the decode lanes hand
// out. Small offsets (1 s and less) are kept, so a medium that merely starts late keeps its own
// timeline; a time below half the offset is taken for one that already sits on the normalised
// timeline (a stream that restarted its clock) and passes unchanged.
#include <algorithm>

#include "core/engine/player.h"

namespace {

double normalized(double offset, double pts) {
    if (offset > 1.0 && pts >= offset * 0.5) return std::max(pts - offset, 0.0);
    return pts;
}

}  // namespace

extern "C" {

double ovra_normalize_stream_pts_for_index(OvraPlayer* player, int32_t stream_index, double pts) {
    if (!player) return pts;
    return normalized(ovra_demuxer_pts_offset_for_stream(&player->demuxer, stream_index), pts);
}

double ovra_normalize_stream_pts(OvraPlayer* player, double pts) {
    if (!player) return pts;
    return normalized(ovra_demuxer_primary_pts_offset_sec(&player->demuxer), pts);
}

}  // extern "C"
