// Transport audio debt: audio the host already queued that may outlive a seek on transport-stream
// sources, declared by an embedding that owns the audio output, and the residual audio producer
// gate through which it holds back the audio lane's output meanwhile.
//
// One operation at a time per player: begun for the open medium (and, kind 2, a landed seek),
// a lease bound to it (which closes the gate with stage 2 and publishes the visible-audio
// backpressure owner startup_video_owner for its seek), evidence as the debt drains, and an
// acknowledged end. Every terminal event of the player ends an open operation with a reason:
// seek publication 5, abort and teardown 4, Completed 4, Error 3, its deadline 2; the gate is
// opened by the operation's end, by seek publication and by teardown. An audio track transition
// takes a bound lease back (owner unarmed, gate opened, the operation open again). The exports live in
// transport_audio_debt_exports.cpp; the gate and the audio lane's wait on it in
// residual_audio_gate.cpp.
//
// Debt-capable policy: the MPEG-TS profile (SyncPolicy.profile 3) with debt class 3 (i392), a
// positive debt window (d232) and a positive deadline horizon (d240), all seconds; a test may
// force it (ovra_test_force_transport_audio_debt_policy).
//
// Guards: the operation, the gate and the counters are under `lock` (LockRank::kTransportAudioDebt,
// taken inside the lifecycle and state locks, never with them taken after it). `cond` is
// broadcast at every change; the audio lane waits on it at the gate. The backpressure owner lock
// (a leaf) is taken inside `lock`. Functions ending in _locked expect `lock` held.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>

#include "core/engine/lock_order.h"

struct OvraPlayer;
struct OvraTransportAudioDebtSnapshot;

namespace ovra::engine {

enum DebtState : uint32_t {
    kDebtOpen = 1,
    kDebtLeaseBound = 2,
    kDebtStageA = 3,
    kDebtPostRelease = 4,
    kDebtTerminal = 5
};
enum DebtReason : uint32_t {
    kDebtReleased = 1,
    kDebtDeadline = 2,
    kDebtFailed = 3,
    kDebtCancelled = 4,
    kDebtSuperseded = 5,
};

struct TransportAudioDebtOperation {
    bool active = false;
    uint32_t kind = 0;  // 1 without a seek, 2 bound to a seek
    uint32_t mode = 0;
    uint32_t state = 0;
    uint32_t reason = 0;
    bool cleanup_acknowledged = false;
    uint64_t id = 0;
    uint64_t token = 0;
    uint64_t session_generation = 0;
    uint64_t abort_generation = 0;
    uint64_t seek_operation_id = 0;
    uint64_t seek_operation_generation = 0;
    uint64_t seek_generation = 0;  // the current one at begin (also for kind 1)
    uint64_t lease_id = 0;
    uint64_t gate_token = 0;
    uint64_t audio_epoch = 0;
    uint64_t owner_incarnation = 0;  // published by the lease
    uint32_t start_owner = 0;
    int64_t start_owner_seek_generation = 0;
    uint64_t start_owner_incarnation = 0;
    uint32_t gate_stage = 0;  // 2 lease gate closed, 3 post-release
    uint64_t gate_generation = 0;
    uint64_t version = 0;
    int64_t start_us = 0;
    int64_t deadline_us = 0;
    int64_t window_us = 0;
    int64_t terminal_us = 0;

