// A step handed to the main thread and answered within one deadline for the whole call.
//
// call_on_main_thread posts the step and waits until the deadline. The call answers by then
// whatever the main thread does: a step still queued, or still running, when the deadline passes
// gives no answer (the caller's time-out), and a queued one never runs. A running step calls
// StepTicket::claim right before it applies its result: true while the caller waits, and from then
// on the result is answered; false once the caller has given up, and the step drops what it made.
// So past the deadline the caller waits at most for a claimed step's short application, and no
// late result is applied after the time-out was answered. Any thread but the main one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace ovidra::coreovra {

namespace main_thread_detail {

enum class Phase { kWaiting, kClaimed, kAbandoned };

template <class T>
struct Exchange {
  std::mutex mutex;
  std::condition_variable answered;
  Phase phase = Phase::kWaiting;
  std::optional<T> value;
};

}  // namespace main_thread_detail

class StepTicket {
 public:
  explicit StepTicket(std::function<bool()> claim) : claim_(std::move(claim)) {}
  bool claim() { return claim_(); }

 private:
  std::function<bool()> claim_;
};

// `post` runs the closure it is given on the main thread later (or drops it).
template <class T, class Step>
std::optional<T> call_on_main_thread(const std::function<void(std::function<void()>)>& post, Step step,
                                     std::chrono::steady_clock::time_point deadline) {
  using main_thread_detail::Phase;
  auto exchange = std::make_shared<main_thread_detail::Exchange<T>>();
  post([exchange, step = std::move(step)]() mutable {
    {
      std::lock_guard lock(exchange->mutex);
      if (exchange->phase == Phase::kAbandoned) return;
    }
    StepTicket ticket([&exchange] {
      std::lock_guard lock(exchange->mutex);
      if (exchange->phase == Phase::kAbandoned) return false;
      exchange->phase = Phase::kClaimed;
      return true;
    });
    T value = step(ticket);
    std::lock_guard lock(exchange->mutex);
    if (exchange->phase == Phase::kAbandoned) return;
    exchange->value = std::move(value);
    exchange->answered.notify_all();
  });
  std::unique_lock lock(exchange->mutex);
  exchange->answered.wait_until(lock, deadline, [&] { return exchange->value.has_value(); });
  if (!exchange->value && exchange->phase == Phase::kClaimed) {
    exchange->answered.wait(lock, [&] { return exchange->value.has_value(); });
  }
  if (!exchange->value) exchange->phase = Phase::kAbandoned;
  return std::move(exchange->value);
}

}  // namespace ovidra::coreovra
