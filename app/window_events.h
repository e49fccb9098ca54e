// What the shell does when a window goes away.
//
// A destroyed player window's entry leaves the playback-window registry, so its label is free for
// the next medium, and its playback state is closed (host/window_playback.h). The destruction of "main" and every other window event change nothing here.
// Main thread (the window-event listener).
#pragma once

#include <string_view>

#include "app/runtime_state.h"

namespace ovidra::app {

inline constexpr std::string_view kMainWindowLabel = "main";

void forget_destroyed_window(RuntimeState& state, std::string_view label);

}  // namespace ovidra::app
