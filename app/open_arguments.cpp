/*
 * Prepares the launch arguments for the page and keeps them in a locked list in RuntimeState until
 * they are taken. Queueing appends, taking empties the list, and announcing does both a queue and
 * an event.
 */
#include "app/open_arguments.h"

#include <filesystem>
#include <system_error>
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
  // Queued before the event goes out, so a page that answers the event with a take finds the
  // entries there.
  queue_open_arguments(state, arguments);
  events.emit_all(kOpenArgumentsEvent, json::Value(arguments));
}

std::vector<std::string> take_open_arguments(RuntimeState& state) {
  auto pending = state.pending_open_arguments.lock();
  if (pending.poisoned()) return {};
  return std::exchange(*pending, {});
}

namespace {

namespace fs = std::filesystem;

std::string as_launched(const std::string& argument, const std::string& folder) {
  if (argument.empty() || argument.find("://") != std::string::npos) return argument;
  fs::path path(argument);
  std::error_code error;
  // A relative name not found in the folder stays as it was given. With folder "/home/a", an
  // existing "../b.mkv" becomes "/home/b.mkv".
  if (path.is_relative() && !folder.empty() && fs::exists(fs::path(folder) / path, error)) {
    path = (fs::path(folder) / path).lexically_normal();
  }
  std::string named = path.string();
  if (fs::is_directory(path, error) && !named.ends_with('/')) named += '/';
  return named;
}

}  // namespace

std::vector<std::string> launch_open_arguments(const std::vector<std::string>& argv, const std::string& folder) {
  std::vector<std::string> arguments;
  // Starts at 1 to skip the program path; an empty argv gives an empty list.
  for (std::size_t i = 1; i < argv.size(); ++i) arguments.push_back(text::lossy_utf8(as_launched(argv[i], folder)));
  return arguments;
}

}  // namespace ovidra::app
