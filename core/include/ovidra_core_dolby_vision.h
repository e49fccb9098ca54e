/* Compressed Dolby Vision profile 5 lane: the host declares which output legs it can drive
 * (capability probe), reads the lane's leg decision and reports what happened to the packets
 * or frames it took (leg receipts), how far its system leg presented (progress), and runs the
 * packet rebind and same-identity reopen transactions.
 *
 * Legs: 1 System-A (the host decodes the compressed access units of slot 12 itself), 2 Metal
 * (the core decodes and hands frames through slot 1). A playback whose host submitted a probe
 * before the open is "typed": the open plans a leg from the probe and the registered slots.
 * Without a probe, FfiCoreConfig.host_takes_compressed_dv and a slot-12 callback route a
 * profile 5 stream to slot 12 ("untyped"). Lane actions reach the host through slot 13.
 *
 * Host records open with a 32-bit size, version 2 and minor version 2, little-endian and
 * naturally aligned; another header or a non-zero reserved word is invalid. Ids and
 * generations: 0 means none. Times are microseconds, INT64_MIN means none.
 * Results: 0 invalid, 1 done or current, 2 stale, 3 refused in the lane's present state,
 * 4 unavailable (teardown, re-entrancy, dispatches in flight, an exhausted id source), 5 and 6
 * as documented per call. Refusal reasons in a decision: 4 invalid argument, 5 not current,
 * 6 busy, re-entrant or closing, 16 allocation or identity failure.
 * "From inside a callback": synchronously from the slot-12 or slot-1 callback of the packet or
 * frame the receipt is about, on the core's thread. Records handed in are read during the
 * call; records written through out pointers are the caller's. */
#ifndef OVIDRA_CORE_DOLBY_VISION_H
#define OVIDRA_CORE_DOLBY_VISION_H

#include <stddef.h>
#include <stdint.h>

#include "ovidra_core_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OvraPlayer OvraPlayer;

#define OVRA_DV_RECORD_VERSION 2
#define OVRA_DV_RECORD_MINOR 2

/* Capability bits of a probe: bits 0-2 the System-A class, bits 3-5 the Metal class; a class
 * counts only with all three bits. known_bits must be exactly 63. */
typedef struct FfiCompressedDvCapabilityProbe {
    uint32_t size; /* 80 */
    uint16_t version;
    uint16_t minor_version;
    uint64_t known_bits;
    uint64_t supported_bits;
    uint64_t display_identity;  /* non-zero */
    uint64_t probe_sequence;    /* non-zero */
    uint64_t output_identity_1; /* not both 0 */
    uint64_t output_identity_2;
    uint64_t probe_generation; /* non-zero */
    uint64_t reserved[2];
} FfiCompressedDvCapabilityProbe;

OVRA_LAYOUT(sizeof(FfiCompressedDvCapabilityProbe) == 80, "FfiCompressedDvCapabilityProbe size");
OVRA_LAYOUT(offsetof(FfiCompressedDvCapabilityProbe, probe_generation) == 56,
            "FfiCompressedDvCapabilityProbe.probe_generation");

/* The lane's leg decision, written by the core. Phases: 1 System-A planned, 2 committed, 3 the
 * host's system layer is up, 4 Metal planned or committed, 5 switching to Metal (action 2
 * pending), 6 Metal frame ledger bound, 7 unsupported, 8 reopening on System-A (action 5).
 * Actions: 1 keep System-A, 2 reopen on Metal, 3 keep Metal, 4 unsupported (the playback
 * fails), 5 reopen on System-A. */
