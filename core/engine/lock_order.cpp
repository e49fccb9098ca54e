/*
 * Checks lock order with a list of ranks kept per thread, so the check itself needs no lock. A
 * blocking take is compared with the list and recorded before it waits, a successful try is
 * recorded without a check, and a release removes its entry. With NDEBUG defined the mutex calls
 * only forward to std::mutex.
 */
#include "core/engine/lock_order.h"

#include <cstdio>
#include <cstdlib>

namespace ovra::engine {

// With no default case, compilers can warn when a new rank lacks a name; a value outside the enum
// gives "unknown".
const char* lock_rank_name(LockRank rank) {
    switch (rank) {
        case LockRank::kReadySeekExecutor:
            return "ready_seek_executor";
        case LockRank::kSeekAdmissionBarrier:
            return "seek_admission_barrier";
        case LockRank::kAdmission:
            return "admission";
        case LockRank::kLifecycle:
            return "lifecycle";
        case LockRank::kState:
            return "state";
        case LockRank::kTransportAudioDebt:
            return "transport_audio_debt";
        case LockRank::kRegistry:
            return "registry";
        case LockRank::kDecoder:
            return "decoder";
        case LockRank::kVideoTsCommit:
            return "video_ts_commit";
        case LockRank::kVideoTsAnalysis:
            return "video_ts_analysis";
        case LockRank::kVideoPacketQueue:
            return "video_packet_queue";
        case LockRank::kPacketQueue:
            return "packet_queue";
        case LockRank::kLeaf:
            return "leaf";
    }
    return "unknown";
}

#ifndef NDEBUG
namespace {

// Ranks held by this thread, in acquisition order. Deep nesting means a bug already.
struct HeldRanks {
    static constexpr int capacity = 32;
    LockRank ranks[capacity];
    int count = 0;
};

thread_local HeldRanks t_held;

[[noreturn]] void inversion(LockRank wanted, LockRank held) {
    std::fprintf(stderr, "lock order violated: taking %s while holding %s\n", lock_rank_name(wanted),
                 lock_rank_name(held));
    std::abort();
}

// Compares with every held rank, not just the newest, since a try may have been recorded out of
// order. Holding state (50) and taking registry (60) passes; the reverse aborts, and so does a
// second lock of equal rank.
void check_and_push(LockRank rank) {
    for (int i = 0; i < t_held.count; ++i) {
        const LockRank held = t_held.ranks[i];
        if (held == LockRank::kLeaf || static_cast<int>(held) >= static_cast<int>(rank)) inversion(rank, held);
    }
    if (t_held.count == HeldRanks::capacity) inversion(rank, t_held.ranks[t_held.count - 1]);
    t_held.ranks[t_held.count++] = rank;
}

// Locks need not be released in reverse order, so the entry is searched for and the gap closed:
// 30, 40, 60 without 40 becomes 30, 60. A rank that is not listed changes nothing.
void pop(LockRank rank) {
    for (int i = t_held.count - 1; i >= 0; --i) {
        if (t_held.ranks[i] != rank) continue;
        for (int j = i; j + 1 < t_held.count; ++j) t_held.ranks[j] = t_held.ranks[j + 1];
        --t_held.count;
        return;
    }
}

}  // namespace

bool lock_rank_held(LockRank rank) {
    for (int i = 0; i < t_held.count; ++i)
        if (t_held.ranks[i] == rank) return true;
    return false;
}

void RankedMutex::lock() {
    // Checked before blocking, so an inversion aborts with both names instead of hanging.
    check_and_push(rank_);
    mutex_.lock();
}

bool RankedMutex::try_lock() {
    // A try never blocks, so it cannot deadlock; it is still recorded so later takes are checked.
    if (!mutex_.try_lock()) return false;
    if (t_held.count < HeldRanks::capacity) t_held.ranks[t_held.count++] = rank_;
    return true;
}

void RankedMutex::unlock() {
    // Read the rank first: once released, another thread may free the mutex's owner.
    const LockRank rank = rank_;
    mutex_.unlock();
    pop(rank);
}
#else
// Always false without the debug list, so only debug checks can rely on a true answer.
bool lock_rank_held(LockRank) { return false; }
void RankedMutex::lock() { mutex_.lock(); }
bool RankedMutex::try_lock() { return mutex_.try_lock(); }
void RankedMutex::unlock() { mutex_.unlock(); }
#endif

}  // namespace ovra::engine
