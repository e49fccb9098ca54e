/* Compressed Dolby Vision profile 5 lane: the host declares which output legs it can drive
 * (capability probe), reads the lane's leg decision and reports what happened to the
 * packets it took. Host records open with a 32-bit size, version 2 and minor version 2;
 * another header is refused. Results: 0 invalid, 1 done, 2 not current, 3 refused,
 * 4 unavailable (no callback operation could be begun), 5/6 as documented per call.
 *
 * Not built yet: every function here answers OVRA_ERR_NOT_IMPLEMENTED, 0, or does nothing in
 * this build. The open does not consult the lane yet: a profile 5 stream is decoded as
 * ordinary HEVC and slot 12 stays silent. Records written through out pointers are the
 * caller's; records handed in are read during the call. */
#ifndef OVIDRA_CORE_DOLBY_VISION_H
#define OVIDRA_CORE_DOLBY_VISION_H

#include <stdint.h>

#include "ovidra_core_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OvraPlayer OvraPlayer;

typedef struct FfiCompressedDvCapabilityProbe FfiCompressedDvCapabilityProbe;
typedef struct FfiCompressedDvLegDecision FfiCompressedDvLegDecision;
typedef struct FfiCompressedDvLegReceipt FfiCompressedDvLegReceipt;
typedef struct FfiCompressedDvProgressFrontier FfiCompressedDvProgressFrontier;
typedef struct FfiCompressedDvVisibleContinuity FfiCompressedDvVisibleContinuity;
typedef struct FfiCompressedDvAudioPacingFrontier FfiCompressedDvAudioPacingFrontier;
typedef struct FfiCompressedDvAudioPacingToken FfiCompressedDvAudioPacingToken;
typedef struct FfiCompressedDvPacketRebindToken FfiCompressedDvPacketRebindToken;
typedef struct FfiCompressedDvDisplayResetRequest FfiCompressedDvDisplayResetRequest;
typedef struct FfiCompressedDvDisplayResetReceipt FfiCompressedDvDisplayResetReceipt;
typedef struct FfiCompressedDvReopenToken FfiCompressedDvReopenToken;
typedef struct OvraCompressedDvReadiness OvraCompressedDvReadiness;
typedef struct OvraCompressedDvOpenPlan OvraCompressedDvOpenPlan;
typedef struct OvraSystemAudioAdmissionLease OvraSystemAudioAdmissionLease;
typedef struct OvraSystemAudioAdmissionHandoff OvraSystemAudioAdmissionHandoff;

/* ---- Lane owned by the open and the state dispatch ------------------------------------ */
/* Not built yet: the lane calls below answer 0, leave the plan as given and the void calls do
 * nothing. */
/* Captures the core's output readiness for the lane into *readiness at the open: 1 captured, 0
 * not. */
OVRA_API uint8_t ovra_compressed_dv_capture_core_readiness(OvraPlayer* player, OvraCompressedDvReadiness* readiness);
/* Makes the open's Dolby Vision plan from the profile 5 fact, the readiness and the media
 * identity (borrowed) into *plan. */
OVRA_API void ovra_compressed_dv_make_open_plan(OvraPlayer* player, int32_t is_profile5,
                                                const OvraCompressedDvReadiness* readiness, const char* media_identity,
                                                OvraCompressedDvOpenPlan* plan);
/* Commits the open plan with the source id, the bypass and decoder facts and the media
 * identity: 1 committed, 0 refused (the readiness changed, so the open fails with
 * OVRA_ERR_FAILED). */
OVRA_API uint8_t ovra_compressed_dv_commit_open_plan(OvraPlayer* player, const OvraCompressedDvOpenPlan* plan,
                                                     int64_t source_id, int32_t bypass_armed, int32_t decoder_open,
                                                     const char* media_identity);
