#include "testing/support/full_pool.h"

namespace ovidra::testing {

FullPool::FullPool(runtime::TaskPool& pool) {
  std::shared_future<void> released = release_.get_future().share();
  while (true) {
    blockers_.push_back(pool.spawn([this, released] {
      ++started_;
      started_.notify_all();
      released.wait();
    }));
    // Threads never leave a pool and each blocker keeps its own, so a blocker that outnumbers the
    // threads found none free and the pool could not grow.
    if (pool.thread_count() < blockers_.size()) break;
    for (std::size_t now = started_.load(); now < blockers_.size(); now = started_.load()) started_.wait(now);
  }
}

FullPool::~FullPool() {
  release_.set_value();
  for (auto& blocker : blockers_) blocker.wait();
}

}  // namespace ovidra::testing
