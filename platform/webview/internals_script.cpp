/*
 * The page's script is a fixed template in which internals_script() fills in the window's label.
 * In the page, calls leave through invoke() as requests to the ipc scheme, and events come back
 * through deliver(), which finds its handlers in the map that listen() fills.
 */
#include "platform/webview/internals_script.h"

#include "common/json/value.h"

namespace ovidra::webview {
namespace {

// The early return keeps the first object if the script runs twice in a page. invoke() picks
// resolve or reject by HTTP status, and JSON or raw bytes by Content-Type. listen() stores a
// handler only once event:listen has succeeded, and `active` limits each unlisten function to one
// event:unlisten. deliver() walks a copy of the handlers, so one may unlisten during delivery, and
// catches each error so the others still run.
constexpr std::string_view kScript = R"js(
(() => {
  if (window.__OVIDRA_INTERNALS__) return;
  const label = __LABEL__;
  const handlers = new Map();
  let nextId = 1;

  async function invoke(command, args) {
    const body = JSON.stringify(args === undefined ? {} : args);
    const response = await fetch('ipc://localhost/' + encodeURIComponent(command), {
      method: 'POST',
      headers: { 'Content-Type': 'text/plain' },
      body,
    });
    const type = response.headers.get('Content-Type') || '';
    const isJson = type.startsWith('application/json');
    if (response.ok) return isJson ? response.json() : response.arrayBuffer();
    throw isJson ? await response.json() : await response.text();
  }

  async function listen(event, handler) {
    await invoke('event:listen', { event });
    const id = nextId++;
    if (!handlers.has(event)) handlers.set(event, new Map());
    handlers.get(event).set(id, handler);
    let active = true;
    return () => {
      if (!active) return;
      active = false;
      const forEvent = handlers.get(event);
      if (forEvent) forEvent.delete(id);
      invoke('event:unlisten', { event }).catch(() => {});
    };
  }

  function deliver(record) {
    const forEvent = handlers.get(record.event);
    if (!forEvent) return;
    for (const handler of Array.from(forEvent.values())) {
      try { handler(record); } catch (error) { console.error(error); }
    }
  }

  const internals = Object.freeze({
    label,
    invoke,
    listen,
    emit: (event, payload) => invoke('event:emit', { event, payload: payload === undefined ? null : payload }),
    emitTo: (target, event, payload) =>
      invoke('event:emit_to', { target, event, payload: payload === undefined ? null : payload }),
    convertFileSrc: (path) => 'asset://localhost/' + encodeURIComponent(path),
    deliver,
  });
  Object.defineProperty(window, '__OVIDRA_INTERNALS__', { value: internals, writable: false, configurable: false });
})();
)js";

}  // namespace

std::string internals_script(std::string_view window_label) {
  std::string script(kScript);
  // Dumping the label as JSON adds the quotes and escapes, so main becomes "main" and a quote
  // inside a label cannot end the string early.
  const std::string label = json::Value(std::string(window_label)).dump();
  // 9 is the length of __LABEL__. The placeholder must stay in the script, since replace() throws
  // when find() returns npos.
  script.replace(script.find("__LABEL__"), 9, label);
  return script;
}

}  // namespace ovidra::webview