typedef struct FfiCompressedDvLegDecision {
    uint32_t size; /* 128 */
    uint16_t version;
    uint16_t minor_version;
    uint32_t result;
    uint32_t leg;
    uint32_t phase;
    uint32_t action;
    uint32_t observation_flags;
    uint32_t reason; /* on a refusal the refusal reason */
    int64_t bound_source;
    int64_t packet_seek_generation;
    uint64_t packet_config_generation; /* the sequence receipts echo */
    int64_t last_presented_pts_us;
    uint64_t display_identity;
    uint64_t probe_sequence;
    uint64_t output_identity_1;
    uint64_t output_identity_2;
    uint64_t action_generation;
    uint64_t submitted_progress_identity;
    uint64_t probe_generation;
    uint64_t packet_identity;
} FfiCompressedDvLegDecision;

OVRA_LAYOUT(sizeof(FfiCompressedDvLegDecision) == 128, "FfiCompressedDvLegDecision size");
OVRA_LAYOUT(offsetof(FfiCompressedDvLegDecision, bound_source) == 32, "FfiCompressedDvLegDecision.bound_source");
OVRA_LAYOUT(offsetof(FfiCompressedDvLegDecision, action_generation) == 96,
            "FfiCompressedDvLegDecision.action_generation");

/* A host receipt for a leg. Stages: 1 system layer up, 2 System-A refused the format, 3 Metal
 * frame ledger bound, 4 presented, 5 system layer ready, 6 layer state, 7 failure, 8 display
 * re-arm, 9 and 10 display notes. Routes: 1 setup, 2 System-A frame, 3 Metal. Kinds: 1 setup,
 * 2 frame (carries a pts), 3 layer state. */
typedef struct FfiCompressedDvLegReceipt {
    uint32_t size; /* 128 */
    uint16_t version;
    uint16_t minor_version;
    uint32_t leg;
    uint32_t stage;
    uint32_t route;
    uint32_t kind;
    uint32_t reserved0[2];
    int64_t source;
    int64_t seek_generation;
    uint64_t sequence;
    int64_t pts_us;
    uint64_t display_identity;
    uint64_t probe_sequence;
    uint64_t output_identity_1;
    uint64_t output_identity_2;
    uint64_t submitted_progress_identity;
    uint64_t probe_generation;
    uint64_t packet_identity; /* non-zero for leg 1, 0 for leg 2 */
    uint64_t reserved1;
} FfiCompressedDvLegReceipt;

OVRA_LAYOUT(sizeof(FfiCompressedDvLegReceipt) == 128, "FfiCompressedDvLegReceipt size");
OVRA_LAYOUT(offsetof(FfiCompressedDvLegReceipt, source) == 32, "FfiCompressedDvLegReceipt.source");
OVRA_LAYOUT(offsetof(FfiCompressedDvLegReceipt, packet_identity) == 112, "FfiCompressedDvLegReceipt.packet_identity");

/* How far the host's System-A leg presented, written by the host. */
typedef struct FfiCompressedDvProgressFrontier {
    uint32_t size; /* 96 */
    uint16_t version;
    uint16_t minor_version;
    int64_t source;
    int64_t seek_generation;
    uint64_t sequence;
    uint64_t display_identity;
    uint64_t probe_sequence;
    uint64_t output_identity_1;
    uint64_t output_identity_2;
    uint64_t submitted_progress_identity;
    int64_t pts_us;
    uint64_t probe_generation;
    uint64_t packet_identity;
} FfiCompressedDvProgressFrontier;

OVRA_LAYOUT(sizeof(FfiCompressedDvProgressFrontier) == 96, "FfiCompressedDvProgressFrontier size");
OVRA_LAYOUT(offsetof(FfiCompressedDvProgressFrontier, pts_us) == 72, "FfiCompressedDvProgressFrontier.pts_us");

/* Whether the System-A pictures keep appearing. state: 0 no lane, 1 lane present, 2 visible,
 * 3 unavailable or another seek generation. */
