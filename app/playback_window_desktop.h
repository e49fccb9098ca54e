// The player-window commands over the desktop's windows: player windows are transparent (the
// native video shows through the page) with the overlay title bar of the main window.
#pragma once

#include "app/command_body.h"

namespace ovidra::app {

void register_desktop_playback_window_commands(CommandBodies& bodies);

}  // namespace ovidra::app
