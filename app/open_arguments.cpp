#include "app/open_arguments.h"

#include <utility>

#include "common/text/utf8.h"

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
  std::vector<std::string> arguments;
  for (std::size_t i = 1; i < argv.size(); ++i) arguments.push_back(text::lossy_utf8(argv[i]));
  return arguments;
}

}  // namespace ovidra::app