/* 1 when a capability probe is present and a source is bound to the lane, 0 not. */
OVRA_API uint8_t ovra_compressed_dv_has_bound_typed_source(OvraPlayer* player);
/* Tells the lane the player's new state (an OvraPlayerState value); state lock held. */
OVRA_API void ovra_compressed_dv_note_play_state_transition_locked(OvraPlayer* player, int32_t new_state);
/* Unbinds the lane from the current source at stop or a discarded open. */
OVRA_API void ovra_compressed_dv_retire_source_binding(OvraPlayer* player);
/* Releases the lane's runtime at player finalisation. */
OVRA_API void ovra_compressed_dv_destroy_runtime_owner(OvraPlayer* player);

/* ---- Host receipts -------------------------------------------------------------------- */
/* Not built yet: the host receipts below answer OVRA_ERR_NOT_IMPLEMENTED; the results named are
 * those of the lane to come. */
/* Submits which output legs the host can drive; writes the lane's leg decision into *decision
 * (0 .. 4 on the header's scale). */
OVRA_API int32_t ovra_core_internal_submit_compressed_dv_capability_probe(OvraPlayer* player,
                                                                          const FfiCompressedDvCapabilityProbe* probe,
                                                                          FfiCompressedDvLegDecision* decision);
/* Writes the current leg decision into *decision: 1, or 4 when no callback operation could be
 * begun. */
OVRA_API int32_t ovra_core_internal_get_compressed_dv_leg_decision(OvraPlayer* player,
                                                                   FfiCompressedDvLegDecision* decision);
/* Reports what happened to the packets the host took; writes the new decision (0 .. 4). */
OVRA_API int32_t ovra_core_internal_reduce_compressed_dv_leg_receipt(OvraPlayer* player,
                                                                     const FfiCompressedDvLegReceipt* receipt,
                                                                     FfiCompressedDvLegDecision* decision);
/* Publishes the decision's terminal action (fall back or recover): 0 invalid, 1 published, 2
 * not current, 4 unavailable. */
OVRA_API int32_t ovra_core_internal_publish_compressed_dv_terminal_action_if_current(
    OvraPlayer* player, const FfiCompressedDvLegDecision* decision);
/* Classifies a system-leg entry against the capability bits: 0, 1 or 2. Pure. */
OVRA_API int32_t ovra_core_internal_classify_compressed_dv_system_entry(uint64_t capability_bits, uint64_t entry_bits);

/* ---- Progress, visible continuity and audio pacing ------------------------------------ */
/* Not built yet: the progress, continuity and pacing calls below answer
 * OVRA_ERR_NOT_IMPLEMENTED. */
/* Reports how far the host's leg has presented: 0 invalid, 1 accepted, 2 not current or older,
 * 4 unavailable. */
OVRA_API int32_t ovra_core_internal_note_compressed_dv_progress_frontier(
    OvraPlayer* player, const FfiCompressedDvProgressFrontier* progress);
/* Writes the visible continuity of a seek generation into *out; returns its state (0 .. 3). */
OVRA_API int32_t ovra_core_internal_get_compressed_dv_visible_continuity(OvraPlayer* player, int64_t seek_generation,
                                                                         FfiCompressedDvVisibleContinuity* out);
/* Writes the audio pacing frontier of a seek generation into *out; returns its state (0 .. 3). */
OVRA_API int32_t ovra_core_internal_get_audio_pacing_frontier(OvraPlayer* player, int64_t seek_generation,
                                                              FfiCompressedDvAudioPacingFrontier* out);
/* Arms an audio pacing wait for a seek generation (>= 0), source (>= 1) and lane revision (non-
 * zero), writing *token: 1 armed, 2 stale, 3 refused or unavailable. */
OVRA_API int32_t ovra_core_internal_begin_audio_pacing_consumer_wait(OvraPlayer* player, int64_t seek_generation,
                                                                     int64_t source, uint64_t lane_revision,
                                                                     FfiCompressedDvAudioPacingToken* token);
