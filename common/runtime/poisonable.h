// Poisonable<T>: a value under a mutex that remembers when an operation failed abnormally while
// holding it.
//
// lock() returns a Guard giving access to the value. When a Guard is destroyed while an exception
// thrown after it was taken is propagating (std::uncaught_exceptions() grew), the value is marked
// poisoned. The mark is sticky for the object's lifetime; the lock keeps working normally and each
// user decides from poisoned() how to react (refuse with an *_unavailable error, answer empty, skip).
// poison_for_testing() sets the mark directly. Any thread; not recursive.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

namespace ovidra::runtime {

template <class T>
class Poisonable {
 public:
  class Guard {
   public:
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_at_lock_) owner_.poisoned_.store(true);
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    T& operator*() const { return owner_.value_; }
    T* operator->() const { return &owner_.value_; }
    // The mark as it stands now (set by an earlier holder, or the test hook).
    bool poisoned() const { return owner_.poisoned(); }

   private:
    friend class Poisonable;
    explicit Guard(Poisonable& owner)
        : owner_(owner), lock_(owner.mutex_), exceptions_at_lock_(std::uncaught_exceptions()) {}

    Poisonable& owner_;
    std::lock_guard<std::mutex> lock_;
    int exceptions_at_lock_;
  };

  Poisonable() = default;
  explicit Poisonable(T value) : value_(std::move(value)) {}
  Poisonable(const Poisonable&) = delete;
  Poisonable& operator=(const Poisonable&) = delete;

  Guard lock() { return Guard(*this); }
  bool poisoned() const { return poisoned_.load(); }
  void poison_for_testing() { poisoned_.store(true); }

 private:
  std::mutex mutex_;
  T value_{};
  std::atomic<bool> poisoned_{false};
};

}  // namespace ovidra::runtime
