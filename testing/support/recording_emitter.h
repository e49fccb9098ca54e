// RecordingEmitter: an EventEmitter for tests that keeps every event it is given.
//
// Each emit is recorded with its target (a window label, or none for "every window"), its name
// and a copy of its payload, in arrival order. Emitting and reading are safe from any thread at
// once; the wait functions block the calling test thread until a matching event has been
// recorded (before or during the wait) or the timeout passes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/events/event_emitter.h"
#include "common/json/value.h"

namespace ovidra::testing {

struct RecordedEvent {
  std::optional<std::string> target;  // nullopt: sent to every window
  std::string name;
  json::Value payload;
};

class RecordingEmitter : public events::EventEmitter {
 public:
  using Match = std::function<bool(const RecordedEvent&)>;

  void emit_all(std::string_view event, const json::Value& payload) override;
  void emit_to(std::string_view label, std::string_view event, const json::Value& payload) override;

  std::vector<RecordedEvent> events() const;
  std::vector<RecordedEvent> events_named(std::string_view name) const;
  void clear();

  // The first recorded event that matches, waiting up to `timeout` for it.
  std::optional<RecordedEvent> wait_until(const Match& match, std::chrono::milliseconds timeout) const;
  std::optional<RecordedEvent> wait_for(std::string_view name, std::chrono::milliseconds timeout) const;
  // True once at least `count` events named `name` have been recorded within `timeout`.
  bool wait_for_count(std::string_view name, std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  void record(RecordedEvent event);
  std::optional<RecordedEvent> find_locked(const Match& match) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable recorded_;
  std::vector<RecordedEvent> events_;
};

}  // namespace ovidra::testing
