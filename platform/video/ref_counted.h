// Reference counting for the layer's media objects (pixel buffers, format descriptions, sample
// buffers). An object starts with one reference held by its creator; retain() adds one, release()
// gives one up and deletes the object at zero. Ref<T> holds one reference and gives it up when it
// goes. Counts are atomic: references may be taken and given up on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace ovidra::video {

class RefCounted {
 public:
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;

  void retain() const { count_.fetch_add(1, std::memory_order_relaxed); }
  void release() const {
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  std::uint32_t reference_count_for_testing() const { return count_.load(); }

 protected:
  RefCounted() = default;
  virtual ~RefCounted() = default;

 private:
  mutable std::atomic<std::uint32_t> count_{1};
};

template <typename T>
class Ref {
 public:
  Ref() = default;
  // Takes over the reference the caller holds (a freshly created object's first one).
  static Ref adopt(T* object) { return Ref(object); }
  // Takes a new reference of its own.
  static Ref retain(T* object) {
    if (object) object->retain();
    return Ref(object);
  }
  Ref(const Ref& other) : object_(other.object_) {
    if (object_) object_->retain();
  }
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ref() {
    if (object_) object_->release();
  }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  explicit Ref(T* object) : object_(object) {}
  T* object_ = nullptr;
};

}  // namespace ovidra::video
