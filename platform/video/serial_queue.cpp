/*
 * Provides two serial queues behind one interface: ThreadQueue runs work on its own thread against
 * the steady clock, and ManualQueue runs it on the calling thread against a clock moved by
 * advance(). Both keep a task list and a timer list under a mutex and release it while work runs,
 * so work may post tasks or start timers. Pending tasks go before due timers. A timer and its
 * handle share only a cancel flag, and a thread-local marker tells which queue the current thread
 * is serving.
 */
#include "platform/video/serial_queue.h"

#include <atomic>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>

namespace ovidra::video {
namespace {

// An address used only for comparison and never dereferenced; null outside queue work.
thread_local const void* current_queue = nullptr;

// Marks the running thread as being on `queue` for the scope (nesting restores the outer one).
class OnQueue {
 public:
  explicit OnQueue(const void* queue) : previous_(current_queue) { current_queue = queue; }
  ~OnQueue() { current_queue = previous_; }
  OnQueue(const OnQueue&) = delete;
  OnQueue& operator=(const OnQueue&) = delete;

 private:
  const void* previous_;
};

using Flag = std::shared_ptr<std::atomic<bool>>;

// Dropping the handle cancels the timer. Cancelling does not wait for a callback already running,
// and the shared flag lets the handle outlive the queue.
class FlagTimer final : public QueueTimer {
 public:
  explicit FlagTimer(Flag cancelled) : cancelled_(std::move(cancelled)) {}
  ~FlagTimer() override { cancel(); }
  void cancel() override { cancelled_->store(true); }

 private:
  Flag cancelled_;
};

template <typename Time>
struct TimerEntry {
  Time deadline;
  QueueDuration interval;
  std::function<void()> fire;
  Flag cancelled;
};

// --- ThreadQueue ---

using Steady = std::chrono::steady_clock;

// Owned jointly by the queue and its thread, so a detached thread can still finish its loop after
// the queue is gone.
struct ThreadState {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;
  std::vector<TimerEntry<Steady::time_point>> timers;
  bool stopping = false;
};

void run_thread_queue(const std::shared_ptr<ThreadState>& state, const void* marker) {
  OnQueue on(marker);
  std::unique_lock lock(state->mutex);
  while (!state->stopping) {
    // Cancelling only sets the flag and wakes nobody, so a cancelled entry is removed when the
    // loop next comes round.
    std::erase_if(state->timers, [](const auto& t) { return t.cancelled->load(); });
    if (!state->tasks.empty()) {
      std::function<void()> task = std::move(state->tasks.front());
      state->tasks.pop_front();
      lock.unlock();
      task();
      // Destroys the captured objects before relocking, as their destructors may post to this
      // queue and need the mutex.
      task = nullptr;
      lock.lock();
      continue;
    }
    auto due = state->timers.end();
    for (auto it = state->timers.begin(); it != state->timers.end(); ++it) {
      if (due == state->timers.end() || it->deadline < due->deadline) due = it;
    }
    if (due == state->timers.end()) {
      state->wake.wait(lock);
      continue;
    }
    if (Steady::now() < due->deadline) {
      // A new task, an earlier timer or a spurious wake can end this wait early, so the loop
      // chooses afresh.
      state->wake.wait_until(lock, due->deadline);
      continue;
    }
    // Counted from the old deadline, not from now, to avoid drift. With a 16 ms interval, a timer
    // due at 100 but run at 140 fires again at once for 116 and 132, then waits for 148.
    due->deadline += due->interval;
    // Copied because the callback may start a timer, and growing the vector would invalidate the
    // iterator.
    std::function<void()> fire = due->fire;
    Flag cancelled = due->cancelled;
    lock.unlock();
    // Another thread may have cancelled it since the lock was released.
    if (!cancelled->load()) fire();
    lock.lock();
  }
}

class ThreadQueue final : public SerialQueue {
 public:
  explicit ThreadQueue(const char* label) : state_(std::make_shared<ThreadState>()) {
    thread_ =
        std::thread([state = state_, marker = static_cast<const void*>(this)] { run_thread_queue(state, marker); });
    // The system takes at most 15 characters and refuses a longer name outright.
    char name[16] = {};
    std::snprintf(name, sizeof name, "%s", label);
    pthread_setname_np(thread_.native_handle(), name);
  }

  ~ThreadQueue() override {
    {
      std::lock_guard lock(state_->mutex);
      state_->stopping = true;
      state_->tasks.clear();
      state_->timers.clear();
    }
    state_->wake.notify_all();
    // The last reference can be dropped by a task on this very thread, which cannot join itself.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }

  void async(std::function<void()> task) override {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->stopping) return;
      state_->tasks.push_back(std::move(task));
    }
    state_->wake.notify_one();
  }

