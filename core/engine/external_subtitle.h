// External subtitle assets: subtitle files the host adds beside the medium.
//
// A load reads the whole file with FFmpeg (the "file" protocol only, so a URL or any other
// protocol is refused as unopenable; text in GBK, Big5, UTF-16 and the like is turned into UTF-8
// first) and decodes every subtitle into cues, converted like the
// embedded subtitle lane converts its rectangles: ASS dialogue and plain text become text cues,
// palette bitmaps (DVD, DVB, XSUB, PGS) premultiplied RGBA bitmap cues, an empty subtitle of a
// bitmap codec a clear cue. Each asset gets a positive id (1 after every clear) and the subtitle
// track index that follows the embedded subtitle streams and the assets before it (so indexes
// shift down when an earlier asset is unloaded; the stable id -100000 - id never changes). The
// media information lists the assets after the embedded subtitle tracks. Selecting an asset
// switches the embedded subtitle path off and hands all of its cues to the host at once through
// slot 8. Assets live until they are unloaded, the next open or the player's end.
//
// Threads: the table is guarded by its own leaf lock, never held while a file is read or a host
// callback runs; cues are delivered from a copy taken under it. The file is read with no player
// lock held; the insert re-checks that the medium is still the one the load began on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/engine/lock_order.h"
#include "core/include/ovidra_core_media.h"

struct AVFormatContext;
struct OvraPlayer;

namespace ovra::engine {

inline constexpr int32_t kMaxExternalSubtitles = 16;
inline constexpr int32_t kMaxSubtitleTracks = 64;

enum class CueKind : uint32_t { kText = 0, kBitmap = 1, kClear = 2 };

struct ExternalSubtitleCue {
    CueKind kind = CueKind::kText;
    double start = 0.0;
    double end = 0.0;  // equals start for a clear cue
    std::string text;
    std::vector<uint8_t> bitmap;  // width x height premultiplied RGBA
    int32_t width = 0;
    int32_t height = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t video_width = 0;  // the frame x and y refer to
    int32_t video_height = 0;
};

struct ExternalSubtitleAsset {
    int32_t id = 0;
    uint32_t codec_id = 0;
    std::string language;
    std::string title;
    std::string source;
    std::vector<ExternalSubtitleCue> cues;

    // The stable track id: fixed for the asset's life, apart from every embedded stream index.
    int32_t stream_index() const { return -100000 - id; }
    // Listed as a bitmap track: bitmap cues and no text cue.
    bool bitmap_only() const;
};

struct ExternalSubtitleTable {
    RankedMutex lock{LockRank::kLeaf};
    std::vector<ExternalSubtitleAsset> assets;  // slot order (guarded by lock, as below)
    int32_t next_id = 1;
    int32_t selected_id = -1;
};

// The frame size bitmap positions refer to; below 1 when the medium has none.
struct VideoSize {
    int32_t width = 0;
    int32_t height = 0;
};

// Reads and decodes `source` into `asset` (language and title default as the load rules say;
// `video` decides bitmap alpha and fills the cues' video size). Text in another encoding than
// UTF-8 is converted first (external_subtitle_text.h). 0, or OVRA_ERR_DEMUX_OPEN,
// OVRA_ERR_NO_STREAMS (no subtitle stream or no cue), OVRA_ERR_DECODER (decoder set-up, or text
// in an encoding that cannot be read), OVRA_ERR_NO_MEMORY, OVRA_ERR_UNSUPPORTED (no decoder for
// the codec).
int32_t read_external_subtitle(const char* source, const char* language, const char* title, VideoSize video,
                               ExternalSubtitleAsset& asset);

// Forgets every asset and the selection; the next id becomes 1.
void clear_external_subtitles(ExternalSubtitleTable& table);

// Forgets the selection only (another subtitle track was chosen).
void clear_external_subtitle_selection(ExternalSubtitleTable& table);

// The media information entries of the assets, in track order after the embedded subtitle
// streams of `container`. Takes the table's lock: call it with no other leaf lock held.
std::vector<FfiSubtitleTrackInfo> external_subtitle_entries(ExternalSubtitleTable& table,
                                                            const AVFormatContext* container);

// Appends `entries` to one copy of the media information: the subtitle track count becomes
// min(embedded, 64) plus the entries that fit in 64, and a selected entry becomes the selected
// subtitle track. Pure: the caller guards the record.
void apply_external_subtitle_entries(FfiMediaInfo& info, const std::vector<FfiSubtitleTrackInfo>& entries,
                                     const AVFormatContext* container);

// The id of the asset that subtitle track `track` names, or 0 (no such asset, no open medium, or
// a null player). Takes the player's media operation and the table's lock.
int32_t external_subtitle_at_track(OvraPlayer* player, int32_t track);

// The number of subtitle streams of the container (0 for none).
int32_t embedded_subtitle_count(const AVFormatContext* container);

}  // namespace ovra::engine