/* Releases the wait of that token: 1 released, 2 not current, 3 invalid or unavailable. */
OVRA_API int32_t ovra_core_internal_release_audio_pacing_consumer_wait_if_current(
    OvraPlayer* player, const FfiCompressedDvAudioPacingToken* token);
/* Sets the pacing consumer's state (0 or 1) for a seek generation, source and revision: 0 .. 3
 * as above. */
OVRA_API int32_t ovra_core_internal_set_audio_pacing_consumer_state(OvraPlayer* player, int64_t seek_generation,
                                                                    int64_t source, uint64_t lane_revision,
                                                                    int32_t state);

/* ---- Packet rebind, display reset and same-identity reopen ---------------------------- */
/* Not built yet: the rebind, display-reset and reopen calls below answer
 * OVRA_ERR_NOT_IMPLEMENTED, the receipt check 0. */
/* Captures a packet rebind token for the probe's leg; writes *token and the decision. */
OVRA_API int32_t ovra_core_internal_capture_compressed_dv_packet_rebind_if_current(
    OvraPlayer* player, const FfiCompressedDvCapabilityProbe* probe, FfiCompressedDvPacketRebindToken* token,
    FfiCompressedDvLegDecision* decision);
/* Seals a System-A display reset under a rebind token; writes its receipt and the decision. */
OVRA_API int32_t ovra_core_internal_seal_compressed_dv_system_a_display_reset_if_current(
    OvraPlayer* player, const FfiCompressedDvCapabilityProbe* probe, const FfiCompressedDvPacketRebindToken* token,
    const FfiCompressedDvDisplayResetRequest* request, FfiCompressedDvDisplayResetReceipt* receipt,
    FfiCompressedDvLegDecision* decision);
/* 1 when a display reset receipt is still current, 0 not. */
OVRA_API uint8_t ovra_compressed_dv_system_a_display_reset_receipt_is_current(
    OvraPlayer* player, const FfiCompressedDvDisplayResetReceipt* receipt);
/* Releases the packet rebind once the display was armed with that reset receipt; writes the
 * decision. */
OVRA_API int32_t ovra_compressed_dv_release_packet_rebind_after_display_arm_if_current(
    OvraPlayer* player, const FfiCompressedDvCapabilityProbe* probe, const FfiCompressedDvPacketRebindToken* token,
    const FfiCompressedDvDisplayResetReceipt* receipt, FfiCompressedDvLegDecision* decision);
/* Releases a packet rebind token; writes the decision. */
OVRA_API int32_t ovra_core_internal_release_compressed_dv_packet_rebind_if_current(
    OvraPlayer* player, const FfiCompressedDvCapabilityProbe* probe, const FfiCompressedDvPacketRebindToken* token,
    FfiCompressedDvLegDecision* decision);
/* Aborts a packet rebind reservation; writes the decision. */
OVRA_API int32_t ovra_core_internal_abort_compressed_dv_packet_rebind_reservation_if_current(
    OvraPlayer* player, const FfiCompressedDvCapabilityProbe* probe, const FfiCompressedDvPacketRebindToken* token,
    FfiCompressedDvLegDecision* decision);
/* Begins reopening the same medium identity while the decision is the expected one; writes
 * *token and the decision. */
OVRA_API int32_t ovra_core_internal_begin_compressed_dv_same_identity_reopen(OvraPlayer* player,
                                                                             const FfiCompressedDvLegDecision* expected,
                                                                             FfiCompressedDvReopenToken* token,
                                                                             FfiCompressedDvLegDecision* decision);
/* Resolves a same-identity reopen after the stop; writes the decision. */
OVRA_API int32_t ovra_core_internal_resolve_compressed_dv_same_identity_reopen_after_stop(
    OvraPlayer* player, const FfiCompressedDvReopenToken* token, FfiCompressedDvLegDecision* decision);
