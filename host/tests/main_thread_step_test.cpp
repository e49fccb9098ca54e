#include "host/main_thread_step.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <thread>

namespace ovidra::coreovra {
namespace {

using namespace std::chrono_literals;
using Closure = std::function<void()>;

// A main thread of its own that runs what is posted, one closure after another.
class MainThread {
 public:
  ~MainThread() {
    for (std::thread& runner : runners_) runner.join();
  }
  std::function<void(Closure)> poster() {
    return [this](Closure closure) { runners_.emplace_back(std::move(closure)); };
  }

 private:
  std::vector<std::thread> runners_;
};

std::chrono::steady_clock::time_point in(std::chrono::milliseconds wait) {
  return std::chrono::steady_clock::now() + wait;
}

TEST(MainThreadStep, AStepInTimeGivesItsValue) {
  MainThread main;
  const std::optional<int> answer = call_on_main_thread<int>(
      main.poster(), [](StepTicket& ticket) { return ticket.claim() ? 7 : -1; }, in(60s));
  EXPECT_EQ(answer, 7);
}

TEST(MainThreadStep, AStepStillQueuedAtTheDeadlineNeverRuns) {
  Closure queued;
  bool ran = false;
  const std::optional<int> answer = call_on_main_thread<int>([&](Closure closure) { queued = std::move(closure); },
                                                             [&](StepTicket&) {
                                                               ran = true;
                                                               return 1;
                                                             },
                                                             in(10ms));
  EXPECT_FALSE(answer);
  queued();
  EXPECT_FALSE(ran);
}

// The deadline holds for the whole call: a step that started but is still working when it passes
// gets no wait, and its late result is dropped instead of applied after the time-out was answered.
TEST(MainThreadStep, AStepRunningPastTheDeadlineIsAnsweredAndItsLateResultDropped) {
  MainThread main;
  std::latch started(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<bool> claimed;
  auto call = std::async(std::launch::async, [&] {
    return call_on_main_thread<int>(
        main.poster(),
        [&, released](StepTicket& ticket) {
          started.count_down();
          released.wait();
          claimed.set_value(ticket.claim());
          return 1;
        },
        in(50ms));
  });
  started.wait();
  const bool answered = call.wait_for(60s) == std::future_status::ready;
  release.set_value();
  ASSERT_TRUE(answered) << "the call waited for a step past its deadline";
  EXPECT_FALSE(call.get());
  EXPECT_FALSE(claimed.get_future().get());
}

// A step that claimed before the deadline is answered even when its application ends after it.
TEST(MainThreadStep, AClaimedStepIsAnsweredEvenWhenItEndsAfterTheDeadline) {
  MainThread main;
  std::latch claimed(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  const auto deadline = in(20ms);
  auto call = std::async(std::launch::async, [&] {
    return call_on_main_thread<int>(
        main.poster(),
        [&, released](StepTicket& ticket) {
          if (!ticket.claim()) return -1;
          claimed.count_down();
          released.wait();
          return 3;
        },
        deadline);
  });
  claimed.wait();
  while (std::chrono::steady_clock::now() <= deadline) std::this_thread::sleep_for(1ms);
  release.set_value();
  EXPECT_EQ(call.get(), 3);
}

}  // namespace
}  // namespace ovidra::coreovra
