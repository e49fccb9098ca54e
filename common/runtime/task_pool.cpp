#include "common/runtime/task_pool.h"

#include <cstdio>

namespace ovidra::runtime {

TaskPool::TaskPool(const TaskPoolLimits& limits) : limits_(limits) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < limits_.min_threads && i < limits_.max_threads; ++i)
    threads_.emplace_back([this] { run_worker(); });
}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (auto& thread : threads_) thread.join();
  // Queued jobs never ran: dropping them breaks their promises, which their futures report.
  queue_.clear();
}

std::size_t TaskPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void TaskPool::submit(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) throw std::runtime_error("task pool is shutting down");
    queue_.push_back(std::move(job));
    // Grow only when the queue outnumbers the threads free to take it.
    if (queue_.size() > idle_threads_ && threads_.size() < limits_.max_threads)
      threads_.emplace_back([this] { run_worker(); });
  }
  work_ready_.notify_one();
}

void TaskPool::run_worker() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      ++idle_threads_;
      work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --idle_threads_;
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job();
  }
}

void TaskPool::report_abnormal_end(const std::string& what) {
  std::fprintf(stderr, "后台任务异常结束：%s\n", what.c_str());
}

// Command tasks mostly wait, so a few threads stay ready and many may wait at once; blocking work
// may grow further, starting from none, since it arrives in bursts (scans, decodes).
constexpr TaskPoolLimits kTaskPoolLimits{.min_threads = 2, .max_threads = 32};
constexpr TaskPoolLimits kBlockingPoolLimits{.min_threads = 0, .max_threads = 64};

// Never destroyed: ending the process must not wait for a scan or a transfer still running.
TaskPool& task_pool() {
  static auto* pool = new TaskPool(kTaskPoolLimits);
  return *pool;
}

TaskPool& blocking_pool() {
  static auto* pool = new TaskPool(kBlockingPoolLimits);
  return *pool;
}

}  // namespace ovidra::runtime
