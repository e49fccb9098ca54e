// EventEmitter: how backend modules send events to the page.
//
// The desktop layer implements it over its windows; tests use the recording emitter in
// testing/support. Payloads are JSON values with camelCase keys. Safe to call from any thread:
// an implementation hands delivery to the thread that owns the windows.
#pragma once

#include <string_view>

#include "common/json/value.h"

namespace ovidra::events {

class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  // Delivers `event` to every window.
  virtual void emit_all(std::string_view event, const json::Value& payload) = 0;
  // Delivers `event` only to the window with `label`; nothing happens when no such window exists.
  virtual void emit_to(std::string_view label, std::string_view event, const json::Value& payload) = 0;
};

}  // namespace ovidra::events
