// Renaming a track's file or an album's folder, locally or on the cloud drive, and bringing the
// index, the folders and the featured lists up to date.
//
// Every refusal comes before anything changes on disk or in the cloud. A local rename never
// replaces an existing file or folder (it is refused, and a target that appears meanwhile makes
// the rename fail rather than be overwritten). An album folder is renamed only when it holds the
// album's tracks alone: any other indexed track or music-folder root anywhere below it would be
// left with a stale path, so the rename is refused. A local rename holds the track index's lock
// from its read to its last write, the disk rename included, so no scan stores in between and
// drops the files it no longer finds at their old paths. A cloud rename lets the lock go before its
// network request; the index is then re-read and rewritten under its lock, so edits made meanwhile
// survive. Blocking; task threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "cloud/cloud_state.h"
#include "common/runtime/clock.h"
#include "music/storage.h"

namespace ovidra::music {

// The trimmed name, or music_name_invalid ("{label}不能为空，也不能包含路径分隔符").
Outcome<std::string> validate_music_name(std::string_view name, std::string_view label);
// `next` with the audio extension of `current` (see the rules in rename.cpp).
std::string preserve_audio_extension(std::string_view current, std::string_view next);

Outcome<TrackRow> rename_track(const std::filesystem::path& data_folder, cloud115::Cloud115State* cloud,
                               std::string_view file_id, std::string_view new_name,
                               const runtime::Clock& clock = runtime::system_clock());
Outcome<AlbumRow> rename_album(const std::filesystem::path& data_folder, cloud115::Cloud115State* cloud,
                               std::int64_t album_id, std::string_view new_name);

}  // namespace ovidra::music