typedef struct FfiCompressedDvVisibleContinuity {
    uint32_t size; /* 160 */
    uint16_t version;
    uint16_t minor_version;
    uint32_t state;
    uint32_t visible;
    uint64_t continuity_anchor_generation;
    int64_t bound_source;
    int64_t current_seek_generation;
    uint64_t sequence;
    uint64_t display_identity;
    uint64_t probe_sequence;
    uint64_t output_identity_1;
    uint64_t output_identity_2;
    uint64_t submitted_progress_identity;
    int64_t floor_pts_us;
    int64_t progress_pts_us;
    int64_t anchor_age_us;
    int64_t window_us;
    int64_t slack_us;
    int64_t hold_us;
    uint64_t probe_generation;
    uint64_t packet_identity;
    uint64_t reserved;
} FfiCompressedDvVisibleContinuity;

OVRA_LAYOUT(sizeof(FfiCompressedDvVisibleContinuity) == 160, "FfiCompressedDvVisibleContinuity size");
OVRA_LAYOUT(offsetof(FfiCompressedDvVisibleContinuity, floor_pts_us) == 88,
            "FfiCompressedDvVisibleContinuity.floor_pts_us");
OVRA_LAYOUT(offsetof(FfiCompressedDvVisibleContinuity, packet_identity) == 144,
            "FfiCompressedDvVisibleContinuity.packet_identity");

/* The System-A pacing frontier for audio. state: 0 no lane, 1 lane without frontier, 2 frontier
 * available, 3 unavailable or another seek generation. */
typedef struct FfiAudioPacingFrontier {
    uint32_t size; /* 72 */
    uint16_t version;
    uint16_t minor_version;
    uint32_t state;
    uint32_t lane_present;
    uint64_t lane_revision;
    int64_t bound_source;
    int64_t current_seek_generation;
    int64_t frontier_pts_us;
    uint64_t reserved[3];
} FfiAudioPacingFrontier;

OVRA_LAYOUT(sizeof(FfiAudioPacingFrontier) == 72, "FfiAudioPacingFrontier size");
OVRA_LAYOUT(offsetof(FfiAudioPacingFrontier, frontier_pts_us) == 40, "FfiAudioPacingFrontier.frontier_pts_us");

/* An armed audio pacing consumer wait, written by the core and given back to release it. */
typedef struct FfiAudioPacingConsumerWait {
    uint32_t size; /* 64 */
    uint16_t version;
    uint16_t minor_version;
    uint64_t wait_id;
    int64_t source;
    int64_t seek_generation;
    uint64_t lane_revision;
    int32_t audio_queue_serial;
    uint8_t reserved[20];
} FfiAudioPacingConsumerWait;

OVRA_LAYOUT(sizeof(FfiAudioPacingConsumerWait) == 64, "FfiAudioPacingConsumerWait size");
OVRA_LAYOUT(offsetof(FfiAudioPacingConsumerWait, audio_queue_serial) == 40,
            "FfiAudioPacingConsumerWait.audio_queue_serial");

typedef struct FfiCompressedDvPacketRebindToken {
    uint32_t size; /* 32 */
    uint16_t version;
    uint16_t minor_version;
    uint64_t rebind_token;
    uint64_t reserved[2];
} FfiCompressedDvPacketRebindToken;

OVRA_LAYOUT(sizeof(FfiCompressedDvPacketRebindToken) == 32, "FfiCompressedDvPacketRebindToken size");

typedef struct FfiCompressedDvDisplayResetRequest {
    uint32_t size; /* 88 */
    uint16_t version;
    uint16_t minor_version;
    uint32_t request_kind; /* 1 */
    uint32_t reserved0;
    uint64_t rebind_token;
    int64_t source;
    int64_t seek_generation;
    uint64_t display_identity;
    uint64_t probe_generation;
    uint64_t host_reset_value_1;
    uint64_t host_reset_value_2;
    uint64_t reserved1[2];
} FfiCompressedDvDisplayResetRequest;

OVRA_LAYOUT(sizeof(FfiCompressedDvDisplayResetRequest) == 88, "FfiCompressedDvDisplayResetRequest size");
OVRA_LAYOUT(offsetof(FfiCompressedDvDisplayResetRequest, host_reset_value_1) == 56,
            "FfiCompressedDvDisplayResetRequest.host_reset_value_1");

