// SerialQueue: tasks and repeating timers run one at a time, in order, on one logical thread.
//
// ThreadQueue runs them on a thread of its own against the real monotonic clock. ManualQueue runs
// them only when a test steps it: run_until_idle() runs what is queued, advance() moves its time
// and fires the timers that fall due (in deadline order, earlier-made first on a tie), running the
// tasks they queue. sync() runs a task inline when already on the queue (no self-deadlock);
// ManualQueue::sync runs it on the calling thread under the queue's turn, so a producer thread
// blocked in a test sees the same ordering as with a real queue.
//
// Lifetime: a task or timer holds nothing of its owner; owners capture weak references. Destroying
// a ThreadQueue stops its thread (tasks still queued are dropped); it may be destroyed on its own
// thread. A timer stops for good at cancel() or when its handle goes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace ovidra::video {

using QueueDuration = std::chrono::nanoseconds;

class QueueTimer {
 public:
  virtual ~QueueTimer() = default;
  virtual void cancel() = 0;
};

class SerialQueue {
 public:
  virtual ~SerialQueue() = default;
  virtual void async(std::function<void()> task) = 0;
  virtual void sync(const std::function<void()>& task) = 0;
  virtual bool is_current() const = 0;
  // First fire `first` from now, then every `interval`; `leeway` is how late a fire may come.
  virtual std::unique_ptr<QueueTimer> start_timer(QueueDuration first, QueueDuration interval, QueueDuration leeway,
                                                  std::function<void()> fire) = 0;
};

// A queue on a thread of its own, named `label` (its first 15 characters).
std::shared_ptr<SerialQueue> make_thread_queue(const char* label);

class ManualQueue final : public SerialQueue {
 public:
  ManualQueue();
  ~ManualQueue() override;

  void async(std::function<void()> task) override;
  void sync(const std::function<void()>& task) override;
  bool is_current() const override;
  std::unique_ptr<QueueTimer> start_timer(QueueDuration first, QueueDuration interval, QueueDuration leeway,
                                          std::function<void()> fire) override;

  void run_until_idle();
  void advance(QueueDuration duration);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ovidra::video