    bool ended() const { return state == kDebtTerminal && reason != 0; }
};

struct ResidualAudioGate {
    bool closed = false;
    uint32_t kind = 0;  // 1 remote Blu-ray producer, 2 debt lease, 3 post-release or export
    uint64_t seek_generation = 0;
    uint64_t audio_epoch = 0;
    uint64_t token = 0;
    uint64_t generation = 0;  // grows at every close and open, never 0 once used
};

struct TransportAudioDebt {
    RankedMutex lock{LockRank::kTransportAudioDebt};
    std::condition_variable_any cond;
    TransportAudioDebtOperation op;
    ResidualAudioGate gate;
    std::atomic<uint8_t> gate_closed{0};  // read by the audio lane without the lock
    uint64_t operation_ids = 0;
    uint64_t operation_tokens = 0;
    uint64_t lease_ids = 0;
    uint64_t sessions = 0;
    std::atomic<uint64_t> session_generation{0};  // of the open medium, 0 without one
    // The host's first audible output happened (a release counts as one).
    std::atomic<uint8_t> first_audible{0};
    // Test forcing of a debt-capable policy (0: none).
    std::atomic<int64_t> forced_window_us{0};
    std::atomic<int64_t> forced_horizon_us{0};
};

// What the debt may use of the player's sync policy.
struct DebtPolicy {
    bool capable = false;
    bool debt_class = false;     // debt class 3 (residual gate kinds 2 and 3)
    bool remote_bluray = false;  // profile 6 or 7 over the network (residual gate kind 1)
    int64_t window_us = 0;
    int64_t horizon_us = 0;
};
DebtPolicy transport_audio_debt_policy(OvraPlayer* player);

// The open gives every medium a session; teardown ends it (lifecycle lock held), ending the
// operation with reason 4 and opening the gate.
void open_transport_audio_debt_session(OvraPlayer* player);
void end_transport_audio_debt_session_locked(OvraPlayer* player);
// Seek publication (lifecycle lock held): reason 5, the gate opened.
void end_transport_audio_debt_for_seek_locked(OvraPlayer* player);
// Abort publication (any lock up to the state lock held): reason 4.
void end_transport_audio_debt_for_abort(OvraPlayer* player);
// A state commit (state lock held): Completed ends it with reason 4, Error with reason 3.
void end_transport_audio_debt_for_state(OvraPlayer* player, uint32_t new_state);

// An audio track transition begins (lifecycle lock held): a leased operation (states 2 to 4) hands
// back the backpressure owner it published, opens its gate and returns to state 1, its lease
// cleared. true when it changed.
bool hand_back_transport_audio_debt_for_track_transition_locked(OvraPlayer* player);

// Debt lock held. true when an open operation became terminal.
bool set_transport_audio_debt_terminal_locked(OvraPlayer* player, uint32_t reason, int64_t now_us);
// Debt lock held: an abort or a passed deadline ends the operation. true when it changed.
bool refresh_transport_audio_debt_deadline_locked(OvraPlayer* player, int64_t now_us);
// No lock held: as above, waking the audio lane when it changed.
void refresh_transport_audio_debt_deadline(OvraPlayer* player);
// true when an operation is active for the current seek generation; *blocking: not terminal, or
// terminal without a reason.
bool transport_audio_debt_wait_state_for_current_seek(OvraPlayer* player, bool* blocking);
void fill_transport_audio_debt_snapshot_locked(OvraPlayer* player, OvraTransportAudioDebtSnapshot* snapshot,
                                               int64_t now_us);
bool transport_audio_debt_gate_matches_locked(OvraPlayer* player);
// Stage 2 -> 3 of the operation's gate, generation + 1.
void transition_transport_audio_debt_gate_to_post_release_locked(OvraPlayer* player);
// Debt lock held: the gate opens (fields cleared, generation + 1), waiters wake.
void open_residual_audio_gate_locked(OvraPlayer* player);
// Debt lock held: closes an open gate; false when it is already closed.
bool close_residual_audio_gate_owned(OvraPlayer* player, uint32_t kind, uint64_t seek_generation, uint64_t audio_epoch,
                                     uint64_t token);
// Whether the policy lets the gate be closed with this kind.
bool residual_audio_gate_profile_allowed(const DebtPolicy& policy, uint32_t kind);
// The audio lane, before it receives a frame, when the gate is closed: waits while it stays closed
// for the current seek generation. true to go on; false on abort or when a seek was requested.
bool wait_residual_audio_producer_gate(OvraPlayer* player);
// Wakes whatever waits on the debt: the gate's waiters and the visible audio backpressure.
void wake_transport_audio_debt_waiters(OvraPlayer* player);

}  // namespace ovra::engine