typedef struct FfiCompressedDvDisplayResetReceipt {
    uint32_t size; /* 104 */
    uint16_t version;
    uint16_t minor_version;
    uint32_t result;
    uint32_t request_kind;
    uint64_t rebind_token;
    int64_t source;
    int64_t seek_generation;
    uint64_t display_identity;
    uint64_t probe_generation;
    uint64_t host_reset_value_1;
    uint64_t host_reset_value_2;
    uint64_t seal_id;
    uint64_t packet_identity;
    uint64_t reserved[2];
} FfiCompressedDvDisplayResetReceipt;

OVRA_LAYOUT(sizeof(FfiCompressedDvDisplayResetReceipt) == 104, "FfiCompressedDvDisplayResetReceipt size");
OVRA_LAYOUT(offsetof(FfiCompressedDvDisplayResetReceipt, seal_id) == 72, "FfiCompressedDvDisplayResetReceipt.seal_id");

typedef struct FfiCompressedDvReopenToken {
    uint32_t size; /* 40 */
    uint16_t version;
    uint16_t minor_version;
    uint64_t transaction_id;
    uint64_t reserved[3];
} FfiCompressedDvReopenToken;

OVRA_LAYOUT(sizeof(FfiCompressedDvReopenToken) == 40, "FfiCompressedDvReopenToken size");

/* The core's output readiness at an open (the core's own record). */
typedef struct CompressedDvCoreReadiness {
    uint8_t host_takes_compressed_dv;
    uint8_t compressed_packet_callback;
    uint8_t video_frame_callback;
    uint8_t lane_action_callback;
    uint8_t reserved[4];
    uint64_t registration_generation;
} CompressedDvCoreReadiness;

OVRA_LAYOUT(sizeof(CompressedDvCoreReadiness) == 16, "CompressedDvCoreReadiness size");

/* The open's Dolby Vision plan (the core's own record). plan_kind: 0 none, 3 typed System-A,
 * 4 typed Metal. */
typedef struct CompressedDvOpenPlan {
    uint8_t profile5;
    uint8_t typed;
    uint8_t carried_reopen;
    uint8_t reserved0;
    uint32_t plan_kind;
    uint32_t carried_leg;
    uint32_t reserved1;
    uint64_t carried_transaction_id;
    FfiCompressedDvCapabilityProbe probe;
    CompressedDvCoreReadiness readiness;
} CompressedDvOpenPlan;

OVRA_LAYOUT(sizeof(CompressedDvOpenPlan) == 120, "CompressedDvOpenPlan size");
OVRA_LAYOUT(offsetof(CompressedDvOpenPlan, probe) == 24, "CompressedDvOpenPlan.probe");

/* The read thread's System-A audio admission lease and hand-off (the core's own records). */
typedef struct SystemAudioAdmissionLease {
    uint8_t valid;
    uint8_t reserved0[7];
    uint64_t lease_id;
    uint64_t consumer_wait_generation;
    int64_t source;
    int64_t seek_epoch;
    int32_t audio_queue_serial;
    int32_t normal_count_limit;
    int32_t reserve_count_limit;
    int32_t reserved1;
    int64_t byte_limit;
} SystemAudioAdmissionLease;

OVRA_LAYOUT(sizeof(SystemAudioAdmissionLease) == 64, "SystemAudioAdmissionLease size");
OVRA_LAYOUT(offsetof(SystemAudioAdmissionLease, byte_limit) == 56, "SystemAudioAdmissionLease.byte_limit");

typedef struct SystemAudioAdmissionHandoff {
    uint8_t valid;
    uint8_t reserved0[7];
    uint64_t lease_id;
    int64_t source;
    int64_t seek_epoch;
    int32_t audio_queue_serial;
    int32_t reserved1;
    uint64_t action_generation;
    int64_t deadline_us; /* monotonic clock */
} SystemAudioAdmissionHandoff;