  void sync(const std::function<void()>& task) override {
    // Waiting here for a task queued behind the current one would never end.
    if (is_current()) {
      task();
      return;
    }
    // A task dropped unrun (the queue stopping) breaks the promise, which also ends the wait.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    async([&task, done] {
      task();
      done->set_value();
    });
    // Leaves the queued task as the only holder of the promise. wait() does not throw on a broken
    // promise, so a dropped task lets sync() return without having run.
    done.reset();
    finished.wait();
  }

  bool is_current() const override { return current_queue == this; }

  std::unique_ptr<QueueTimer> start_timer(QueueDuration first, QueueDuration interval, QueueDuration /*leeway*/,
                                          std::function<void()> fire) override {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    {
      std::lock_guard lock(state_->mutex);
      state_->timers.push_back({Steady::now() + first, interval, std::move(fire), cancelled});
    }
    // The thread may be sleeping towards a later deadline, or with none at all.
    state_->wake.notify_one();
    return std::make_unique<FlagTimer>(cancelled);
  }

 private:
  std::shared_ptr<ThreadState> state_;
  std::thread thread_;
};

}  // namespace

std::shared_ptr<SerialQueue> make_thread_queue(const char* label) { return std::make_shared<ThreadQueue>(label); }

// --- ManualQueue ---

struct ManualQueue::State {
  // Recursive because advance() calls run_until_idle() while holding it, and a task may call
  // sync().
  std::recursive_mutex turn;  // held by whoever runs the queue's work
  mutable std::mutex mutex;
  std::deque<std::function<void()>> tasks;
  std::vector<TimerEntry<QueueDuration>> timers;
  QueueDuration now{0};
};

ManualQueue::ManualQueue() : state_(std::make_shared<State>()) {}
ManualQueue::~ManualQueue() = default;

void ManualQueue::async(std::function<void()> task) {
  std::lock_guard lock(state_->mutex);
  state_->tasks.push_back(std::move(task));
}

// Runs the task at once, ahead of tasks already queued, after waiting for any other thread's turn
// to end.
void ManualQueue::sync(const std::function<void()>& task) {
  std::lock_guard turn(state_->turn);
  OnQueue on(this);
  task();
}

bool ManualQueue::is_current() const { return current_queue == this; }

std::unique_ptr<QueueTimer> ManualQueue::start_timer(QueueDuration first, QueueDuration interval,
                                                     QueueDuration /*leeway*/, std::function<void()> fire) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(state_->mutex);
  state_->timers.push_back({state_->now + first, interval, std::move(fire), cancelled});
  return std::make_unique<FlagTimer>(cancelled);
}

// Also runs tasks posted by the tasks themselves, so one that keeps reposting itself prevents a
// return.
void ManualQueue::run_until_idle() {
  std::lock_guard turn(state_->turn);
  OnQueue on(this);
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->tasks.empty()) return;
      task = std::move(state_->tasks.front());
      state_->tasks.pop_front();
    }
    task();
  }
}

void ManualQueue::advance(QueueDuration duration) {
  std::lock_guard turn(state_->turn);
  // Timers started by tasks already pending are thus measured from the time before the advance.
  run_until_idle();
  QueueDuration target;
  {
    std::lock_guard lock(state_->mutex);
    target = state_->now + duration;
  }
  for (;;) {
    std::function<void()> fire;
    {
      std::lock_guard lock(state_->mutex);
      std::erase_if(state_->timers, [](const auto& t) { return t.cancelled->load(); });
      auto due = state_->timers.end();
      for (auto it = state_->timers.begin(); it != state_->timers.end(); ++it) {
        if (it->deadline <= target && (due == state_->timers.end() || it->deadline < due->deadline)) due = it;
      }
      if (due == state_->timers.end()) {
        state_->now = target;
        break;
      }
      // The clock stops at each deadline in turn. From 0, advancing 40 ms with a 16 ms timer fires
      // at 16 and 32, leaves the next deadline at 48 and ends at 40.
      state_->now = due->deadline;
      // A zero interval would keep the timer due, and the loop would go on until it is cancelled.
      due->deadline += due->interval;
      fire = due->fire;
    }
    {
      OnQueue on(this);
      fire();
    }
    // Tasks posted by the callback run at its deadline, before the clock moves to the next timer.
    run_until_idle();
  }
  run_until_idle();
}

}  // namespace ovidra::video
