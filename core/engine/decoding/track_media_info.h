// The track tables of the media information, kept in step with the selected streams.
//
// Track numbering is the host's: audio track N is the N-th audio stream of the container in
// stream order, subtitle track N the N-th subtitle stream (counted from 0). The tables hold at
// most 16 audio and 64 subtitle entries; streams beyond them still count for numbering.
//
// The sync functions refresh one copy of FfiMediaInfo from the container: every entry's track
// index, stream index and selected flag (subtitles also the codec when still 0, the stable id
// and its hash, as core/media/track_identity.h computes them), and the record-level selected
// index, which is -1 unless the selected stream is found. They never touch the selection
// status. Pure: the caller guards the record.
#pragma once

#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/include/ovidra_core_media.h"

namespace ovra::decoding {

enum SelectionStatus : int32_t {
    kSelectedAutomatically = OVRA_SELECTION_AUTOMATIC,
    kSelectedByHost = OVRA_SELECTION_BY_HOST,
    kPreviousRestored = OVRA_SELECTION_RESTORED,
    kSelectionDisabled = OVRA_SELECTION_DISABLED,
};

// The stream index of a track, or -1 (no container, no such track).
int32_t stream_of_track(const AVFormatContext* container, AVMediaType type, int32_t track);
// The ordinal of a stream among the streams of its type, or -1.
int32_t track_of_stream(const AVFormatContext* container, AVMediaType type, int32_t stream_index);

void sync_audio_selection(FfiMediaInfo& info, const AVFormatContext* container, int32_t selected_stream);
void sync_subtitle_selection(FfiMediaInfo& info, const AVFormatContext* container, int32_t selected_stream);

}  // namespace ovra::decoding