OVRA_LAYOUT(sizeof(SystemAudioAdmissionHandoff) == 56, "SystemAudioAdmissionHandoff size");
OVRA_LAYOUT(offsetof(SystemAudioAdmissionHandoff, deadline_us) == 48, "SystemAudioAdmissionHandoff.deadline_us");

/* ---- Lane owned by the open and the state dispatch ------------------------------------ */
/* Captures the core's output readiness at the open: 1 captured (registration generation
 * non-zero), 0 not (the callbacks are being torn down; the open is then cancelled). */
OVRA_API uint8_t ovra_compressed_dv_capture_core_readiness(OvraPlayer* player, CompressedDvCoreReadiness* readiness);
/* The open's plan from the profile 5 fact, the readiness and the media identity (borrowed):
 * typed when a probe is present, with plan kind 3 or 4 when a leg is possible. */
OVRA_API CompressedDvOpenPlan ovra_compressed_dv_make_open_plan(OvraPlayer* player, int32_t is_profile5,
                                                                const CompressedDvCoreReadiness* readiness,
                                                                const char* media_identity);
/* Binds the opened source (id >= 1) to the plan's leg: 1 committed, 0 refused (the probe or
 * the readiness changed since the plan; the open then fails with OVRA_ERR_FAILED). */
OVRA_API uint8_t ovra_compressed_dv_commit_open_plan(OvraPlayer* player, const CompressedDvOpenPlan* plan,
                                                     int64_t source_id, int32_t bypass_armed, int32_t decoder_open,
                                                     const char* media_identity);
/* 1 when a capability probe is present and a source is bound to the lane, 0 not. */
OVRA_API uint8_t ovra_compressed_dv_has_bound_typed_source(OvraPlayer* player);
/* Tells the lane the player's new state (an OvraPlayerState value); the state lock is held. A
 * stop, completion or error revokes the audio consumer wait and its lease; a pause the lease. */
OVRA_API void ovra_compressed_dv_note_play_state_transition_locked(OvraPlayer* player, int32_t new_state);
/* Unbinds the lane from the current source at stop or a discarded open; with a probe a fresh
 * candidate leg is selected. */
OVRA_API void ovra_compressed_dv_retire_source_binding(OvraPlayer* player);
/* Clears the whole lane at player finalisation. */
OVRA_API void ovra_compressed_dv_destroy_runtime_owner(OvraPlayer* player);

/* ---- Host receipts -------------------------------------------------------------------- */
/* Submits which output legs the host can drive; writes the lane's leg decision: 1 accepted or
 * identical, 2 older than the probe held, 3 refused (the System-A layer is up and the display
 * changed), 4 unavailable (a packet rebind is held, or called from inside a callback while
 * dispatches are in flight). Waits while another thread's packets are in the host's hands. */
OVRA_API int32_t ovra_core_internal_submit_compressed_dv_capability_probe(OvraPlayer* player,
                                                                          const FfiCompressedDvCapabilityProbe* probe,
                                                                          FfiCompressedDvLegDecision* decision);
/* Writes the current leg decision: 1, or 4 when no callback operation could be begun. */
OVRA_API int32_t ovra_core_internal_get_compressed_dv_leg_decision(OvraPlayer* player,
                                                                   FfiCompressedDvLegDecision* decision);
/* Reduces a leg receipt into the lane and writes the new decision: 0 invalid, 1 accepted, 2
 * stale, 3 not expected in the lane's phase, 4 must come from inside a callback. */
OVRA_API int32_t ovra_core_internal_reduce_compressed_dv_leg_receipt(OvraPlayer* player,
                                                                     const FfiCompressedDvLegReceipt* receipt,
                                                                     FfiCompressedDvLegDecision* decision);
/* Delivers the unsupported action of a terminal decision again while it is still the lane's:
 * 0 invalid, 1 published, 2 not current, 4 unavailable. */
