// A shared atomic boolean handle: cancel requests and "job running" marks.
//
// Copies share one flag, so a background task keeps its own handle after the command that started
// it has answered. The flag publishes nothing but itself (no other data is ordered by it). A
// default-constructed flag is false and owns its own state. Any thread.
#pragma once

#include <atomic>
#include <memory>

namespace ovidra::runtime {

class SharedFlag {
 public:
  SharedFlag() : state_(std::make_shared<std::atomic<bool>>(false)) {}

  void set() { state_->store(true); }
  void clear() { state_->store(false); }
  bool is_set() const { return state_->load(); }
  // Stores `value` and returns the previous value (test-and-set for "already running").
  bool exchange(bool value) { return state_->exchange(value); }

 private:
  std::shared_ptr<std::atomic<bool>> state_;
};

}  // namespace ovidra::runtime
