/*
 * Collects emitted events in one vector that tests can copy from or block on. Both emit calls go
 * through record(), which appends under mutex_ and then signals recorded_. The waiting calls check
 * the vector under the same mutex, so no event can slip in between a failed check and the sleep.
 */
#include "testing/support/recording_emitter.h"

#include <algorithm>

namespace ovidra::testing {

void RecordingEmitter::emit_all(std::string_view event, const json::Value& payload) {
  record({std::nullopt, std::string(event), payload});
}

void RecordingEmitter::emit_to(std::string_view label, std::string_view event, const json::Value& payload) {
  record({std::string(label), std::string(event), payload});
}

void RecordingEmitter::record(RecordedEvent event) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  // Waiters may be looking for different events, so all are woken to check their own condition.
  recorded_.notify_all();
}

std::vector<RecordedEvent> RecordingEmitter::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<RecordedEvent> RecordingEmitter::events_named(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedEvent> named;
  std::copy_if(events_.begin(), events_.end(), std::back_inserter(named),
               [name](const RecordedEvent& e) { return e.name == name; });
  return named;
}

void RecordingEmitter::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

// The caller must hold mutex_. The result is a copy of the earliest match, so it outlives the
// lock.
std::optional<RecordedEvent> RecordingEmitter::find_locked(const Match& match) const {
  const auto found = std::find_if(events_.begin(), events_.end(), match);
  if (found == events_.end()) return std::nullopt;
  return *found;
}

std::optional<RecordedEvent> RecordingEmitter::wait_until(const Match& match, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  std::optional<RecordedEvent> found;
  // The check runs before the first sleep, so an event already recorded returns at once. `match`
  // runs with mutex_ held and must not call back into this emitter.
  recorded_.wait_for(lock, timeout, [&] { return (found = find_locked(match)).has_value(); });
  return found;
}

std::optional<RecordedEvent> RecordingEmitter::wait_for(std::string_view name,
                                                        std::chrono::milliseconds timeout) const {
  return wait_until([name](const RecordedEvent& e) { return e.name == name; }, timeout);
}

bool RecordingEmitter::wait_for_count(std::string_view name, std::size_t count,
                                      std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return recorded_.wait_for(lock, timeout, [&] {
    const auto named =
        std::count_if(events_.begin(), events_.end(), [name](const RecordedEvent& e) { return e.name == name; });
    // Events from before the call count too: with one already recorded, a count of 2 needs one
    // more.
    return static_cast<std::size_t>(named) >= count;
  });
}

}  // namespace ovidra::testing
