// FakeFeedback: a CoreFeedback that records each call as a line of text, for the host's
// self-tests. No player is needed behind it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "testing/host/core_feedback.h"

namespace ovidra::testing {

// The overrides ignore the player and turn their arguments into one line through add(), so tests
// can compare whole call sequences as strings. Calls may come from several threads.
class FakeFeedback final : public CoreFeedback {
 public:
  void update_audio_clock(OvraPlayer*, double seconds) override { add("clock " + format(seconds)); }
  void note_audio_clock_realign_observed(OvraPlayer*, double seconds) override { add("realign " + format(seconds)); }
  void set_external_clock(OvraPlayer*, bool enabled) override { add(enabled ? "external 1" : "external 0"); }
  void set_audio_output_active(OvraPlayer*, bool active) override { add(active ? "active 1" : "active 0"); }
  void note_first_audible_audio_output(OvraPlayer*) override { add("first audible"); }
  void note_video_output_presented(OvraPlayer*) override { add("presented"); }
  void note_visible_video_frontier(OvraPlayer*, int64_t generation, double pts) override {
    add("frontier " + std::to_string(generation) + " " + format(pts));
  }

  // Returns a copy made under the lock, so a test can go through it while other threads still add
  // lines.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // Searches the log from its start, so a call made before the wait began counts too. Returns
  // false if the line is still absent at the timeout.
  bool wait_for_call(const std::string& call, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      for (const auto& c : calls_) {
        if (c == call) return true;
      }
      return false;
    });
  }

 private:
  // Three decimals hide floating-point noise and fix the spelling tests must use: 0.06 becomes
  // "0.060".
  static std::string format(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
  }
  void add(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    changed_.notify_all();
  }

  // Mutable because the const readers must lock and wait as well.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> calls_;
};

}  // namespace ovidra::testing
