// External subtitle assets: subtitle files the host adds beside the medium.
//
// A load reads the whole file with FFmpeg (the "file" protocol only, so a URL or any other
// protocol is refused as unopenable) and decodes every subtitle into cues, converted like the
// embedded subtitle lane converts its rectangles: ASS dialogue and plain text become text cues,
// an empty subtitle of a bitmap codec a clear cue. Bitmap rectangles are not converted (the
// embedded lane does not convert them either). Each asset gets a positive id (1 after every
// clear) and the subtitle track index that follows the embedded subtitle streams and the assets
// before it. Selecting an asset switches the embedded subtitle path off and hands all of its
// cues to the host at once through slot 8. Assets live until the next open or the player's end.
//
// Threads: the table is guarded by its own leaf lock, never held while a file is read or a host
// callback runs; cues are delivered from a copy taken under it. The file is read with no player
// lock held; the insert re-checks that the medium is still the one the load began on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/engine/lock_order.h"

struct AVFormatContext;
struct OvraPlayer;

namespace ovra::engine {

inline constexpr int32_t kMaxExternalSubtitles = 16;
inline constexpr int32_t kMaxSubtitleTracks = 64;

struct ExternalSubtitleCue {
    double start = 0.0;
    double end = 0.0;
    std::string text;  // empty for a clear cue
};

struct ExternalSubtitleAsset {
    int32_t id = 0;
    uint32_t codec_id = 0;
    std::string language;
    std::string title;
    std::string source;
    std::vector<ExternalSubtitleCue> cues;
};

struct ExternalSubtitleTable {
    RankedMutex lock{LockRank::kLeaf};
    std::vector<ExternalSubtitleAsset> assets;  // slot order (guarded by lock, as below)
    int32_t next_id = 1;
    int32_t selected_id = -1;
};

// Reads and decodes `source` into `asset` (language and title default as the load rules say).
// 0, or OVRA_ERR_DEMUX_OPEN, OVRA_ERR_NO_STREAMS (no subtitle stream or no cue), OVRA_ERR_DECODER,
// OVRA_ERR_NO_MEMORY, OVRA_ERR_UNSUPPORTED (no decoder for the codec).
int32_t read_external_subtitle(const char* source, const char* language, const char* title,
                               ExternalSubtitleAsset& asset);

// Forgets every asset and the selection; the next id becomes 1.
void clear_external_subtitles(ExternalSubtitleTable& table);

// Forgets the selection only (another subtitle track was chosen).
void clear_external_subtitle_selection(ExternalSubtitleTable& table);

// The subtitle track index of the selected asset, -1 when none is selected. Takes the table's
// lock: call it with no other leaf lock held.
int32_t selected_external_subtitle_track(ExternalSubtitleTable& table, const AVFormatContext* container);

}  // namespace ovra::engine
