// The lyric, cover, artist-image and accent commands of the music library, bound to the
// dispatcher's table (called from register_music_commands).
//
// music_import_lyric, music_apply_lyric and the three picture setters run synchronously; the
// lookups, the automatic choices, music_enrich_covers (stopped by the music cancel flag) and
// music_cover_accent run as tasks. Every body reads its arguments first and works below
// `data_folder`. `state` (its cancel flag) must outlive the bodies. Bind once at start-up.
#pragma once

#include <filesystem>

#include "common/command/command_body.h"
#include "music/commands/music_state.h"

namespace ovidra::music {

void register_lyric_cover_commands(command::CommandBodies& bodies, const MusicState& state,
                                   const std::filesystem::path& data_folder);

}  // namespace ovidra::music
