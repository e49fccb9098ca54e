// The lyric of one track, as the lyrics panel asks for it: the stored lyric when usable (unless
// forced), else the first compatible lyric the online chain finds, stored on the track.
//
// An empty fileId, or one no track has, searches with the given title, artist and duration and
// stores nothing. A forced search that finds nothing falls back to the stored lyric. Errors are
// the index's read and write errors and music_lyric_invalid. Blocking; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "music/lyrics/lyric_song.h"
#include "music/storage.h"

namespace ovidra::music {

Outcome<std::optional<MusicLyricSong>> fetch_track_lyric(const std::filesystem::path& data, std::string_view file_id,
                                                         std::string_view title, std::string_view artist,
                                                         std::optional<std::uint64_t> duration_ms, bool force);

}  // namespace ovidra::music
