/*
 * Grants request starts one caller at a time, sleeping until both the gap and the window limit
 * allow the next. The queue lock is held through the sleep, so forget also waits behind queued
 * callers.
 */
#include "common/runtime/request_gate.h"

#include <algorithm>
#include <mutex>

namespace ovidra::runtime {

RequestGate::RequestGate(const RequestGateLimits& limits, const Clock& clock, Sleeper& sleeper)
    : limits_(limits), clock_(clock), sleeper_(sleeper) {}

MonotonicTime RequestGate::wait_for_slot(Duration gap) {
  std::lock_guard turn(queue_);
  for (;;) {
    const auto now = clock_.monotonic_now();
    const auto wait = wait_needed(now, gap);
    if (wait <= Duration::zero()) {
      // Kept so that forget can step back once; after that no earlier start is known.
      previous_start_ = last_start_;
      last_start_ = now;
      if (limits_.burst > 0) recent_starts_.push_back(now);
      return now;
    }
    sleeper_.sleep_for(wait);
  }
}

void RequestGate::forget(MonotonicTime start) {
  std::lock_guard turn(queue_);
  const auto recorded = std::find(recent_starts_.begin(), recent_starts_.end(), start);
  if (recorded != recent_starts_.end()) recent_starts_.erase(recorded);
  // A later start already governs the gap when `start` is not the last one.
  if (last_start_ != start) return;
  last_start_ = previous_start_;
  previous_start_.reset();
}

Duration RequestGate::wait_needed(MonotonicTime now, Duration gap) {
  while (!recent_starts_.empty() && now - recent_starts_.front() >= limits_.window) recent_starts_.pop_front();

  const auto effective_gap = std::max(gap, limits_.min_gap);
  // With a gap of 200 ms and the last start 150 ms ago, 50 ms remain.
  auto gap_wait = last_start_ ? effective_gap - (now - *last_start_) : Duration::zero();
  auto window_wait = Duration::zero();
  // With a burst of 3, a 1 s window and starts at 0, 100 and 200 ms, a call at 300 ms waits 700
  // ms, until the oldest leaves.
  if (limits_.burst > 0 && recent_starts_.size() >= limits_.burst)
    window_wait = limits_.window - (now - recent_starts_.front());
  return std::max({gap_wait, window_wait, Duration::zero()});
}

}  // namespace ovidra::runtime
