// Open arguments: paths and URLs handed to the program, queued until the page takes them.
//
// The page asks for them with take_open_arguments once it has loaded; a page that is already
// running also hears of later ones through the event "ovidra:open-arguments" (payload: the JSON
// array of the new entries), so it may see an entry twice: as the event and in the next take.
// When pending_open_arguments is poisoned nothing is queued (events still go out) and take answers
// the empty list. Each access holds the lock only for the append or the take. Any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/runtime_state.h"
#include "common/events/event_emitter.h"

namespace ovidra::app {

inline constexpr std::string_view kOpenArgumentsEvent = "ovidra:open-arguments";

// Appends `arguments` to the pending list.
void queue_open_arguments(RuntimeState& state, const std::vector<std::string>& arguments);

// Queues a non-empty list and announces it to every window; an empty list does nothing.
void emit_open_arguments(RuntimeState& state, events::EventEmitter& events, const std::vector<std::string>& arguments);

// Takes the whole pending list out, leaving it empty.
std::vector<std::string> take_open_arguments(RuntimeState& state);

// What a launch hands over to be opened: its arguments without the first, the program's own path.
// A relative argument that names something inside `folder` (the launch's working folder; empty:
// none) becomes that absolute path, and a path that names a folder ends in "/", so that the page
// can say why a folder does not open. The page works on text: bytes that are not UTF-8 become
// U+FFFD. Reads the file system, nothing more.
std::vector<std::string> launch_open_arguments(const std::vector<std::string>& argv, const std::string& folder);

}  // namespace ovidra::app
