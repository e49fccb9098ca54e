// The player-window commands over the desktop's windows: player windows are transparent (the
// native video shows through the page) with the overlay title bar of the main window, and open
// cascaded from the main window's corner, one step further for each label. `registry` and
// `desktop` must outlive the bodies.
#pragma once

#include "common/command/command_body.h"
#include "app/playback_window_registry.h"

namespace ovidra::webview {
class Application;
}

namespace ovidra::app {

void register_desktop_playback_window_commands(command::CommandBodies& bodies, PlaybackWindowRegistry& registry,
                                               webview::Application& desktop);

}  // namespace ovidra::app
