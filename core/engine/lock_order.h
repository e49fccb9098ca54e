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
// a wait releases and retakes it through the same check.
#pragma once

#include <mutex>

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

class RankedMutex {
  public:
    explicit RankedMutex(LockRank rank) : rank_(rank) {}
    RankedMutex(const RankedMutex&) = delete;
    RankedMutex& operator=(const RankedMutex&) = delete;

    void lock();
    bool try_lock();
    void unlock();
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
