#include "common/runtime/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace ovidra::runtime {
namespace {

using namespace std::chrono_literals;

TEST(ManualSleeper, SleepingAdvancesBothReadingsOfTheManualClockExactly) {
  ManualClock clock;
  ManualSleeper sleeper(clock);
  const auto monotonic_start = clock.monotonic_now();
  const auto wall_start = clock.wall_now();

  sleeper.sleep_for(90s);
  sleeper.sleep_for(0s);
  sleeper.sleep_for(-5s);
  sleeper.sleep_for(600s + 1ns);

  EXPECT_EQ(clock.monotonic_now() - monotonic_start, 690s + 1ns);
  EXPECT_EQ(clock.wall_now() - wall_start, 690s + 1ns);
  EXPECT_EQ(sleeper.sleeps(), (std::vector<Duration>{90s, 600s + 1ns}));
}

TEST(UnixSeconds, RoundsDownAndRefusesTimesBefore1970) {
  const struct {
    WallTime wall;
    std::optional<std::uint64_t> seconds;
  } cases[] = {
      {WallTime(0s), 0},
      {WallTime(1'700'000'000s + 999ms), 1'700'000'000},
      {WallTime(-1ns), std::nullopt},
      {WallTime(-86400s), std::nullopt},
  };
  for (const auto& c : cases) {
    ManualClock clock(c.wall);
    EXPECT_EQ(unix_seconds(clock), c.seconds);
  }
}

TEST(SystemClock, ReadsTheRealClocks) {
  auto before = std::chrono::steady_clock::now();
  EXPECT_GE(system_clock().monotonic_now(), before);
  auto seconds = unix_seconds(system_clock());
  ASSERT_TRUE(seconds.has_value());
  EXPECT_GT(*seconds, 1'600'000'000u);
}

// Pool threads outlive main: a thread still reading the time or sleeping while the process runs
// its exit handlers must find the real clock and sleeper alive (a destroyed one was a call through
// a dead object, which the sanitizers report and which otherwise aborts as a pure virtual call).
TEST(SystemTime, TheRealClockAndSleeperOutliveTheExitHandlers) {
  EXPECT_EXIT(
      {
        // A few threads, so that one of them is running whenever the exit handlers are.
        std::atomic<int> running{0};
        for (int i = 0; i < 4; ++i) {
          std::thread([&running] {
            running.fetch_add(1);
            for (;;) {
              system_sleeper().sleep_for(Duration::zero());
              (void)system_clock().monotonic_now();
            }
          }).detach();
        }
        while (running.load() < 4) std::this_thread::yield();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ovidra::runtime
