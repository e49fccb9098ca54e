// CoreLogLines: the core's log lines that begin with a prefix, collected through its log callback
// while the object lives. The callback is process-wide, so one collector at a time. With a level,
// the core logs at that level meanwhile and at its default (3) afterwards.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/include/ovidra_core_media.h"

namespace ovidra::testing {

class CoreLogLines {
 public:
  explicit CoreLogLines(std::string prefix, int32_t level = 0) : prefix_(std::move(prefix)), level_(level) {
    if (level_ > 0) ovra_set_log_level(level_);
    ovra_set_log_callback(
        [](int32_t, const char*, const char* message, void* self) {
          auto* me = static_cast<CoreLogLines*>(self);
          if (std::string_view(message).rfind(me->prefix_, 0) != 0) return;
          std::lock_guard<std::mutex> lock(me->mutex_);
          me->lines_.emplace_back(message);
        },
        this);
  }
  ~CoreLogLines() {
    ovra_set_log_callback(nullptr, nullptr);
    if (level_ > 0) ovra_set_log_level(3);
  }
  CoreLogLines(const CoreLogLines&) = delete;
  CoreLogLines& operator=(const CoreLogLines&) = delete;

  // Every line so far, after the core's queued log lines are delivered.
  std::vector<std::string> lines() {
    ovra_log_dispatch_flush();
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  std::vector<std::string> starting(std::string_view start) {
    std::vector<std::string> found;
    for (std::string& line : lines())
      if (line.rfind(start, 0) == 0) found.push_back(std::move(line));
    return found;
  }
  int count() { return static_cast<int>(lines().size()); }

 private:
  std::string prefix_;
  int32_t level_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace ovidra::testing
