// The output tail that proves a Completed state, and the terminal-publication claim an embedding
// takes on it (ovra_core_internal_get_terminal_output_receipt / _claim_terminal_publication).
//
// The tail: when an end-of-stream drain ends, the lanes it required and those that drained are
// recorded with the seek generation, seek identity word, audio epoch and audio stream of that
// moment; a drain that completed leaves a complete tail (state 1), one that drained some lanes
// but did not complete a partial one (state 2). A seek apply and a stop forget it. The tail
// lives under the worker lock.
//
// The claim shares the player's terminal-publication reservation with fatal errors (their
// token's low bits are 01, a drain-held reservation's 00): a claim of kind 1 has low bits 11,
// kind 2 low bits 10. A kind-2 claim refuses seeks like an error; a kind-1 claim gives way to
// the next admitted seek. The claimed generation, identity and token sit beside the
// reservation until it is released; a stop clears both.
#pragma once

#include <atomic>
#include <cstdint>

struct OvraPlayer;

namespace ovra::engine {

struct OutputTail {
    uint32_t state = 0;  // 0 none, 1 complete, 2 present but not complete
    uint64_t token = 0;
    uint64_t seek_generation = 0;
    uint64_t seek_identity = 0;
    uint32_t required_lanes = 0;  // bit 0 video, 1 audio, 2 subtitles
    uint32_t delivered_lanes = 0;
    uint64_t audio_epoch = 0;
    int32_t audio_stream = -1;
    int32_t audio_stream_order = -1;
};

struct TerminalClaim {
    std::atomic<uint64_t> seek_generation{0};
    std::atomic<uint64_t> seek_identity{0};
    std::atomic<uint64_t> token{0};
    std::atomic<uint64_t> sequence{0};
    std::atomic<uint64_t> tail_tokens{0};
};

// Worker lock held: the drain of this end of stream ended with `result` (media_workers.h).
void record_output_tail_locked(OvraPlayer* player, int32_t result);
// Worker lock held: a seek or a stop moves the timeline away from the tail.
void forget_output_tail_locked(OvraPlayer* player);
// Whether the reservation word refuses a seek: anything but empty or a kind-1 claim.
bool reservation_refuses_seek(uint64_t reservation);
// Lifecycle lock held, a seek admitted: a kind-1 claim gives way to it.
void release_replayable_claim_locked(OvraPlayer* player);
// Stop: the claimed triple goes with the reservation.
void clear_terminal_claim(OvraPlayer* player);

}  // namespace ovra::engine
