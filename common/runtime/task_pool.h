// Worker pools for the program's asynchronous work.
//
// A TaskPool runs submitted functions on its own threads. It starts with `min_threads` and adds a
// thread whenever a task is submitted while every thread is busy, up to `max_threads`; beyond that
// tasks queue (unbounded, first in, first out). Threads live until the pool is destroyed.
// Two process-wide pools exist: task_pool() for asynchronous command tasks (short, mostly waiting on
// locks, gates and other tasks) and blocking_pool() for blocking work (file walks, decoding,
// external tools), so blocking work never starves the command tasks. The two are never torn down:
// the process ends without waiting for their tasks.
//
// spawn(fn) returns a std::future of fn's result; dropping the future is allowed (the task still
// runs). A task that ends by an exception "ended abnormally": the future then holds a
// TaskEndedAbnormally (its what() names the escaped exception's message), so a waiter tells by
// catching TaskEndedAbnormally from get(), and turns it into its module's worker-failure error.
// The original exception is not passed on, and the pool also writes one line to standard error so
// that an abnormal end nobody waits for is not lost.
//
// Waits are plain blocking waits. A task that waits for another task of the same pool ties up a
// thread; max_threads bounds how many can do so at once.
//
// Destruction stops taking tasks, lets the running ones finish and drops the queued ones (their
// futures report std::future_error broken_promise). spawn after destruction has begun throws
// std::runtime_error. spawn may be called from any thread, including pool threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace ovidra::runtime {

class TaskEndedAbnormally : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TaskPoolLimits {
  std::size_t min_threads = 1;
  std::size_t max_threads = 8;
};

class TaskPool {
 public:
  explicit TaskPool(const TaskPoolLimits& limits);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  template <class Fn>
  std::future<std::invoke_result_t<std::decay_t<Fn>>> spawn(Fn&& fn);

  std::size_t thread_count() const;

 private:
  using Job = std::packaged_task<void()>;
  void submit(Job job);
  void run_worker();
  static void report_abnormal_end(const std::string& what);

  template <class R, class Fn>
  static void run_into(std::promise<R>& promise, Fn& fn);

  const TaskPoolLimits limits_;
  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::deque<Job> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_threads_ = 0;
  bool stopping_ = false;
};

TaskPool& task_pool();
TaskPool& blocking_pool();

template <class R, class Fn>
void TaskPool::run_into(std::promise<R>& promise, Fn& fn) {
  try {
    if constexpr (std::is_void_v<R>) {
      fn();
      promise.set_value();
    } else {
      promise.set_value(fn());
    }
  } catch (const std::exception& error) {
    report_abnormal_end(error.what());
    promise.set_exception(std::make_exception_ptr(TaskEndedAbnormally(error.what())));
  } catch (...) {
    report_abnormal_end("未知异常");
    promise.set_exception(std::make_exception_ptr(TaskEndedAbnormally("未知异常")));
  }
}

template <class Fn>
std::future<std::invoke_result_t<std::decay_t<Fn>>> TaskPool::spawn(Fn&& fn) {
  using R = std::invoke_result_t<std::decay_t<Fn>>;
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  submit(Job([promise, fn = std::decay_t<Fn>(std::forward<Fn>(fn))]() mutable { run_into(*promise, fn); }));
  return future;
}

}  // namespace ovidra::runtime
