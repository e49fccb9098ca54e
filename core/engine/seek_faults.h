// Fault injection for the physical seek (test entry points ovra_test_*_physical_seek_*): a
// one-shot failure armed for a seek generation, and a barrier at which the physical seek of a
// generation waits until released. Both act before any IO, so a fired fault leaves the
// position where it was.
//
// Counters are atomics updated by compare-and-swap, so an armed fault or barrier fires once;
// the barrier wait polls every millisecond and gives up when the player aborts.
#pragma once

#include <atomic>
#include <cstdint>

struct OvraPlayer;
struct OvraSeekOperation;

namespace ovra::engine {

struct PhysicalSeekFaults {
    std::atomic<uint64_t> fault_armed{0};
    std::atomic<uint32_t> fault_consults{0};
    std::atomic<uint32_t> fault_fired{0};
    std::atomic<uint64_t> last_transaction_id{0};
    std::atomic<uint64_t> last_generation{0};
    std::atomic<uint64_t> barrier_armed{0};
    std::atomic<uint64_t> barrier_entered{0};
    std::atomic<uint64_t> barrier_released{0};
    std::atomic<uint64_t> post_mutation_failure{0};  // consumed by the demuxer's remote Matroska seek
};

// The seek executor, right before the physical seek: waits at an armed barrier, then consumes
// an armed fault; true when the fault fired (the seek then fails with OVRA_ERR_FAILED).
bool physical_seek_fault_fires(OvraPlayer* player, const OvraSeekOperation& op);

}  // namespace ovra::engine
