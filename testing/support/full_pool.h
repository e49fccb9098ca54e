// FullPool: takes every thread of a task pool for as long as it lives, so a test can show that code
// which hands work to the pool still finishes when none of it ever starts.
//
// The constructor submits tasks that block until the FullPool is destroyed, one at a time, until
// the pool has no thread left for the next one; that last task waits in the pool's queue. Nothing
// else may submit to the pool while it is being filled. The destructor lets every task end and waits
// for them. Construct and destroy on one test thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <future>
#include <vector>

#include "common/runtime/task_pool.h"

namespace ovidra::testing {

class FullPool {
 public:
  explicit FullPool(runtime::TaskPool& pool);
  ~FullPool();
  FullPool(const FullPool&) = delete;
  FullPool& operator=(const FullPool&) = delete;

 private:
  std::promise<void> release_;
  std::atomic<std::size_t> started_{0};
  std::vector<std::future<void>> blockers_;
};

}  // namespace ovidra::testing
