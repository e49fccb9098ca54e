// Fault injection for the physical seek (test entry points ovra_test_*_physical_seek_*): a
// one-shot failure armed for a seek generation, and a barrier at which the physical seek of a
// generation waits until released. Both act before any IO, so a fired fault leaves the
// position where it was. And the audio timestamp fault (ovra_test_*_audio_pts_fault,
// audio_pts_fault.cpp): one audio frame of a seek epoch gets a zero or a negative time; a
// rejected one holds its rejecter until the test releases it.
//
// Counters are atomics updated by compare-and-swap, so an armed fault or barrier fires once;
// the waits poll every millisecond and give up when the player aborts.
#pragma once

#include <atomic>
#include <cstdint>

struct OvraPlayer;
struct OvraSeekOperation;

namespace ovra::engine {

// Tokens are the test's (0: none). Mode 1 gives the frame time 0, mode 2 time -0.25 (rejected).
struct AudioPtsFault {
    std::atomic<uint64_t> armed{0};
    std::atomic<uint64_t> applied{0};
    std::atomic<uint64_t> rejection_completed{0};
    std::atomic<uint64_t> released{0};
    std::atomic<int64_t> epoch{0};
    std::atomic<uint32_t> mode{0};
};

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
    AudioPtsFault audio_pts;
};

// The seek executor, right before the physical seek: waits at an armed barrier, then consumes
// an armed fault; true when the fault fired (the seek then fails with OVRA_ERR_FAILED).
bool physical_seek_fault_fires(OvraPlayer* player, const OvraSeekOperation& op);

}  // namespace ovra::engine
