// A ticket mutex: waiters get the lock strictly in the order in which they asked for it.
//
// This is the "asynchronous lock" of our commands: a throttle or a checkpointed walk held across a
// long wait must serve queued callers first come, first served, which std::mutex does not promise.
// Meets Lockable, so std::lock_guard / std::unique_lock work. Not recursive; unlock only from the
// thread that locked. Waiting is a plain blocking wait, meant for worker threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace ovidra::runtime {

class FifoMutex {
 public:
  FifoMutex() = default;
  FifoMutex(const FifoMutex&) = delete;
  FifoMutex& operator=(const FifoMutex&) = delete;

  void lock();
  bool try_lock();  // succeeds only when nobody holds or waits for the lock
  void unlock();
  // Threads queued behind the current holder, at this instant (diagnostics and tests).
  std::uint64_t waiters();

 private:
  std::mutex mutex_;
  std::condition_variable turn_changed_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t now_serving_ = 0;
};

}  // namespace ovidra::runtime
