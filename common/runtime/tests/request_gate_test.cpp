#include "common/runtime/request_gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace ovidra::runtime {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

const RequestGateLimits kCloudLimits{.min_gap = 210ms, .burst = 5, .window = 1s};

struct ManualGate {
  explicit ManualGate(const RequestGateLimits& limits) : sleeper(clock), gate(limits, clock, sleeper) {}

  // Start of the granted slot, relative to the clock's start.
  milliseconds slot(Duration gap) { return std::chrono::duration_cast<milliseconds>(gate.wait_for_slot(gap) - start); }

  ManualClock clock;
  ManualSleeper sleeper;
  MonotonicTime start = clock.monotonic_now();
  RequestGate gate;
};

TEST(RequestGate, SpacesSixRequestsByTheMinimumGap) {
  ManualGate manual(kCloudLimits);
  std::vector<milliseconds> starts;
  for (int i = 0; i < 6; ++i) starts.push_back(manual.slot(0s));
  EXPECT_EQ(starts, (std::vector<milliseconds>{0ms, 210ms, 420ms, 630ms, 840ms, 1050ms}));
}

TEST(RequestGate, AForgottenStartHoldsNothingBack) {
  ManualGate manual(kCloudLimits);
  EXPECT_EQ(manual.slot(0s), 0ms);
  const MonotonicTime refused = manual.gate.wait_for_slot(0s);  // at 210 ms
  manual.gate.forget(refused);
  // The gap counts from the start before the forgotten one, already 210 ms back.
  EXPECT_EQ(manual.slot(0s), 210ms);
  EXPECT_EQ(manual.slot(0s), 420ms);
  // Forgetting a start that a later one followed leaves the gap to the later one.
  const MonotonicTime older = manual.gate.wait_for_slot(0s);  // at 630 ms
  EXPECT_EQ(manual.slot(0s), 840ms);
  manual.gate.forget(older);
  EXPECT_EQ(manual.slot(0s), 1050ms);
}

TEST(RequestGate, AllowsAtMostBurstStartsPerWindow) {
  ManualGate manual({.min_gap = 100ms, .burst = 5, .window = 1s});
  std::vector<milliseconds> starts;
  for (int i = 0; i < 7; ++i) starts.push_back(manual.slot(0s));
  EXPECT_EQ(starts, (std::vector<milliseconds>{0ms, 100ms, 200ms, 300ms, 400ms, 1000ms, 1100ms}));
}

TEST(RequestGate, EachRequestUsesItsOwnGapFromThePreviousStart) {
  ManualGate manual(kCloudLimits);
  EXPECT_EQ(manual.slot(1500ms), 0ms);     // a file change with nothing before it starts at once
  EXPECT_EQ(manual.slot(0s), 210ms);       // a listing right after waits only the minimum
  EXPECT_EQ(manual.slot(1500ms), 1710ms);  // the next change keeps its own distance
  EXPECT_EQ(manual.slot(100ms), 1920ms);   // a gap below the minimum counts as the minimum
}

TEST(RequestGate, TimeAlreadyPassedCountsTowardsTheGap) {
  ManualGate manual(kCloudLimits);
  EXPECT_EQ(manual.slot(0s), 0ms);
  manual.clock.advance(1200ms);
  EXPECT_EQ(manual.slot(1200ms), 1200ms);
  EXPECT_TRUE(manual.sleeper.sleeps().empty());
}

TEST(RequestGate, ConcurrentCallersGetDistinctSpacedSlots) {
  ManualGate manual(kCloudLimits);
  std::mutex mutex;
  std::vector<milliseconds> starts;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      auto start = manual.slot(0s);
      std::lock_guard lock(mutex);
      starts.push_back(start);
    });
  for (auto& thread : threads) thread.join();
  std::sort(starts.begin(), starts.end());
  EXPECT_EQ(starts, (std::vector<milliseconds>{0ms, 210ms, 420ms, 630ms, 840ms, 1050ms}));
}

}  // namespace
}  // namespace ovidra::runtime
