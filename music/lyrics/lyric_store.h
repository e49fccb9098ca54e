// A track's one stored lyric: storing, reading back and importing lyric files.
//
// store_lyric writes a usable lyric and its source label onto the track with that fileId, holding
// the tracks index lock from read to write; a lyric that is not usable is music_lyric_invalid, and
// for a fileId no track has the song comes back unchanged with nothing written. import_lyric_file reads a
// .lrc or .txt file of at most 2 MiB, decoded as UTF-16 LE/BE (by its byte-order mark) or else as
// UTF-8 (a mark is dropped), and stores it with the source "本地导入". Errors are the
// music_lyric_* CommandErrors (not retryable) and the index's storage errors. Blocking (files);
// any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "music/lyrics/lyric_song.h"
#include "music/records.h"
#include "music/storage.h"

namespace ovidra::music {

inline constexpr std::uint64_t kMaxLyricFileBytes = 2 * 1024 * 1024;

Outcome<MusicLyricSong> store_lyric(const std::filesystem::path& data_folder, std::string_view file_id,
                                    const MusicLyricSong& song);

// The track's lyric when it is usable for the track's title (its file name without one).
std::optional<MusicLyricSong> cached_lyric(const TrackRow& track);

// The online result when there is one, else the stored lyric.
std::optional<MusicLyricSong> lyric_query_or_cached(std::optional<MusicLyricSong> online,
                                                    std::optional<MusicLyricSong> cached);

// The decoded text of a lyric file's bytes; nothing when no encoding fits.
std::optional<std::string> decode_lyric_file(std::string_view bytes);

Outcome<MusicLyricSong> import_lyric_file(const std::filesystem::path& data_folder, std::string_view file_id,
                                          std::string_view path, std::string_view title, std::string_view artist,
                                          std::optional<std::uint64_t> duration_ms);

}  // namespace ovidra::music
