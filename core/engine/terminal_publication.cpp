// The output tail of the last end-of-stream drain, the receipt that shows it to an embedding and
// the claim of the Completed state's terminal publication.
#include "core/engine/terminal_publication.h"

#include <mutex>

#include "core/engine/audio_runtime_contract.h"
#include "core/engine/media_workers.h"
#include "core/engine/player.h"
#include "core/engine/seek_engine.h"
#include "core/include/ovidra_core_player.h"

namespace ovra::engine {
namespace {

using Lock = std::unique_lock<RankedMutex>;

// The low two bits of a reservation tell its holder: 3 for a claim of kind 1 and 2 for kind 2. The
// sequence sits above them.
constexpr uint64_t kKindOneBits = 3;
constexpr uint64_t kKindTwoBits = 2;
constexpr uint64_t kSequenceTopBits = uint64_t{3} << 62;

uint64_t identity_word(const OvraPlayer* p) { return p->seek_identity.seek_generation.load(); }

uint64_t audio_epoch(const OvraPlayer* p) { return p->lanes.audio.transition_sequence(); }

// Admission and lifecycle locks held.
int32_t fill_receipt_locked(OvraPlayer* p, FfiTerminalOutputReceipt* out) {
    // Returns 0 without writing to the receipt while a teardown or an abort is under way.
    if (p->teardown.in_progress || p->teardown.destroy_requested || p->abort_requested.load()) return 0;
    *out = FfiTerminalOutputReceipt{};
    out->size = sizeof(FfiTerminalOutputReceipt);
    out->version_major = 1;
    out->version_minor = 1;
    // The audio epoch is read on both sides of the tail copy. An odd value, a change between the
    // reads or a difference from the tail's own epoch makes the receipt unclaimable.
    const uint64_t epoch_before = audio_epoch(p);
    OutputTail tail;
    {
        Lock worker(p->worker_lock);
        tail = p->output_tail;
    }
    const uint64_t epoch_after = audio_epoch(p);
    out->tail_state = tail.state;
    out->tail_token = tail.token;
    out->tail_seek_generation = tail.seek_generation;
    out->tail_seek_identity = tail.seek_identity;
    out->required_lanes = tail.required_lanes;
    out->delivered_lanes = tail.delivered_lanes;
    out->tail_audio_epoch = tail.audio_epoch;
    out->tail_audio_stream = static_cast<uint32_t>(tail.audio_stream);
    out->tail_audio_stream_order = tail.audio_stream_order;
    const AudioRuntimeContract audio = ovra_resolve_audio_runtime_contract(p);
    const bool epoch_steady = !(epoch_before & 1) && epoch_before == epoch_after && epoch_before == tail.audio_epoch;
    // Every required lane must be delivered: required 0b11 with delivered 0b01 leaves 0b10 and
    // fails. The remaining tests tie the tail to the current state, seek and audio stream, so a
    // tail from before a seek or a track change cannot be claimed.
    out->claimable = tail.state == 1 && tail.token != 0 && (tail.required_lanes & ~tail.delivered_lanes) == 0 &&
                     p->state.load() == OVRA_STATE_COMPLETED &&
                     tail.seek_generation == p->current_seek_generation.load() &&
                     tail.seek_identity == identity_word(p) && epoch_steady &&
                     audio.selected_stream == tail.audio_stream && audio.selected_order == tail.audio_stream_order;
    return 1;
}

// Admission, lifecycle and state locks held: nothing may move the Completed state meanwhile.
bool player_settled_locked(OvraPlayer* p, uint64_t generation, uint64_t identity) {
    if (p->state.load() != OVRA_STATE_COMPLETED || p->teardown.in_progress || p->teardown.destroy_requested ||
        p->abort_requested.load())
        return false;
    const SeekRuntime& s = p->seek;
    // The claim holds the executor itself: only another thread's would be a Ready-state seek.
    const std::thread::id executor = s.executor_owner.load();
    const bool ready_seek = executor != std::thread::id{} && executor != std::this_thread::get_id();
    if (p->seek_requested.load() || p->seek_in_flight.load() || s.published.present || s.queued.present || ready_seek)
        return false;
    {
        Lock leases(p->seek_output_lock);
        if (s.output_seek.pending || p->seek_admission_barriers != 0 || p->seek_output_leases != 0) return false;
    }
    return p->current_seek_generation.load() == generation && identity_word(p) == identity;
}

uint64_t next_claim_sequence(TerminalClaim& c) {
    uint64_t sequence = c.sequence.fetch_add(1) + 1;
    while ((sequence & kSequenceTopBits) == kSequenceTopBits) sequence = c.sequence.fetch_add(1) + 1;
    return sequence;
}

}  // namespace

// Runs under the worker lock, which also guards the copy made for a receipt. A drain that neither
// completed nor drained anything leaves the previous tail in place; a partial one is stored with
// state 2, which is never claimable.
void record_output_tail_locked(OvraPlayer* p, int32_t result) REQUIRES(p->worker_lock) {
    const EofDrain& d = p->drain;
    if (result != kDrainCompleted && d.drained == 0) return;
    OutputTail tail;
    tail.state = result == kDrainCompleted ? 1 : 2;
    // The increment makes each recorded tail distinguishable, even two with the same seek
    // generation. Token 0 is kept for having no tail.
    tail.token = p->terminal_claim.tail_tokens.fetch_add(1) + 1;
    tail.seek_generation = d.seek_generation;
    tail.seek_identity = identity_word(p);
    // Both masks drop their lowest bit, so 0b110 is stored as 0b011. They must be shifted alike,
    // because the receipt compares them bit by bit.
    tail.required_lanes = d.required >> 1;
    tail.delivered_lanes = d.drained >> 1;
    tail.audio_epoch = audio_epoch(p);
    const AudioRuntimeContract audio = ovra_resolve_audio_runtime_contract(p);
    tail.audio_stream = audio.selected_stream;
    tail.audio_stream_order = audio.selected_order;
    p->output_tail = tail;
}

void forget_output_tail_locked(OvraPlayer* p) REQUIRES(p->worker_lock) { p->output_tail = OutputTail{}; }

// No reservation or one of kind 1 lets a seek through; low bits other than 3 refuse it.
bool reservation_refuses_seek(uint64_t reservation) { return reservation != 0 && (reservation & 3) != kKindOneBits; }

// Gives up a claim of kind 1 only. The exchange succeeds only if the reservation is still the one
// just read, so a different holder that came in between keeps its place.
void release_replayable_claim_locked(OvraPlayer* p) {
    uint64_t held = p->error_reservation.load();
    if ((held & 3) != kKindOneBits || !p->error_reservation.compare_exchange_strong(held, 0)) return;
    clear_terminal_claim(p);
}

// Clears the details of the claim but not error_reservation, which the callers handle themselves.
void clear_terminal_claim(OvraPlayer* p) {
    TerminalClaim& c = p->terminal_claim;
    c.seek_generation.store(0);
    c.seek_identity.store(0);
    c.token.store(0);
}

}  // namespace ovra::engine

