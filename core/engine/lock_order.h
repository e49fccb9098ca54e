// The player's lock hierarchy, in one place.
//
// Order inside a player (outermost first): ready-seek executor, seek admission barrier,
// admission, lifecycle, state, transport audio debt, registry; then decoder, the video queue, the timestamp
// authority's commit lock, the other queues, the authority's analysis lock. The seek slots and records are kept under the
// lifecycle lock. The worker, read-wake, source-access, clock and seek output-lease locks
// are leaves: taken alone or innermost, never with another lock taken after them. A decoder
// lock may have the queue locks and the leaves taken under it.
// Callbacks, log callbacks and diagnostics are delivered with none of these locks held.
// A remote Blu-ray image's range cache (core/media/bluray) keeps two locks of its own, taken
// with no player lock held: the cache lock, then its prefetch lock, never the other way round.
//
// RankedMutex is a mutex that knows its rank. In debug builds every acquisition checks the
// calling thread's held locks and aborts on an inversion (taking a rank at or above one
// already held, or anything while a leaf is held); release builds compile the check away.
// It meets BasicLockable, so std::unique_lock and std::condition_variable_any work with it;
// a wait releases and retakes it through the same check. It is a capability for Clang's
// thread-safety analysis (thread_annotations.h), and so are std::lock_guard and std::unique_lock
// over it: the two are specialised below with the same behaviour and annotated members.
#pragma once

#include <mutex>
#include <system_error>
#include <utility>

#include "core/engine/thread_annotations.h"

namespace ovra::engine {

enum class LockRank : int {
    kReadySeekExecutor = 10,
    kSeekAdmissionBarrier = 20,
    kAdmission = 30,
    kLifecycle = 40,
    kState = 50,
    // The transport audio debt and the residual audio producer gate: taken under the lifecycle
    // lock (seek publication, abort) and under the state lock (Completed, Error).
    kTransportAudioDebt = 55,
    kRegistry = 60,
    // Decoder locks: a lane may hand its kDecoder the end of input under the drain's worker lock,
    // and flush its queues under its kDecoder lock.
    kDecoder = 700,
    // The seek path holds the video queue's lock while it flushes the audio and subtitle
    // queues, so the video queue ranks just above the other queues.
    kVideoPacketQueue = 800,
    // The video timestamp authority: the video queue taps each packet it admits, and the commits
    // re-tap the queued packets, so the commit lock ranks after the video queue's lock; its
    // analysis lock after every queue lock.
    kVideoTsCommit = 850,
    kPacketQueue = 900,
    kVideoTsAnalysis = 950,
    kLeaf = 1000,  // worker, read-wake, source-access, clock, seek output lease
};

const char* lock_rank_name(LockRank rank);

class CAPABILITY("mutex") RankedMutex {
  public:
    explicit RankedMutex(LockRank rank) : rank_(rank) {}
    RankedMutex(const RankedMutex&) = delete;
    RankedMutex& operator=(const RankedMutex&) = delete;

    void lock() ACQUIRE();
    bool try_lock() TRY_ACQUIRE(true);
    void unlock() RELEASE();
    LockRank rank() const { return rank_; }
    // Only before the mutex is first used (the player re-ranks its video queue).
    void assign_rank(LockRank rank) { rank_ = rank; }

  private:
    std::mutex mutex_;
    LockRank rank_;
};

// Debug builds: true when the calling thread holds a lock of this rank.
bool lock_rank_held(LockRank rank);

}  // namespace ovra::engine

// The standard guards over RankedMutex, annotated. Clang cannot follow a guard handed to
// another function by reference, nor one moved; code doing so tells the analysis so.
namespace std {

template <>
class SCOPED_CAPABILITY lock_guard<ovra::engine::RankedMutex> {
  public:
    using mutex_type = ovra::engine::RankedMutex;
    explicit lock_guard(mutex_type& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    lock_guard(mutex_type& mutex, adopt_lock_t) REQUIRES(mutex) : mutex_(mutex) {}
    ~lock_guard() RELEASE() { mutex_.unlock(); }
    lock_guard(const lock_guard&) = delete;
    lock_guard& operator=(const lock_guard&) = delete;

  private:
    mutex_type& mutex_;
};

template <>
class SCOPED_CAPABILITY unique_lock<ovra::engine::RankedMutex> {
  public:
    using mutex_type = ovra::engine::RankedMutex;
    unique_lock() noexcept = default;
    explicit unique_lock(mutex_type& mutex) ACQUIRE(mutex) : mutex_(&mutex) {
        mutex_->lock();
        owns_ = true;
    }
    unique_lock(mutex_type& mutex, defer_lock_t) noexcept EXCLUDES(mutex) : mutex_(&mutex) {}
    unique_lock(mutex_type& mutex, try_to_lock_t) TRY_ACQUIRE(true, mutex) : mutex_(&mutex), owns_(mutex.try_lock()) {}
    unique_lock(mutex_type& mutex, adopt_lock_t) REQUIRES(mutex) : mutex_(&mutex), owns_(true) {}
    ~unique_lock() RELEASE() {
        if (owns_) mutex_->unlock();
    }
    unique_lock(const unique_lock&) = delete;
    unique_lock& operator=(const unique_lock&) = delete;
    unique_lock(unique_lock&& other) noexcept
        : mutex_(std::exchange(other.mutex_, nullptr)), owns_(std::exchange(other.owns_, false)) {}
    unique_lock& operator=(unique_lock&& other) noexcept NO_THREAD_SAFETY_ANALYSIS {
        if (owns_) mutex_->unlock();
        mutex_ = std::exchange(other.mutex_, nullptr);
        owns_ = std::exchange(other.owns_, false);
        return *this;
    }

    void lock() ACQUIRE() {
        if (!mutex_) throw system_error(make_error_code(errc::operation_not_permitted));
        if (owns_) throw system_error(make_error_code(errc::resource_deadlock_would_occur));
        mutex_->lock();
        owns_ = true;
    }
    bool try_lock() TRY_ACQUIRE(true) {
        if (!mutex_) throw system_error(make_error_code(errc::operation_not_permitted));
        if (owns_) throw system_error(make_error_code(errc::resource_deadlock_would_occur));
        owns_ = mutex_->try_lock();
        return owns_;
    }
    void unlock() RELEASE() {
        if (!owns_) throw system_error(make_error_code(errc::operation_not_permitted));
        mutex_->unlock();
        owns_ = false;
    }
    void swap(unique_lock& other) noexcept {
        std::swap(mutex_, other.mutex_);
        std::swap(owns_, other.owns_);
    }
    mutex_type* release() noexcept {
        owns_ = false;
        return std::exchange(mutex_, nullptr);
    }
    bool owns_lock() const noexcept { return owns_; }
    explicit operator bool() const noexcept { return owns_; }
    mutex_type* mutex() const noexcept { return mutex_; }

  private:
    mutex_type* mutex_ = nullptr;
    bool owns_ = false;
};

}  // namespace std
