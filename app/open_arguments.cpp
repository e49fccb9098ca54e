#include "app/open_arguments.h"

#include <utility>

namespace ovidra::app {

void queue_open_arguments(RuntimeState& state, const std::vector<std::string>& arguments) {
  auto pending = state.pending_open_arguments.lock();
  if (pending.poisoned()) return;
  pending->insert(pending->end(), arguments.begin(), arguments.end());
}

void emit_open_arguments(RuntimeState& state, events::EventEmitter& events, const std::vector<std::string>& arguments) {
  if (arguments.empty()) return;
  queue_open_arguments(state, arguments);
  events.emit_all(kOpenArgumentsEvent, json::Value(arguments));
}

std::vector<std::string> take_open_arguments(RuntimeState& state) {
  auto pending = state.pending_open_arguments.lock();
  if (pending.poisoned()) return {};
  return std::exchange(*pending, {});
}

std::vector<std::string> launch_open_arguments(const std::vector<std::string>& argv) {
  if (argv.empty()) return {};
  return std::vector<std::string>(argv.begin() + 1, argv.end());
}

}  // namespace ovidra::app
