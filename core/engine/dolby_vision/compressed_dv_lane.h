// The compressed Dolby Vision profile 5 lane of one player: which physical leg (System-A, the
// host decodes compressed packets; Metal, the core decodes) the open source is bound to, what
// the host has reported about it, and the per-packet bookkeeping of the video thread.
//
// Everything in Lane is guarded by the player's state lock; functions ending in _locked expect
// it held. The four consumer atomics are read lock-free by the read and audio threads. Lane
// actions (switch leg, unsupported) are delivered after the state lock is released: a
// transition returns a PendingAction the caller hands to deliver_action().
//
// The dispatch stack is thread-local: the top frame names the packet or frame whose host
// callback runs on this thread, which is how receipts "from inside a callback" find it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/include/ovidra_core.h"

struct OvraPlayer;

namespace ovra::engine::dv {

constexpr const char* kTagCompressedDv = "CompressedDV";
constexpr int64_t kNoPts = INT64_MIN;
constexpr uint32_t kLedgerSize = 16;
constexpr uint32_t kStackDepth = 8;
constexpr uint32_t kNoSlot = UINT32_MAX;

enum PlanKind : uint32_t {
    kPlanNone = 0,
    kPlanUntypedBypass = 1,
    kPlanUntypedDecoded = 2,
    kPlanSystemA = 3,
    kPlanMetal = 4
};
enum Leg : uint32_t { kLegNone = 0, kLegSystemA = 1, kLegMetal = 2 };
enum Action : uint32_t { kKeepSystemA = 1, kReopenMetal = 2, kKeepMetal = 3, kUnsupported = 4, kReopenSystemA = 5 };

// Reasons of the decision record.
enum Reason : uint32_t {
    kReasonSystemAPlanned = 1,
    kReasonMetalPlanned = 2,
    kReasonNoClass = 3,
    kReasonInvalid = 4,
    kReasonNotCurrent = 5,
    kReasonBusy = 6,
    kReasonLayerUp = 7,
    kReasonFormatRefused = 8,
    kReasonPresented = 9,
    kReasonLayerReady = 10,
    kReasonLayerState = 11,
    kReasonPhysicalFailure = 12,
    kReasonNotProfile5 = 13,
    kReasonProbeChanged = 14,
    kReasonMetalBound = 15,
    kReasonNoLeg = 16,
    kReasonDisplayArm = 17,
    kReasonDisplayNote9 = 18,
    kReasonDisplayNote10 = 19,
    kReasonAudioExhausted = 20,
};

constexpr uint64_t kSystemAClass = 7;
constexpr uint64_t kMetalClass = 56;

struct LedgerEntry {
    bool in_use = false;
    bool consumed = false;
    uint64_t dispatch_id = 0;
    uint32_t leg = 0;
    int64_t source = 0;
    int64_t seek_generation = 0;
    uint64_t sequence = 0;
    int64_t pts = kNoPts;
};

struct DisplaySeal {
    uint64_t seal_id = 0;
    uint64_t token = 0;
    int64_t source = 0;
    int64_t seek_generation = 0;
    uint64_t display_identity = 0;
    uint64_t probe_generation = 0;
    uint64_t host_value_1 = 0;
    uint64_t host_value_2 = 0;
};

struct ReopenBinding {
    uint64_t transaction = 0;
    uint32_t state = 0;  // 0 none, 1 begun, 2 stopped, 3 resolved
    uint32_t cls = 0;    // 1 leg change pending, 2 same leg
    uint32_t leg = 0;
    int64_t source = 0;
    uint64_t probe_sequence = 0;
    uint64_t probe_generation = 0;
    std::string media_identity;
    FfiCompressedDvLegDecision snapshot{};
};

struct ContinuityAnchor {
    bool present = false;
    uint64_t generation = 0;
    FfiCompressedDvProgressFrontier progress{};
    int64_t floor_pts = kNoPts;
    int64_t time_us = 0;
    int64_t window = 0;
    int64_t slack = 0;
    int64_t hold = 0;
};

struct Lane {
    // probe
    bool probe_present = false;
    FfiCompressedDvCapabilityProbe probe{};
    uint64_t revision = 0;
    // binding
    uint32_t plan_kind = kPlanNone;
    uint32_t leg = kLegNone;
    uint32_t phase = 0;
    uint32_t action = 0;
    uint32_t flags = 0;
    uint32_t reason = 0;
    int64_t bound_source = 0;
    int64_t packet_seek_generation = 0;
    uint64_t config_generation = 0;
    int64_t last_pts = kNoPts;
    uint64_t action_generation = 0;
    uint8_t failed_legs = 0;
    bool bound_source_failure = false;
    std::string media_identity;
    // display arm
    bool arm_pending = false;
    uint64_t arm_id = 0;
    int64_t arm_source = 0;
    int64_t arm_seek_epoch = 0;
    // rebind reservation
    bool reservation_held = false;
    uint64_t rebind_token = 0;
    int64_t capture_source = 0;
    int64_t capture_seek_epoch = -1;
    ReopenBinding reopen;
    // ledger
    LedgerEntry ledger[kLedgerSize];
    uint64_t dispatch_id_counter = 0;
    uint32_t dispatches_in_flight = 0;
    // identities
    uint64_t packet_identity = 0;
    uint64_t packet_identity_counter = 0;
    uint64_t submitted_progress_identity = 0;
    uint64_t submitted_progress_counter = 0;
    int64_t highest_submitted_pts = kNoPts;
    DisplaySeal seal;
    // observations
    bool progress_present = false;
    FfiCompressedDvProgressFrontier progress{};
    bool layer_ready_present = false;
    FfiCompressedDvLegReceipt layer_ready{};
    int64_t layer_ready_floor_pts = kNoPts;
    ContinuityAnchor anchor;
    uint64_t anchor_generation_counter = 0;
    // audio consumer
    bool consumer_active = false;
    uint64_t consumer_wait_id = 0;
    int64_t consumer_source = 0;
    int64_t consumer_seek_generation = 0;
    uint32_t consumer_serial = 0;
    uint64_t lease_id_counter = 0;
    uint32_t lease_state = 0;  // 0 none, 1 leased, 2 handed off
    SystemAudioAdmissionHandoff handoff{};
};

// The bypass road's configuration identity (video thread only, reset at each open).
struct BypassConfig {
    uint8_t* hvcc = nullptr;
    int32_t hvcc_size = 0;
    uint64_t hvcc_hash = 0;
    uint8_t dvcc[OVRA_DOVI_DVCC_BYTES] = {};
    uint32_t dvcc_size = 0;
    uint64_t dvcc_hash = 0;
    int32_t coded_width = 0;
    int32_t coded_height = 0;
    bool committed = false;
    uint64_t generation = 0;
    // The hvcC lifted from the first sync sample when the stream's record is bare.
    uint8_t* override_hvcc = nullptr;
    int32_t override_size = 0;
    bool examined = false;
    // The epoch whose landing packet went out (presentation class 2 once per seek).
    uint64_t landing_epoch = 0;
};

// Everything of the lane that lives in the player.
struct DvRuntime {
    Lane lane;  // state lock
    std::atomic<uint64_t> consumer_wait_generation{0};
    std::atomic<uint8_t> consumer_armed{0};
    std::atomic<int64_t> consumer_seek_epoch{0};
    std::atomic<int32_t> consumer_serial{-1};
    // The open's routing: profile 5 packets go to slot 12 instead of a decoder.
    std::atomic<uint8_t> bypass_armed{0};
    std::atomic<uint8_t> force_video_bypass{0};
    std::atomic<int32_t> lane_presentation_failures{0};
    BypassConfig config;
    // Waits for a rebind release or a progress report; a counter catches wake-ups between a
    // decision under the state lock and the wait.
    std::mutex pacing_lock;
    std::condition_variable pacing_cond;
    uint64_t pacing_wakes = 0;
    // The System-A liveness identity the buffering decision logged last (read thread).
    int64_t liveness_logged_generation = -1;
    uint64_t liveness_logged_anchor = 0;
};

struct PendingAction {
    uint32_t action = 0;
    uint32_t reason = 0;
    uint64_t generation = 0;
};

// One frame of the thread's dispatch stack.
struct DispatchFrame {
    OvraPlayer* player = nullptr;
    uint32_t slot = kNoSlot;
    uint64_t dispatch_id = 0;
    int64_t seek_epoch = 0;
    uint8_t disposition = 0;
    uint32_t outcome = 0;
};

// ---- helpers on the player ---------------------------------------------------------------
int64_t current_seek_epoch(const OvraPlayer* p);
int64_t current_seek_generation(const OvraPlayer* p);
int64_t current_source(const OvraPlayer* p);
bool class_supported(const FfiCompressedDvCapabilityProbe& probe, uint64_t mask);
uint64_t next_wrapping(uint64_t value);  // +1, UINT64_MAX wraps to 1
void bump_revision_locked(Lane& lane);
// Process-wide id sources: 0 when exhausted.
uint64_t take_packet_rebind_id();
uint64_t take_reopen_transaction_id();
// Tests: the next value of each source (UINT64_MAX: exhausted); returns the previous ones.
struct IdSourceState {
    uint64_t packet_rebind = 0;
    uint64_t reopen_transaction = 0;
};
IdSourceState set_id_sources_for_testing(IdSourceState next);

// ---- transitions (state lock held) -------------------------------------------------------
void clear_ledger_locked(Lane& lane);
void clear_submitted_progress_identity_locked(OvraPlayer* p);
void select_candidate_locked(OvraPlayer* p);
void transition_to_b_locked(OvraPlayer* p, uint32_t reason);
void transition_to_a_reopen_locked(OvraPlayer* p);
void set_unsupported_locked(OvraPlayer* p, uint32_t reason);
void apply_probe_to_bound_source_locked(OvraPlayer* p, bool identity_changed);
void revoke_consumer_wait_locked(OvraPlayer* p);
void cancel_lease_locked(Lane& lane);
void release_reopen_binding_locked(Lane& lane);
bool same_media_identity(const std::string& a, const char* b);
bool system_a_physical_lane_locked(const OvraPlayer* p);
// Reopen truth: true with *cls and *leg when the binding can be reopened on its leg.
bool classify_reopen_truth_locked(const OvraPlayer* p, uint32_t* cls, uint32_t* leg);
void fill_decision_locked(const OvraPlayer* p, uint32_t result, FfiCompressedDvLegDecision* out);
void write_refusal(FfiCompressedDvLegDecision* out, uint32_t result, uint32_t reason);
PendingAction pending_action_locked(const Lane& lane);
// Continuity window of the stream's frame rate (microseconds).
struct ContinuityWindow {
    int64_t window = 0;
    int64_t slack = 0;
    int64_t hold = 0;
};
ContinuityWindow continuity_window(double fps);
ContinuityWindow visible_continuity_window_locked(const OvraPlayer* p);

// ---- actions and wake-ups (no lock held) -------------------------------------------------
void deliver_action(OvraPlayer* p, const PendingAction& action);
void wake_pacing(OvraPlayer* p);
void wake_audio_queue(OvraPlayer* p);

// ---- the thread's dispatch stack ---------------------------------------------------------
DispatchFrame* top_frame_of(const OvraPlayer* p);  // null when the top frame is not p's
bool inside_dispatch_of(const OvraPlayer* p);
bool push_frame(const DispatchFrame& frame);
bool pop_frame(DispatchFrame* out);
uint32_t stack_depth();

// Record headers.
template <typename R>
bool header_ok(const R& r) {
    return r.size == sizeof(R) && r.version == OVRA_DV_RECORD_VERSION && r.minor_version == OVRA_DV_RECORD_MINOR;
}
template <typename R>
void write_header(R* r) {
    r->size = sizeof(R);
    r->version = OVRA_DV_RECORD_VERSION;
    r->minor_version = OVRA_DV_RECORD_MINOR;
}
bool probe_is_valid(const FfiCompressedDvCapabilityProbe* probe);
bool same_probe(const FfiCompressedDvCapabilityProbe& a, const FfiCompressedDvCapabilityProbe& b);

// The audio thread's hold while the host's audio consumer waits (armed for exactly this seek
// epoch and audio queue serial, no abort, no pending seek): 100 ms slices on the audio queue's
// condition. Whether the epoch and serial are still current afterwards.
bool ovra_wait_while_audio_pacing_consumer_wait(OvraPlayer* p, int64_t seek_epoch, uint32_t audio_queue_serial);

// Bypass configuration identity: frees the owned copies.
void reset_bypass_config(BypassConfig& config);

}  // namespace ovra::engine::dv
