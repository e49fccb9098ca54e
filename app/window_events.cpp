/*
 * Releases what the state keeps for a destroyed window, registry entry first, then playback core;
 * the main label returns early.
 */
#include "app/window_events.h"

#include "host/window_playback.h"

namespace ovidra::app {

void forget_destroyed_window(RuntimeState& state, std::string_view label) {
  if (label == kMainWindowLabel) return;
  state.playback_windows.remove(label);
  coreovra::close_destroyed_window(state.playback_cores, label);
}

}  // namespace ovidra::app
