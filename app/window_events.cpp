#include "app/window_events.h"

namespace ovidra::app {

void forget_destroyed_window(RuntimeState& state, std::string_view label) {
  if (label == kMainWindowLabel) return;
  state.playback_windows.remove(label);
}

}  // namespace ovidra::app
