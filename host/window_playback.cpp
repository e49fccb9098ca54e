/*
 * Closes the sessions of windows that go away, in a fixed order: state out of the registry, work
 * in flight superseded, then the close.
 */
#include "host/window_playback.h"

#include "common/runtime/task_pool.h"
#include "host/media_open.h"

namespace ovidra::coreovra {

void close_destroyed_window(PlaybackCoreRegistry& registry, std::string_view label) {
  std::optional<PlaybackCoreState> state = registry.remove(label);
  if (!state) return;
  state->supersede_in_flight();
  // The task captures its own copy, because the local state may be gone before it runs.
  runtime::blocking_pool().spawn([state = *state] { close_playback_core_blocking(*state.inner); });
}

void close_every_window_blocking(PlaybackCoreRegistry& registry) {
  for (const PlaybackCoreState& state : registry.remove_all()) {
    state.supersede_in_flight();
    close_playback_core_blocking(*state.inner);
  }
}

}  // namespace ovidra::coreovra
