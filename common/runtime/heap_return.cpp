#include "common/runtime/heap_return.h"

#include <malloc.h>

#include <exception>
#include <mutex>
#include <optional>

#include "common/runtime/task_pool.h"

namespace ovidra::runtime {
namespace {

struct ScheduledReturn {
  std::mutex mutex;
  std::optional<std::shared_future<void>> pending;  // under mutex
};

// Never destroyed, like the blocking pool whose task reads it.
ScheduledReturn& scheduled() {
  static auto* state = new ScheduledReturn;
  return *state;
}

}  // namespace

std::shared_future<void> request_heap_return(Duration after) {
  ScheduledReturn& state = scheduled();
  std::lock_guard lock(state.mutex);
  if (state.pending) return *state.pending;
  std::shared_future<void> done;
  try {
    done = blocking_pool()
               .spawn([&state, after] {
                 system_sleeper().sleep_for(after);
                 {
                   // A request from here on needs a walk of its own.
                   std::lock_guard later(state.mutex);
                   state.pending.reset();
                 }
                 malloc_trim(0);
               })
               .share();
  } catch (const std::exception&) {
    // No thread or memory for the task: the freed memory stays with the heap, as without a request.
    std::promise<void> skipped;
    skipped.set_value();
    return skipped.get_future().share();
  }
  state.pending = done;
  return done;
}

}  // namespace ovidra::runtime
