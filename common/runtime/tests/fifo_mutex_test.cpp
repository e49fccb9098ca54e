/*
 * Checks FifoMutex with real threads: the order in which it serves waiters, try_lock on a free and
 * on a held lock, and exclusion when four threads contend. waiters() lets a test see that a thread
 * has queued before it goes on.
 */
#include "common/runtime/fifo_mutex.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace ovidra::runtime {
namespace {

TEST(FifoMutex, ServesWaitersInArrivalOrder) {
  constexpr int kWaiters = 8;
  FifoMutex mutex;
  std::vector<int> served;  // guarded by mutex
  std::vector<std::thread> threads;

  // Held until all eight threads have queued, so the order in served comes from the lock and not
  // from thread start-up.
  mutex.lock();
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&, i] {
      std::lock_guard guard(mutex);
      served.push_back(i);
    });
    // Thread i has taken its ticket before thread i + 1 starts.
    while (mutex.waiters() != static_cast<std::uint64_t>(i + 1)) std::this_thread::yield();
  }
  mutex.unlock();
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(served, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(FifoMutex, TryLockSucceedsOnlyWhenFree) {
  FifoMutex mutex;
  ASSERT_TRUE(mutex.try_lock());
  EXPECT_FALSE(mutex.try_lock());
  mutex.unlock();
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
  EXPECT_EQ(mutex.waiters(), 0u);
}

TEST(FifoMutex, ExcludesUnderContention) {
  FifoMutex mutex;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        std::lock_guard guard(mutex);
        // A plain long, so only the mutex keeps increments from being lost: 4 threads of 5000 each
        // give 20000.
        ++counter;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, 20000);
}

}  // namespace
}  // namespace ovidra::runtime
