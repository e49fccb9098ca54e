// The playback continuity coordinator (ovidra_core_continuity.h): one reference-counted record
// per playback, shared by the initial player (slot A) and a successor candidate (slot B). It
// holds the continuity operation that every physical open and seek of a System-A player runs,
// its deadlines and strong fallback ticket, the System-A display receipts, the successor's
// birth, proof, commit and cut-over, and the shared audible route.
//
// Every field is guarded by `lock`; nothing here calls out of the library while holding it
// (the readiness arm drops it around the Dolby Vision rebind release). The render path only
// tries it. Lock order: the player's attachment lock, then the seek locks, then the
// coordinator lock.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "core/include/ovidra_core.h"

struct OvraSeekOperation;

namespace ovra::engine::continuity {

inline constexpr uint64_t kDeadlineBudgetNs = 15'000'000'000ULL;
inline constexpr uint64_t kStrongFallbackNs = 2'000'000'000ULL;
inline constexpr uint64_t kFallbackBudgetNs = kDeadlineBudgetNs - kStrongFallbackNs;
inline constexpr int64_t kDeadlineBudgetUs = 15'000'000;
// The largest microsecond reading whose nanosecond product fits 64 bits.
inline constexpr uint64_t kMaxClockUs = 18'446'744'073'709'551ULL;
inline constexpr uint32_t kSaturatedReferences = UINT32_MAX;

enum Result : int32_t {
    kInvalid = 0,
    kAccepted = 1,
    kStale = 2,
    kRefused = 3,
    kAlreadyDone = 4,
    kCannotProceed = 5,
    kDeferred = 6,
    kArmLost = 7,
};

enum SlotIndex : int { kSlotA = 0, kSlotB = 1, kNoSlot = -1 };

struct ContinuitySlot {
    bool in_use = false;
    bool bound = false;
    bool detached = false;
    OvraPlayer* player = nullptr;
    FfiPlaybackContinuityBinding binding{};
    bool open_published = false;
    FfiPlaybackPhysicalOpenReceipt open_receipt{};
};

// The System-A display state; an admission clears all of it but the capability.
struct SystemADisplayState {
    bool capability_present = false;
    FfiSystemADisplayCapabilityReceipt capability{};
    bool armed = false;
    bool arm_pending = false;  // waiting for the Dolby Vision rebind release
    bool arm_consumed = false;
    FfiSystemADisplayReadinessArm arm{};
    uint32_t buffered_kind = 0;  // 0 none, 1 display ready, 2 renderer terminal
    FfiSystemADisplayReadyObservation buffered_ready{};
    FfiSystemARendererTerminalObservation buffered_terminal{};
    bool ready_present = false;
    FfiSystemADisplayReadyReceipt ready{};
    bool terminal_present = false;
    FfiSystemARendererTerminalReceipt terminal{};
};

inline constexpr size_t kTokenTableSize = 256;

struct VideoTokenEntry {
    bool in_use = false;
    bool consumed = false;
    FfiSuccessorVideoConsumptionToken token{};
};

// What the successor's consumed frames have shown so far (video_proof.cpp).
struct VideoEvidence {
    bool seen = false;
    int64_t presented_us = 0;
    uint64_t reported_at_ns = 0;
    uint64_t host_id = 0;
    uint64_t host_sequence = 0;
    bool confirmed = false;
    uint64_t confirmation_generation = 0;
};

// The successor: birth (successor.cpp), video proof, commit and cut-over (video_proof.cpp,
// cutover.cpp). An admission clears all of it.
struct SuccessorState {
    bool prepared = false;
    bool grant_outstanding = false;
    bool grant_used = false;
    FfiSuccessorBirthGrant grant{};
    std::array<VideoTokenEntry, kTokenTableSize> tokens{};
    VideoEvidence video;
    bool committed = false;
    FfiSuccessorCommit commit{};
    bool cut_over = false;
    FfiSuccessorCutover cutover{};
    bool teardown_authorised = false;
};

struct SampleEntry {
    bool in_use = false;
    bool staged = false;
    bool rendered = false;
    FfiAudibleSampleToken token{};
    FfiAudibleSampleStageReceipt receipt{};
};

// Two good renders of the successor's audio during probation (render_path.cpp).
struct ProbationEvidence {
    bool seen = false;
    int64_t last_end_us = 0;
    uint64_t last_render_generation = 0;
    uint64_t router_id = 0;
    uint64_t last_sequence = 0;
    bool confirmed = false;
    uint64_t confirmation_generation = 0;
};

// The shared audible route (audible_route.cpp, render_path.cpp). The router binding stays for
// the coordinator's life; a bounded admission clears the rest and installs stage 1 again.
struct AudibleState {
    bool router_bound = false;
    FfiSharedAudibleRouterBinding router{};
    bool installed = false;
    uint32_t stage = 0;
    uint64_t route_generation = 0;
    int route_slot = -1;
    FfiAudibleRouteLease lease{};
    bool render_outstanding = false;
    FfiAudibleRouteRenderToken render{};
    std::array<SampleEntry, kTokenTableSize> samples{};
    bool first_audible_present = false;
    uint64_t first_audible_generation = 0;
    uint64_t first_audible_host_time = 0;
    uint64_t first_audible_host_id = 0;
    ProbationEvidence probation;
};

}  // namespace ovra::engine::continuity