OVRA_API int32_t ovra_core_internal_publish_compressed_dv_terminal_action_if_current(
    OvraPlayer* player, const FfiCompressedDvLegDecision* decision);
/* Classifies a system-leg entry against the capability bits: 0 invalid, 1 partial, 2 the whole
 * System-A class. Pure. */
OVRA_API int32_t ovra_core_internal_classify_compressed_dv_system_entry(uint64_t capability_bits, uint64_t entry_bits);

/* ---- Progress, visible continuity and audio pacing ------------------------------------ */
/* Reports how far the host's System-A leg presented: 0 invalid, 1 accepted, 2 not current or
 * older, 4 unavailable. */
OVRA_API int32_t ovra_core_internal_note_compressed_dv_progress_frontier(
    OvraPlayer* player, const FfiCompressedDvProgressFrontier* progress);
/* Writes the visible continuity of a seek generation into *out (nothing for NULL) and returns
 * its state (0 .. 3). */
OVRA_API int32_t ovra_core_internal_get_compressed_dv_visible_continuity(OvraPlayer* player, int64_t seek_generation,
                                                                         FfiCompressedDvVisibleContinuity* out);
/* Writes the audio pacing frontier of a seek generation into *out (nothing for NULL) and
 * returns its state (0 .. 3). */
OVRA_API int32_t ovra_core_internal_get_audio_pacing_frontier(OvraPlayer* player, int64_t seek_generation,
                                                              FfiAudioPacingFrontier* out);
/* Arms an audio pacing consumer wait for a seek generation (>= 0), source (>= 1) and lane
 * revision (non-zero), writing *token: 1 armed, 2 stale, 3 refused (paused, no System-A lane,
 * already armed) or unavailable. While armed the core's audio output holds back. */
OVRA_API int32_t ovra_core_internal_begin_audio_pacing_consumer_wait(OvraPlayer* player, int64_t seek_generation,
                                                                     int64_t source, uint64_t lane_revision,
                                                                     FfiAudioPacingConsumerWait* token);
/* Releases the wait of that token: 1 released, 2 not current, 3 invalid or unavailable. */
OVRA_API int32_t ovra_core_internal_release_audio_pacing_consumer_wait_if_current(
    OvraPlayer* player, const FfiAudioPacingConsumerWait* token);
/* The consumer's state (0 or 1) for a seek generation, source and exact lane revision: 0 no
 * current System-A binding (an armed wait is revoked), 1 idle and consistent, 2 stale, 3
 * refused or invalid. */
OVRA_API int32_t ovra_core_internal_set_audio_pacing_consumer_state(OvraPlayer* player, int64_t seek_generation,
                                                                    int64_t source, uint64_t lane_revision,
                                                                    int32_t state);

/* ---- Packet rebind, display reset and same-identity reopen ---------------------------- */
/* None of these may be called from inside a callback of the same player (4). */
/* Captures a packet rebind reservation: slot-12 dispatch pauses until it is released. Writes
 * *token and the decision: 1, 2 other probe, 3 not on the System-A leg, 4 busy. Waits while
 * packets are in the host's hands. */
OVRA_API int32_t ovra_core_internal_capture_compressed_dv_packet_rebind_if_current(
    OvraPlayer* player, const FfiCompressedDvCapabilityProbe* probe, FfiCompressedDvPacketRebindToken* token,
    FfiCompressedDvLegDecision* decision);
/* Seals a System-A display reset under a held reservation; writes its receipt and the
 * decision: 1 sealed, 2 not current, 3 already sealed, 4 busy. */
OVRA_API int32_t ovra_core_internal_seal_compressed_dv_system_a_display_reset_if_current(
    OvraPlayer* player, const FfiCompressedDvCapabilityProbe* probe, const FfiCompressedDvPacketRebindToken* token,
    const FfiCompressedDvDisplayResetRequest* request, FfiCompressedDvDisplayResetReceipt* receipt,
    FfiCompressedDvLegDecision* decision);
