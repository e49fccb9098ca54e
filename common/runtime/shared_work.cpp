/*
 * Splits work into numbered parts that the caller and up to three pool helpers claim from a shared
 * counter. The caller claims parts too, so the job completes even if no helper gets to run.
 */
#include "common/runtime/shared_work.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "common/runtime/task_pool.h"

namespace ovidra::runtime {
namespace {

constexpr std::size_t kMostWorkThreads = 4;

// What the caller and its helpers share. A helper that starts after the job is over finds no part
// left and never touches the caller's function.
struct Job {
  Job(std::size_t count, const std::function<void(std::size_t)>& fn) : parts(count), do_part(&fn), failures(count) {}

  const std::size_t parts;
  const std::function<void(std::size_t)>* do_part;
  std::atomic<std::size_t> next{0};
  std::vector<std::exception_ptr> failures;  // each written by the thread that ran its part
  std::mutex mutex;
  std::condition_variable all_done;
  std::size_t done = 0;
};

void take_parts(Job& job) {
  // fetch_add gives each part to exactly one thread; numbers at or past `parts` mean nothing is
  // left.
  for (std::size_t part = job.next.fetch_add(1); part < job.parts; part = job.next.fetch_add(1)) {
    try {
      (*job.do_part)(part);
    } catch (...) {
      job.failures[part] = std::current_exception();
    }
    // A failed part counts as done too, or the caller would wait forever.
    const std::lock_guard lock(job.mutex);
    if (++job.done == job.parts) job.all_done.notify_all();
  }
}

}  // namespace

void run_parts(std::size_t parts, const std::function<void(std::size_t)>& do_part) {
  if (parts == 0) return;
  // Shared ownership lets a helper that starts after the caller has returned still read the
  // counter.
  auto job = std::make_shared<Job>(parts, do_part);
  const std::size_t helpers = std::min(parts, work_threads()) - 1;
  for (std::size_t started = 0; started < helpers; ++started) {
    try {
      blocking_pool().spawn([job] { take_parts(*job); });
    } catch (...) {
      break;  // the caller does the rest
    }
  }
  take_parts(*job);
  std::unique_lock lock(job->mutex);
  job->all_done.wait(lock, [&] { return job->done == job->parts; });
  // Failures are rethrown only once all parts are done, and the lowest-numbered one wins.
  for (const std::exception_ptr& failure : job->failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

std::size_t work_threads() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  std::size_t count = 1;
  // Counts the cores this thread may run on, not those of the machine; if that fails, 1 is used.
  if (sched_getaffinity(0, sizeof cores, &cores) == 0) count = static_cast<std::size_t>(CPU_COUNT(&cores));
  return std::clamp(count, std::size_t{1}, kMostWorkThreads);
}

std::size_t parts_for(std::size_t amount, std::size_t worth_a_part) {
  // 100 units at 30 a part give 3 parts, cores permitting; 20 units give 1. `worth_a_part` must
  // not be zero.
  return std::clamp(amount / worth_a_part, std::size_t{1}, work_threads());
}

// 10 units in 3 parts start at 0, 3 and 6, and part 3 gives the end, 10. The product must fit in
// size_t.
std::size_t part_start(std::size_t amount, std::size_t parts, std::size_t part) { return amount * part / parts; }

}  // namespace ovidra::runtime