struct PlaybackContinuityCoordinator {
    std::atomic<uint32_t> references{0};
    std::mutex lock;
    uint64_t generation = 0;
    uint64_t revision = 1;
    ovra::engine::continuity::ContinuitySlot slots[2];
    uint8_t active_slot = 0;  // 1 only after a cut-over
    uint64_t physical_open_generation = 0;
    bool operation_present = false;
    uint64_t seek_transaction_id = 0;
    int64_t target_us = 0;
    FfiPlaybackContinuityOperation op{};
    ovra::engine::continuity::SystemADisplayState display;
    bool ticket_present = false;
    FfiStrongFallbackTicket ticket{};
    ovra::engine::continuity::SuccessorState successor;
    ovra::engine::continuity::AudibleState audible;
    // A grant dropped by an admission or a not-ready verdict before it was used: it still owns a
    // coordinator reference, which its abort gives back once.
    uint64_t orphaned_grant_generation = 0;
};

namespace ovra::engine::continuity {

using Coordinator = PlaybackContinuityCoordinator;
using Guard = std::lock_guard<std::mutex>;

// Identities: one process-wide counter; false when it is exhausted (or would give 0).
bool draw_identity(uint64_t* out);
// A state-change stamp: a fresh identity, all-ones when none can be drawn.
uint64_t stamp();
// The coordinator's monotonic clock in ns; false when unavailable.
bool now_ns(uint64_t* out);

template <typename Record>
void clear_record(Record* r) {
    *r = Record{};
    r->size = sizeof(Record);
    r->version = 1;
    r->revision = 1;
}
template <typename Record>
bool well_headed(const Record* r) {
    return r->size == sizeof(Record) && r->version == 1 && r->revision == 1;
}

// References: retain and release saturate at kSaturatedReferences (never incremented, never
// decremented again). take_reference is false when the count is 0 or saturated.
bool take_reference(Coordinator* c);
void drop_reference(Coordinator* c);

// The player's coordinator with one more reference, or null.
Coordinator* copy_coordinator(OvraPlayer* player);

// Predicates, with the coordinator lock held.
int slot_of_player(const Coordinator* c, const OvraPlayer* player);
int current_binding_slot(const Coordinator* c, const OvraPlayer* player, const FfiPlaybackContinuityBinding* b);
bool active_and_live(const Coordinator* c, int slot);
bool current_strong_attempt(const Coordinator* c, int slot);
uint32_t deadline_mode_for_new_operation(const Coordinator* c);
void bump(Coordinator* c);
// Header, status and the words from offset 16 to 87 (the reserved ones are not compared).
bool ticket_equal(const FfiStrongFallbackTicket& a, const FfiStrongFallbackTicket& b);
// Copies the operation out (status 1), or clears it with status 5 without one.
void copy_operation(const Coordinator* c, FfiPlaybackContinuityOperation* out);

// Clears the successor state, keeping an outstanding grant's reference owed (successor.cpp).
void clear_successor_locked(Coordinator* c);
// Sets the operation state with its reason and a fresh stamp.
void set_operation_state(FfiPlaybackContinuityOperation& op, uint32_t state, uint32_t reason);
// Closes the successor stage (5) and fails an operation in state 1 (reason 4), starting the
// rollback of the audible route first when the stage was 2 or 3.
void abandon_successor_locked(Coordinator* c);

// The audible route (audible_route.cpp), with the coordinator lock held.
void drop_render_token(Coordinator* c);
// Clears lease, render token, sample tokens and probation evidence; the router stays bound.
void clear_audible_attempt_locked(Coordinator* c);
// Installs the route (other_slot kNoSlot for none): 1 installed, 0 not (no router, no identity).
int32_t ovra_continuity_install_route_locked(Coordinator* c, uint32_t stage, int slot, int other_slot,
                                             uint64_t ticket_generation, uint32_t reason);
// Drops the render token and, with a router bound, routes the initial slot's audio again.
void ovra_continuity_begin_rollback_locked(Coordinator* c, uint32_t reason);
// Commits the successor when its proof is complete and cuts over to it (cutover.cpp).
void ovra_continuity_commit_successor_locked(Coordinator* c);

// The calling thread's innermost dispatch frames (dispatch.cpp), or null.
ContinuityVideoDispatchFrame* current_video_dispatch();
ContinuityAudioDispatchFrame* current_audio_dispatch();
// The player's seek generation as the continuity records carry it: max(epoch, 1) - 1.
int64_t seek_generation_of(const OvraPlayer* p);
// Takes now and advances the deadlines: false when the clock is unavailable.
bool enter_clock_locked(Coordinator* c, uint64_t* now);

// The operation (operation.cpp), with the coordinator lock held.
struct Admission {
    uint32_t intent = 0;
    uint32_t deadline_mode = 0;
    uint64_t operation_id = 0;
    uint64_t operation_generation = 0;
    uint64_t seek_transaction_id = 0;
    int64_t source_id = 0;
    int64_t seek_generation = 0;
    int64_t target_us = 0;
    uint64_t admitted_at_ns = 0;
    uint64_t deadline_ns = 0;
};
int32_t ovra_continuity_admit_parent_locked(Coordinator* c, const Admission& a);
void supersede_active_locked(Coordinator* c);
void ovra_continuity_advance_deadlines_locked(Coordinator* c, uint64_t now);
void ovra_continuity_issue_strong_fallback_ticket_locked(Coordinator* c, uint64_t now);

}  // namespace ovra::engine::continuity

// The seek admission's hand-off (called with the seek locks held): 0, 1, 2 or 5.
int32_t ovra_playback_continuity_admit_seek_locked(OvraPlayer* player, const OvraSeekOperation* op,
                                                   uint32_t disposition);
