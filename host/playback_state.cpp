/*
 * Keeps one playback state per window label and makes stale work detectable by counting. An open
 * takes its id from begin_open_request and later passes it to ensure_current_open_request, which
 * refuses it once another open or a call to supersede_in_flight has raised the counter. The
 * registry's functions hold its lock just for the lookup or change and hand states out by value.
 */
#include "host/playback_state.h"

namespace ovidra::coreovra {

std::uint64_t PlaybackCoreState::begin_open_request() const {
  seek_counter->fetch_add(1);
  // fetch_add returns the old value, so with the counter at 4 this open gets id 5, and an open
  // still holding 4 is refused from then on.
  const std::uint64_t id = open_counter->fetch_add(1) + 1;
  std::shared_ptr<CoreSession> current;
  {
    auto guard = inner->lock();
    if (guard.poisoned()) return id;
    current = guard->session;
  }
  // Runs after the guard is gone, so other users of `inner` need not wait for the shutdown; the
  // copied pointer keeps the session alive meanwhile.
  if (current) current->shutdown(/*media_transition=*/true);
  return id;
}

void PlaybackCoreState::supersede_in_flight() const {
  seek_counter->fetch_add(1);
  open_counter->fetch_add(1);
}

PlaybackCoreRegistry::PlaybackCoreRegistry(CoreHostEnvironment environment) : environment_(std::move(environment)) {}

PlaybackCoreState PlaybackCoreRegistry::for_window(std::string_view label) {
  auto windows = windows_->lock();
  // A broken registry still answers: the state it makes then lives only for this command.
  auto found = windows->find(std::string(label));
  if (found != windows->end()) return found->second;
  return windows->emplace(std::string(label), PlaybackCoreState{}).first->second;
}

std::optional<PlaybackCoreState> PlaybackCoreRegistry::get(std::string_view label) {
  auto windows = windows_->lock();
  if (windows.poisoned()) return std::nullopt;
  auto found = windows->find(std::string(label));
  if (found == windows->end()) return std::nullopt;
  return found->second;
}

std::optional<PlaybackCoreState> PlaybackCoreRegistry::remove(std::string_view label) {
  auto windows = windows_->lock();
  if (windows.poisoned()) return std::nullopt;
  auto found = windows->find(std::string(label));
  if (found == windows->end()) return std::nullopt;
  // Moved out first, because erase destroys the entry.
  PlaybackCoreState state = std::move(found->second);
  windows->erase(found);
  return state;
}

std::vector<PlaybackCoreState> PlaybackCoreRegistry::remove_all() {
  auto windows = windows_->lock();
  std::vector<PlaybackCoreState> states;
  if (windows.poisoned()) return states;
  // The moved-from states stay in the map until clear, under the same lock, so no lookup meets
  // one.
  for (auto& [label, state] : *windows) states.push_back(std::move(state));
  windows->clear();
  return states;
}

std::optional<CommandError> inner_unusable(const InnerGuard& guard) {
  if (!guard.poisoned()) return std::nullopt;
  return CommandError{"playback_core_state_unavailable", "Ovidra Core 状态暂时不可用", true};
}

CommandError open_cancelled_error() {
  return CommandError{"playback_core_open_cancelled", "媒体打开已被窗口关闭或新播放请求取消", true};
}

std::optional<CommandError> ensure_current_open_request(const PlaybackCoreState& state, std::uint64_t id) {
  if (state.open_counter->load(std::memory_order_acquire) == id) return std::nullopt;
  return open_cancelled_error();
}

CommandError session_unavailable_error() {
  return CommandError{"playback_core_session_unavailable", "播放会话尚未就绪，请等待媒体加载完成", true};
}

}  // namespace ovidra::coreovra
