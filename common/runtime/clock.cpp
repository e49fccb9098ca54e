/*
 * Provides the system clock and sleeper, and manual ones for tests in which sleeping just moves
 * the time. The manual sleeper drives the clock it was given, which must outlive it; each guards
 * its own state with its own mutex.
 */
#include "common/runtime/clock.h"

#include <thread>

namespace ovidra::runtime {
namespace {

class SystemClock final : public Clock {
 public:
  MonotonicTime monotonic_now() const override { return std::chrono::steady_clock::now(); }
  WallTime wall_now() const override { return std::chrono::system_clock::now(); }
};

class SystemSleeper final : public Sleeper {
 public:
  void sleep_for(Duration duration) override {
    if (duration > Duration::zero()) std::this_thread::sleep_for(duration);
  }
};

}  // namespace

// Never destroyed: pool threads outlive main and may still be reading the time or sleeping.
Clock& system_clock() {
  static auto* clock = new SystemClock;
  return *clock;
}

Sleeper& system_sleeper() {
  static auto* sleeper = new SystemSleeper;
  return *sleeper;
}

std::optional<std::uint64_t> unix_seconds(const Clock& clock) {
  auto since_epoch = clock.wall_now().time_since_epoch();
  // Tested before the cast, which truncates toward zero: half a second before 1970 would otherwise
  // read as 0. After 1970, 1.9 s gives 1.
  if (since_epoch < Duration::zero()) return std::nullopt;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

ManualClock::ManualClock(WallTime wall_start, MonotonicTime monotonic_start)
    : monotonic_(monotonic_start), wall_(wall_start) {}

MonotonicTime ManualClock::monotonic_now() const {
  std::lock_guard lock(mutex_);
  return monotonic_;
}

WallTime ManualClock::wall_now() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

void ManualClock::advance(Duration duration) {
  std::lock_guard lock(mutex_);
  monotonic_ += duration;
  wall_ += std::chrono::duration_cast<WallTime::duration>(duration);
}

// Moves the wall reading alone, forward or back, as when a system clock is reset; intervals
// measured on the monotonic reading are unaffected.
void ManualClock::set_wall(WallTime wall) {
  std::lock_guard lock(mutex_);
  wall_ = wall;
}

ManualSleeper::ManualSleeper(ManualClock& clock) : clock_(clock) {}

void ManualSleeper::sleep_for(Duration duration) {
  if (duration <= Duration::zero()) return;
  {
    // The lock covers only the record and is released before the clock takes its own, so the two
    // are not held together.
    std::lock_guard lock(mutex_);
    sleeps_.push_back(duration);
  }
  clock_.advance(duration);
}

std::vector<Duration> ManualSleeper::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

}  // namespace ovidra::runtime