/* Aborts a same-identity reopen; writes the decision. */
OVRA_API int32_t ovra_core_internal_abort_compressed_dv_same_identity_reopen(OvraPlayer* player,
                                                                             const FfiCompressedDvReopenToken* token,
                                                                             FfiCompressedDvLegDecision* decision);

/* ---- Dispatch on the video thread and System-A audio admission ------------------------ */
/* Not built yet: the video-thread dispatch and System-A audio admission calls below answer
 * OVRA_ERR_NOT_IMPLEMENTED (non-zero), the yes/no checks 0, and the void calls do nothing. */
/* Records the seek and configuration generations of the packet about to be dispatched. */
OVRA_API void ovra_compressed_dv_note_packet_identity(OvraPlayer* player, int64_t seek_generation,
                                                      uint64_t config_generation);
/* Whether the next compressed packet may go to slot 12. */
OVRA_API int32_t ovra_compressed_dv_packet_dispatch_admission(OvraPlayer* player);
/* 1 when compressed packets may be dispatched now, 0 not. */
OVRA_API uint8_t ovra_compressed_dv_packet_dispatch_is_allowed(OvraPlayer* player);
/* Blocks the video thread until a packet rebind of that seek epoch and queue serial settled. */
OVRA_API int32_t ovra_compressed_dv_wait_for_packet_rebind(OvraPlayer* player, int64_t seek_epoch,
                                                           uint32_t video_queue_serial);
/* 1 when decoded frames may be dispatched now, 0 not. */
OVRA_API uint8_t ovra_compressed_dv_decoded_frame_dispatch_is_allowed(OvraPlayer* player);
/* Records a frame dispatch on a leg (seek generation, sequence, pts in microseconds). */
OVRA_API int32_t ovra_compressed_dv_note_frame_dispatch(OvraPlayer* player, int32_t leg, int64_t seek_generation,
                                                        uint64_t sequence, int64_t pts_us);
/* Records what happened to the frame being dispatched. */
OVRA_API void ovra_compressed_dv_note_current_frame_presentation_disposition(OvraPlayer* player, int32_t disposition);
/* Ends the frame dispatch. */
OVRA_API int32_t ovra_compressed_dv_end_frame_dispatch(OvraPlayer* player);
/* Reports a failure of the System-A leg. */
OVRA_API int32_t ovra_compressed_dv_note_core_system_leg_failure(OvraPlayer* player);
/* Reports a failure of the Metal reconstruction leg. */
OVRA_API int32_t ovra_compressed_dv_note_core_metal_leg_failure(OvraPlayer* player);
/* Reports a failure of the decoded video leg. */
OVRA_API int32_t ovra_compressed_dv_note_core_video_leg_failure(OvraPlayer* player);
/* Captures the System-A audio admission lease of a seek epoch and audio queue serial into
 * *lease and *handoff. */
OVRA_API int32_t ovra_compressed_dv_capture_system_audio_admission_lease(OvraPlayer* player, int64_t seek_epoch,
                                                                         int32_t audio_queue_serial,
                                                                         OvraSystemAudioAdmissionLease* lease,
                                                                         OvraSystemAudioAdmissionHandoff* handoff);
/* Reports that the lease's admission ran out; writes the hand-off. */
OVRA_API int32_t ovra_compressed_dv_note_system_audio_admission_exhausted(OvraPlayer* player,
                                                                          const OvraSystemAudioAdmissionLease* lease,
                                                                          OvraSystemAudioAdmissionHandoff* handoff);
/* Blocks the audio thread until the hand-off settled. */
OVRA_API int32_t ovra_compressed_dv_wait_for_system_audio_admission_handoff(
    OvraPlayer* player, const OvraSystemAudioAdmissionHandoff* handoff);
/* Writes the lane's progress frontier of a seek generation to *pts_us for the audio pacing. */
OVRA_API int32_t ovra_compressed_dv_progress_frontier_for_audio(OvraPlayer* player, int64_t seek_generation,
                                                                int64_t* pts_us);

#ifdef __cplusplus
}
#endif

#endif