/* 1 when a display reset receipt is still the lane's seal on the System-A leg, 0 not. */
OVRA_API uint8_t ovra_compressed_dv_system_a_display_reset_receipt_is_current(
    OvraPlayer* player, const FfiCompressedDvDisplayResetReceipt* receipt);
/* Releases the reservation once the display was re-armed with that sealed receipt; dispatch
 * resumes. 1, 2 not current or another seal, 4 busy. */
OVRA_API int32_t ovra_compressed_dv_release_packet_rebind_after_display_arm_if_current(
    OvraPlayer* player, const FfiCompressedDvCapabilityProbe* probe, const FfiCompressedDvPacketRebindToken* token,
    const FfiCompressedDvDisplayResetReceipt* receipt, FfiCompressedDvLegDecision* decision);
/* Releases an unsealed reservation: 1, 2 not current, 3 a seal exists (release with its
 * receipt), 4 busy. */
OVRA_API int32_t ovra_core_internal_release_compressed_dv_packet_rebind_if_current(
    OvraPlayer* player, const FfiCompressedDvCapabilityProbe* probe, const FfiCompressedDvPacketRebindToken* token,
    FfiCompressedDvLegDecision* decision);
/* Ends a reservation without a release: 1 (while the System-A path is live, dispatch stays
 * paused until a new capture, seal and release), 2 not current, 4 busy. */
OVRA_API int32_t ovra_core_internal_abort_compressed_dv_packet_rebind_reservation_if_current(
    OvraPlayer* player, const FfiCompressedDvCapabilityProbe* probe, const FfiCompressedDvPacketRebindToken* token,
    FfiCompressedDvLegDecision* decision);
/* Begins a reopen of the same medium on the lane's leg; expected, when given, must be the
 * current decision of a pending leg change. Writes *token and the decision: 1 nothing bound,
 * 2 same-leg reopen begun, 3 leg-change reopen begun, 4 refused, 5 allocation or id failure or
 * unavailable, 6 the expected decision is not current. */
OVRA_API int32_t ovra_core_internal_begin_compressed_dv_same_identity_reopen(OvraPlayer* player,
                                                                             const FfiCompressedDvLegDecision* expected,
                                                                             FfiCompressedDvReopenToken* token,
                                                                             FfiCompressedDvLegDecision* decision);
/* Resolves a begun reopen after the player stopped, so the next open of the same medium plans
 * its leg: 0 invalid, 2 or 3 resolved (same leg / leg change), 4 not current or not stopped yet,
 * 5 released. */
OVRA_API int32_t ovra_core_internal_resolve_compressed_dv_same_identity_reopen_after_stop(
    OvraPlayer* player, const FfiCompressedDvReopenToken* token, FfiCompressedDvLegDecision* decision);
/* Aborts a same-identity reopen: 0 invalid, 1 aborted, 2 not current, 4 unavailable. */
OVRA_API int32_t ovra_core_internal_abort_compressed_dv_same_identity_reopen(OvraPlayer* player,
                                                                             const FfiCompressedDvReopenToken* token,
                                                                             FfiCompressedDvLegDecision* decision);

/* ---- Dispatch on the video thread and System-A audio admission ------------------------ */
/* The core's own threads call these; a host has no use for them. */
/* Records the seek and configuration generations of the packet about to be dispatched. */
OVRA_API void ovra_compressed_dv_note_packet_identity(OvraPlayer* player, int64_t seek_generation,
                                                      uint64_t config_generation);
/* Whether the next compressed packet may go to slot 12: 0 refuse, 1 dispatch, 2 wait for a
 * packet rebind. */
