// Injectable time: a monotonic clock for intervals and deadlines, wall time for stamps.
//
// Code that waits or measures takes a Clock& and a Sleeper& instead of calling the system directly,
// so tests of 90 s, 300 s or 600 s rules run in microseconds: ManualSleeper advances a ManualClock
// by exactly the time asked and returns at once. system_clock() and system_sleeper() are the real
// ones, alive for the whole process. All classes here may be used from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace ovidra::runtime {

using MonotonicTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;
using Duration = std::chrono::nanoseconds;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual MonotonicTime monotonic_now() const = 0;
  virtual WallTime wall_now() const = 0;
};

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // Returns after at least `duration`; zero or negative returns at once.
  virtual void sleep_for(Duration duration) = 0;
};

Clock& system_clock();
Sleeper& system_sleeper();

// Whole seconds since 1970-01-01 UTC (rounded down); nothing when the wall clock reads before 1970,
// which callers report as their clock_unavailable error.
std::optional<std::uint64_t> unix_seconds(const Clock& clock);

// A clock that moves only when told. Starts at `monotonic_start` / `wall_start`; advance() moves
// both readings forward together.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(WallTime wall_start = WallTime(std::chrono::seconds(1'700'000'000)),
                       MonotonicTime monotonic_start = MonotonicTime(std::chrono::hours(1)));
  MonotonicTime monotonic_now() const override;
  WallTime wall_now() const override;
  void advance(Duration duration);
  void set_wall(WallTime wall);

 private:
  mutable std::mutex mutex_;
  MonotonicTime monotonic_;
  WallTime wall_;
};

// Sleeps by advancing a ManualClock; records every request (positive ones only) in order.
class ManualSleeper final : public Sleeper {
 public:
  explicit ManualSleeper(ManualClock& clock);
  void sleep_for(Duration duration) override;
  std::vector<Duration> sleeps() const;

 private:
  ManualClock& clock_;
  mutable std::mutex mutex_;
  std::vector<Duration> sleeps_;
};

}  // namespace ovidra::runtime