using namespace ovra::engine;

extern "C" {

int32_t ovra_core_internal_get_terminal_output_receipt(OvraPlayer* player, FfiTerminalOutputReceipt* receipt) {
    if (!player || !receipt) return 0;
    Lock admission(player->admission_lock);
    Lock lifecycle(player->lifecycle_lock);
    return fill_receipt_locked(player, receipt);
}

// Returns 1 when the caller holds the claim for exactly this tail. The generation, identity and
// token must come from a receipt and still match a fresh one, so a claim based on an outdated
// receipt is refused.
int32_t ovra_core_internal_claim_terminal_publication(OvraPlayer* p, uint64_t seek_generation, uint64_t seek_identity,
                                                      uint64_t tail_token, int32_t kind) {
    if (!p || (kind != 1 && kind != 2) || seek_generation < 1 || tail_token == 0) return 0;
    // Taken before the three locks and held to the end, so no other thread's Ready-state seek runs
    // during the claim. The locks follow in the order admission, lifecycle, state.
    ReadyExecutorHold executor(p);
    Lock admission(p->admission_lock);
    Lock lifecycle(p->lifecycle_lock);
    Lock state(p->state_lock);
    FfiTerminalOutputReceipt receipt;
    if (fill_receipt_locked(p, &receipt) != 1 || !receipt.claimable || receipt.tail_state != OVRA_TAIL_COMPLETE ||
        receipt.tail_seek_generation != seek_generation || receipt.tail_seek_identity != seek_identity ||
        receipt.tail_token != tail_token)
        return 0;
    if (!player_settled_locked(p, seek_generation, seek_identity)) return 0;
    TerminalClaim& c = p->terminal_claim;
    const uint64_t bits = kind == 1 ? kKindOneBits : kKindTwoBits;
    const uint64_t held = p->error_reservation.load();
    // Repeating a claim that is already held succeeds without a new sequence. A different kind,
    // seek or token gets 0 and leaves the holder as it is.
    if (held != 0) {
        return (held & 3) == bits && c.seek_generation.load() == seek_generation &&
                       c.seek_identity.load() == seek_identity && c.token.load() == tail_token
                   ? 1
                   : 0;
    }
    // The details are stored before the reservation is taken, so whoever sees the reservation also
    // finds the claim it belongs to.
    c.seek_generation.store(seek_generation);
    c.seek_identity.store(seek_identity);
    c.token.store(tail_token);
    uint64_t free_slot = 0;
    // Succeeds only while the slot is still 0, so a reservation made by another path since the
    // check above is not overwritten.
    if (p->error_reservation.compare_exchange_strong(free_slot, (bits | next_claim_sequence(c) * 4) + 4)) return 1;
    clear_terminal_claim(p);
    return 0;
}

}  // extern "C"
