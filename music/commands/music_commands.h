// The page's music commands, bound to the dispatcher's table.
//
// Listing, featured, edit, folder and cancel commands (and the dispatcher's music_reorder) run
// synchronously; the scans and renames run as tasks. The scans take the scan-running flag of
// `state` with an atomic exchange (a second scan answers music_scan_busy and leaves both flags
// alone) and clear it and the cancel flag when they end. `cloud` is the shell's slot of the
// cloud-drive state, filled before any command runs (null: cloud folders are neither scanned nor
// renamed). Every body reads its arguments first and works below `data_folder`, the application
// data folder the shell hands over. `clock` stamps folders. `state`, `cloud` and `clock` must
// outlive the bodies. Bind once at start-up.
#pragma once

#include <filesystem>
#include <memory>

#include "common/command/command_body.h"
#include "cloud/cloud_state.h"
#include "music/commands/music_state.h"
#include "common/runtime/clock.h"

namespace ovidra::music {

void register_music_commands(command::CommandBodies& bodies, MusicState& state,
                             const std::shared_ptr<cloud115::Cloud115State>& cloud,
                             const std::filesystem::path& data_folder,
                             const runtime::Clock& clock = runtime::system_clock());

}  // namespace ovidra::music
