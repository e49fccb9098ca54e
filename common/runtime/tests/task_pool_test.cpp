/*
 * Exercises TaskPool through spawn and the futures it returns: results, escaped exceptions, growth
 * to the thread limit and destruction with work still queued. Small limits of one to three threads
 * make it predictable which tasks run and which stay queued. The last test uses the two
 * process-wide pools.
 */
#include "common/runtime/task_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace ovidra::runtime {
namespace {

using namespace std::chrono_literals;

TEST(TaskPool, DeliversResultsThroughTheFuture) {
  TaskPool pool({.min_threads = 1, .max_threads = 2});
  auto answer = pool.spawn([] { return std::string("完成"); });
  int side_effect = 0;
  auto done = pool.spawn([&] { side_effect = 7; });
  // The unique_ptr makes this lambda move-only, so it compiles only while spawn and the job type
  // move the function and never copy it.
  auto owned = pool.spawn([value = std::make_unique<int>(5)] { return *value; });

  EXPECT_EQ(answer.get(), "完成");
  // get() returns after the task has finished, which makes the unlocked read of side_effect below
  // free of a race.
  done.get();
  EXPECT_EQ(side_effect, 7);
  EXPECT_EQ(owned.get(), 5);
}

TEST(TaskPool, AnEscapedExceptionIsReportedAsAnAbnormalEnd) {
  TaskPool pool({.min_threads = 1, .max_threads = 1});
  auto failing = pool.spawn([]() -> int { throw std::out_of_range("索引越界"); });
  // An int is not a std::exception, so this one goes through the catch (...) branch of run_into.
  auto odd = pool.spawn([] { throw 42; });

  try {
    failing.get();
    FAIL() << "no exception";
  } catch (const TaskEndedAbnormally& error) {
    EXPECT_EQ(std::string(error.what()), "索引越界");
  }
  EXPECT_THROW(odd.get(), TaskEndedAbnormally);
  // The worker survives and takes the next task.
  EXPECT_EQ(pool.spawn([] { return 1; }).get(), 1);
}

TEST(TaskPool, GrowsUnderLoadUpToItsMaximum) {
  TaskPool pool({.min_threads = 1, .max_threads = 3});
  EXPECT_EQ(pool.thread_count(), 1u);

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  std::vector<std::future<void>> tasks;
  for (int i = 0; i < 5; ++i)
    tasks.push_back(pool.spawn([&] {
      {
        std::lock_guard lock(mutex);
        ++running;
      }
      changed.notify_all();
      released.wait();
    }));

  {
    std::unique_lock lock(mutex);
    // Each running task blocks on released, so with three threads the count stops at 3 while the
    // other two tasks queue.
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return running == 3; }));
  }
  EXPECT_EQ(pool.thread_count(), 3u);
  release.set_value();
  for (auto& task : tasks) task.get();
  // Every get() has returned, so no task still writes running; it counts starts and is never
  // lowered, hence 5.
  EXPECT_EQ(running, 5);
  EXPECT_EQ(pool.thread_count(), 3u);
}

TEST(TaskPool, DestructionFinishesRunningTasksAndDropsQueuedOnes) {
  auto pool = std::make_unique<TaskPool>(TaskPoolLimits{.min_threads = 1, .max_threads = 1});
  auto* raw = pool.get();
  std::promise<void> started;
  // The running task keeps submitting until the pool refuses, which proves destruction has begun.
  auto running = pool->spawn([&, raw] {
    started.set_value();
    for (;;) {
      try {
        raw->spawn([] {});
      } catch (const std::runtime_error&) {
        return std::string("拒绝");
      }
      std::this_thread::yield();
    }
  });
  started.get_future().wait();
  // The only thread is busy in the loop above and max_threads is 1, so this job cannot start
  // before destruction.
  auto queued = pool->spawn([] { return 1; });

  // The destructor sets stopping_ and then joins, so the running task can still call spawn through
  // raw, gets the exception and returns; only then is the queue dropped.
  pool.reset();

  EXPECT_EQ(running.get(), "拒绝");
  try {
    queued.get();
    FAIL() << "queued task ran";
  } catch (const std::future_error& error) {
    EXPECT_EQ(error.code(), std::future_errc::broken_promise);
  }
}

TEST(TaskPool, ProcessPoolsRunWork) {
  EXPECT_EQ(task_pool().spawn([] { return 2; }).get(), 2);
  EXPECT_EQ(blocking_pool().spawn([] { return 3; }).get(), 3);
}

}  // namespace
}  // namespace ovidra::runtime