OVRA_API int32_t ovra_compressed_dv_packet_dispatch_admission(OvraPlayer* player);
/* 1 when the admission answers 1, 0 not. */
OVRA_API uint8_t ovra_compressed_dv_packet_dispatch_is_allowed(OvraPlayer* player);
/* Waits (16 ms slices) while a packet rebind of that seek epoch and queue serial is
 * outstanding: 1 dispatch now, 0 give up (abort, seek, stale, no bypass, or the rebind stayed
 * outstanding for 2 s while not paused: the player then fails with OVRA_ERR_FAILED and "Dolby
 * Vision packet rebind was never released"). */
OVRA_API int32_t ovra_compressed_dv_wait_for_packet_rebind(OvraPlayer* player, int64_t seek_epoch,
                                                           uint32_t video_queue_serial);
/* 1 when decoded frames may go to slot 1 for the lane, 0 not. */
OVRA_API uint8_t ovra_compressed_dv_decoded_frame_dispatch_is_allowed(OvraPlayer* player);
/* Opens the dispatch of a packet (leg 1) or decoded frame (leg 2) of a seek generation,
 * sequence and pts (us): 1 it may go out, 0 not. */
OVRA_API int32_t ovra_compressed_dv_note_frame_dispatch(OvraPlayer* player, int32_t leg, int64_t seek_generation,
                                                        uint64_t sequence, int64_t pts_us);
/* Records the presentation disposition (1 pre-roll, 2 landing) of the dispatch being made. */
OVRA_API void ovra_compressed_dv_note_current_frame_presentation_disposition(OvraPlayer* player, int32_t disposition);
/* Ends the dispatch: its outcome (1 presented, 2-4 display notes, 5 failed), 0 when the thread's
 * open dispatch is not this player's. */
OVRA_API int32_t ovra_compressed_dv_end_frame_dispatch(OvraPlayer* player);
/* The core's own failure of the System-A leg (the lane switches to Metal): 1 handled, 0 not. */
OVRA_API int32_t ovra_compressed_dv_note_core_system_leg_failure(OvraPlayer* player);
/* The core's own failure of the Metal leg (the lane becomes unsupported): 1 handled, 0 not. */
OVRA_API int32_t ovra_compressed_dv_note_core_metal_leg_failure(OvraPlayer* player);
/* The video worker left unexpectedly on either leg: 1 handled by the lane, 0 not. */
OVRA_API int32_t ovra_compressed_dv_note_core_video_leg_failure(OvraPlayer* player);
/* Classifies the System-A audio admission of a seek epoch and audio queue serial, filling
 * *lease and *handoff: 0 no lease lane, 1 exact-serial admission, 2 reserve under the lease, 3
 * wait for the hand-off, 4 drop. */
OVRA_API int32_t ovra_compressed_dv_capture_system_audio_admission_lease(OvraPlayer* player, int64_t seek_epoch,
                                                                         int32_t audio_queue_serial,
                                                                         SystemAudioAdmissionLease* lease,
                                                                         SystemAudioAdmissionHandoff* handoff);
/* The lease's reserve ran out: the lane switches to Metal and a 2 s hand-off begins. 1 handed
 * off (*handoff written), 0 not current. */
OVRA_API int32_t ovra_compressed_dv_note_system_audio_admission_exhausted(OvraPlayer* player,
                                                                          const SystemAudioAdmissionLease* lease,
                                                                          SystemAudioAdmissionHandoff* handoff);
/* Waits one 16 ms slice on a hand-off: 0 invalid, 1 abort or stale (drop), 2 no longer the
 * lane's (classify again), 3 stopped or deadline passed (the lane became unsupported). */
OVRA_API int32_t ovra_compressed_dv_wait_for_system_audio_admission_handoff(OvraPlayer* player,
                                                                            const SystemAudioAdmissionHandoff* handoff);
/* The System-A frontier pts (us) of a seek generation for the audio pacing: 0 no lane, 1 lane
 * without frontier, 2 frontier written. */
OVRA_API int32_t ovra_compressed_dv_progress_frontier_for_audio(OvraPlayer* player, int64_t seek_generation,
                                                                int64_t* pts_us);

#ifdef __cplusplus
}
#endif

#endif
