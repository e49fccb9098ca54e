/*
 * Draws numbered tickets under a short-lived inner mutex and serves them in order. The lock is
 * free exactly when the next ticket to draw is the one being served.
 */
#include "common/runtime/fifo_mutex.h"

namespace ovidra::runtime {

void FifoMutex::lock() {
  std::unique_lock guard(mutex_);
  const auto ticket = next_ticket_++;
  turn_changed_.wait(guard, [&] { return now_serving_ == ticket; });
}

bool FifoMutex::try_lock() {
  std::lock_guard guard(mutex_);
  if (now_serving_ != next_ticket_) return false;
  ++next_ticket_;
  return true;
}

void FifoMutex::unlock() {
  {
    std::lock_guard guard(mutex_);
    ++now_serving_;
  }
  // Every waiter checks its own ticket; only the next one proceeds.
  turn_changed_.notify_all();
}

std::uint64_t FifoMutex::waiters() {
  std::lock_guard guard(mutex_);
  // With next ticket 8 and ticket 5 served, 3 are taken; one is the holder's, so 2 wait.
  const auto taken = next_ticket_ - now_serving_;
  return taken == 0 ? 0 : taken - 1;
}

}  // namespace ovidra::runtime
