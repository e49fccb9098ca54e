// The script every page of the layer gets at document start: `window.__OVIDRA_INTERNALS__`.
//
//   invoke(command, args = {}) -> Promise   a call over the ipc scheme; resolves with the JSON value
//                                           (or an ArrayBuffer for a binary answer), rejects with a
//                                           CommandError object or the bridge's text
//   listen(event, handler) -> Promise<unlisten>   handler gets {event, payload, source}; source is
//                                                 the emitting window's label, null for the program
//   emit(event, payload), emitTo(label, event, payload) -> Promise   emitTo rejects when no
//                                           window has that label (any more)
//   label                                   the window's label (read-only)
//   convertFileSrc(path) -> "asset://localhost/<percent-encoded path>"
//   deliver(record)                         used by the layer to hand an event to the page
// The object and its functions are frozen and the property cannot be replaced.
#pragma once

#include <string>
#include <string_view>

namespace ovidra::webview {

std::string internals_script(std::string_view window_label);

}  // namespace ovidra::webview
