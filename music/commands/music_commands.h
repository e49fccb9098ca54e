// The page's music commands, bound to the dispatcher's table.
//
// Listing, featured, edit, folder and cancel commands (and the dispatcher's music_reorder) run
// synchronously; the scans and renames run as tasks. The scans take the music scan-running flag
// of RuntimeState with an atomic exchange (a second scan answers music_scan_busy and leaves both
// flags alone) and clear it and the cancel flag when they end. Every body reads its arguments
// first and works below `data_folder`, the application data folder the shell hands over. `clock`
// stamps folders; it must outlive the bodies. Bind once at start-up.
#pragma once

#include <filesystem>

#include "app/command_body.h"
#include "common/runtime/clock.h"

namespace ovidra::music {

void register_music_commands(app::CommandBodies& bodies, const std::filesystem::path& data_folder,
                             const runtime::Clock& clock = runtime::system_clock());

}  // namespace ovidra::music
