// Test faults and barriers of the end-of-stream drain (the ovra_test_*_eof_* exports and the
// decode threads' ovra_media_worker_apply_eof_test_fault / _wait_eof_decoder_input_test_barrier).
//
// A fault is armed once for one worker, drain generation and seek epoch: the worker reports
// failure (kind 1) or stalls until the drain ends (kind 2; that drain may use a deadline of its
// own). The timeout and failure barriers hold the read thread at the drain's deadline or at a
// lane failure; the decoder-input barrier holds a decode thread before it hands the end of input
// to its decoder. A barrier waits in 100 ms slices until released or the player aborts, then
// disarms. Arming records are guarded by the worker lock and its condition; the dispatch
// counters are atomics, since a worker notes its dispatch while it holds the worker lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/engine/lock_order.h"

struct OvraPlayer;

namespace ovra::engine {

struct EofDrainFault {
    bool armed = false;
    uint32_t bit = 0;
    int32_t kind = 0;
    uint64_t generation = 0;
    uint64_t epoch = 0;
    int64_t deadline_us = 0;
    uint32_t consumed = 0;
};

struct EofDrainBarrier {
    uint64_t token = 0;  // the drain generation; 0 disarmed
    uint32_t bit = 0;    // the decoder-input barrier's worker
    bool entered = false;
    bool released = false;
};

struct EofDrainFaults {
    EofDrainFault fault;
    EofDrainBarrier timeout;
    EofDrainBarrier failure;
    EofDrainBarrier decoder_input;
    std::atomic<uint32_t> dispatches{0};
    std::atomic<uint32_t> stale_dispatches{0};
    std::atomic<uint32_t> last_stale_bit{0};
    std::atomic<uint64_t> last_stale_generation{0};
    std::atomic<uint64_t> last_stale_epoch{0};
    std::atomic<uint64_t> epoch_at_stale{0};
};

// Worker lock held: the deadline span of the drain of this generation and epoch (an armed
// stall fault may set its own).
int64_t drain_timeout_us_locked(const OvraPlayer* player, uint64_t generation, uint64_t epoch);
// Worker lock held (the caller's lock is `lock`): the read thread holds at the timeout or the
// failure barrier when one is armed for this drain generation; returns at once otherwise.
void hold_at_timeout_barrier_locked(OvraPlayer* player, std::unique_lock<RankedMutex>& lock, uint64_t generation);
void hold_at_failure_barrier_locked(OvraPlayer* player, std::unique_lock<RankedMutex>& lock, uint64_t generation);

}  // namespace ovra::engine
