// What the playback host does when a player window is destroyed: the window's playback state
// leaves the registry, both of its counters are raised (so a late open, seek or callback of the
// old session never reaches a state the next window of that label makes), and its session is
// closed on the blocking pool. Any thread; returns at once.
#pragma once

#include <string_view>

#include "host/playback_state.h"

namespace ovidra::coreovra {

void close_destroyed_window(PlaybackCoreRegistry& registry, std::string_view label);

// At exit, once the main loop has ended: every window's session is closed on the calling thread,
// so no core thread still runs while the program's static objects are destroyed.
void close_every_window_blocking(PlaybackCoreRegistry& registry);

}  // namespace ovidra::coreovra
