/* Compressed Dolby Vision profile 5 lane: the host declares which output legs it can drive
 * (capability probe), reads the lane's leg decision and reports what happened to the
 * packets it took. Host records open with a 32-bit size, version 2 and minor version 2;
 * another header is refused. Results: 0 invalid, 1 done, 2 not current, 3 refused,
 * 4 unavailable (no callback operation could be begun), 5/6 as documented per call. */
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
OVRA_API uint8_t ovra_compressed_dv_capture_core_readiness(OvraPlayer* player, OvraCompressedDvReadiness* readiness);
OVRA_API void ovra_compressed_dv_make_open_plan(OvraPlayer* player, int32_t is_profile5,
                                                const OvraCompressedDvReadiness* readiness, const char* media_identity,
                                                OvraCompressedDvOpenPlan* plan);
OVRA_API uint8_t ovra_compressed_dv_commit_open_plan(OvraPlayer* player, const OvraCompressedDvOpenPlan* plan,
                                                     int64_t source_id, int32_t bypass_armed, int32_t decoder_open,
                                                     const char* media_identity);
OVRA_API uint8_t ovra_compressed_dv_has_bound_typed_source(OvraPlayer* player);
OVRA_API void ovra_compressed_dv_note_play_state_transition_locked(OvraPlayer* player, int32_t new_state);
OVRA_API void ovra_compressed_dv_retire_source_binding(OvraPlayer* player);
OVRA_API void ovra_compressed_dv_destroy_runtime_owner(OvraPlayer* player);

/* ---- Host receipts -------------------------------------------------------------------- */
OVRA_API int32_t ovra_core_internal_submit_compressed_dv_capability_probe(OvraPlayer* player,
                                                                          const FfiCompressedDvCapabilityProbe* probe,
                                                                          FfiCompressedDvLegDecision* decision);
OVRA_API int32_t ovra_core_internal_get_compressed_dv_leg_decision(OvraPlayer* player,
                                                                   FfiCompressedDvLegDecision* decision);
OVRA_API int32_t ovra_core_internal_reduce_compressed_dv_leg_receipt(OvraPlayer* player,
                                                                     const FfiCompressedDvLegReceipt* receipt,
                                                                     FfiCompressedDvLegDecision* decision);
OVRA_API int32_t ovra_core_internal_publish_compressed_dv_terminal_action_if_current(
    OvraPlayer* player, const FfiCompressedDvLegDecision* decision);
OVRA_API int32_t ovra_core_internal_classify_compressed_dv_system_entry(uint64_t capability_bits, uint64_t entry_bits);

/* ---- Progress, visible continuity and audio pacing ------------------------------------ */
OVRA_API int32_t ovra_core_internal_note_compressed_dv_progress_frontier(
    OvraPlayer* player, const FfiCompressedDvProgressFrontier* progress);
OVRA_API int32_t ovra_core_internal_get_compressed_dv_visible_continuity(OvraPlayer* player, int64_t seek_generation,
                                                                         FfiCompressedDvVisibleContinuity* out);
OVRA_API int32_t ovra_core_internal_get_audio_pacing_frontier(OvraPlayer* player, int64_t seek_generation,
                                                              FfiCompressedDvAudioPacingFrontier* out);
OVRA_API int32_t ovra_core_internal_begin_audio_pacing_consumer_wait(OvraPlayer* player, int64_t seek_generation,
                                                                     int64_t source, uint64_t lane_revision,
                                                                     FfiCompressedDvAudioPacingToken* token);
OVRA_API int32_t ovra_core_internal_release_audio_pacing_consumer_wait_if_current(
    OvraPlayer* player, const FfiCompressedDvAudioPacingToken* token);
OVRA_API int32_t ovra_core_internal_set_audio_pacing_consumer_state(OvraPlayer* player, int64_t seek_generation,
                                                                    int64_t source, uint64_t lane_revision,
                                                                    int32_t state);

/* ---- Packet rebind, display reset and same-identity reopen ---------------------------- */
OVRA_API int32_t ovra_core_internal_capture_compressed_dv_packet_rebind_if_current(
    OvraPlayer* player, const FfiCompressedDvCapabilityProbe* probe, FfiCompressedDvPacketRebindToken* token,
    FfiCompressedDvLegDecision* decision);
OVRA_API int32_t ovra_core_internal_seal_compressed_dv_system_a_display_reset_if_current(
    OvraPlayer* player, const FfiCompressedDvCapabilityProbe* probe, const FfiCompressedDvPacketRebindToken* token,
    const FfiCompressedDvDisplayResetRequest* request, FfiCompressedDvDisplayResetReceipt* receipt,
    FfiCompressedDvLegDecision* decision);
OVRA_API uint8_t ovra_compressed_dv_system_a_display_reset_receipt_is_current(
    OvraPlayer* player, const FfiCompressedDvDisplayResetReceipt* receipt);
OVRA_API int32_t ovra_compressed_dv_release_packet_rebind_after_display_arm_if_current(
    OvraPlayer* player, const FfiCompressedDvCapabilityProbe* probe, const FfiCompressedDvPacketRebindToken* token,
    const FfiCompressedDvDisplayResetReceipt* receipt, FfiCompressedDvLegDecision* decision);
OVRA_API int32_t ovra_core_internal_release_compressed_dv_packet_rebind_if_current(
    OvraPlayer* player, const FfiCompressedDvCapabilityProbe* probe, const FfiCompressedDvPacketRebindToken* token,
    FfiCompressedDvLegDecision* decision);
OVRA_API int32_t ovra_core_internal_abort_compressed_dv_packet_rebind_reservation_if_current(
    OvraPlayer* player, const FfiCompressedDvCapabilityProbe* probe, const FfiCompressedDvPacketRebindToken* token,
    FfiCompressedDvLegDecision* decision);
OVRA_API int32_t ovra_core_internal_begin_compressed_dv_same_identity_reopen(OvraPlayer* player,
                                                                             const FfiCompressedDvLegDecision* expected,
                                                                             FfiCompressedDvReopenToken* token,
                                                                             FfiCompressedDvLegDecision* decision);
OVRA_API int32_t ovra_core_internal_resolve_compressed_dv_same_identity_reopen_after_stop(
    OvraPlayer* player, const FfiCompressedDvReopenToken* token, FfiCompressedDvLegDecision* decision);
OVRA_API int32_t ovra_core_internal_abort_compressed_dv_same_identity_reopen(OvraPlayer* player,
                                                                             const FfiCompressedDvReopenToken* token,
                                                                             FfiCompressedDvLegDecision* decision);

/* ---- Dispatch on the video thread and System-A audio admission ------------------------ */
OVRA_API void ovra_compressed_dv_note_packet_identity(OvraPlayer* player, int64_t seek_generation,
                                                      uint64_t config_generation);
OVRA_API int32_t ovra_compressed_dv_packet_dispatch_admission(OvraPlayer* player);
OVRA_API uint8_t ovra_compressed_dv_packet_dispatch_is_allowed(OvraPlayer* player);
OVRA_API int32_t ovra_compressed_dv_wait_for_packet_rebind(OvraPlayer* player, int64_t seek_epoch,
                                                           uint32_t video_queue_serial);
OVRA_API uint8_t ovra_compressed_dv_decoded_frame_dispatch_is_allowed(OvraPlayer* player);
OVRA_API int32_t ovra_compressed_dv_note_frame_dispatch(OvraPlayer* player, int32_t leg, int64_t seek_generation,
                                                        uint64_t sequence, int64_t pts_us);
OVRA_API void ovra_compressed_dv_note_current_frame_presentation_disposition(OvraPlayer* player, int32_t disposition);
OVRA_API int32_t ovra_compressed_dv_end_frame_dispatch(OvraPlayer* player);
OVRA_API int32_t ovra_compressed_dv_note_core_system_leg_failure(OvraPlayer* player);
OVRA_API int32_t ovra_compressed_dv_note_core_metal_leg_failure(OvraPlayer* player);
OVRA_API int32_t ovra_compressed_dv_note_core_video_leg_failure(OvraPlayer* player);
OVRA_API int32_t ovra_compressed_dv_capture_system_audio_admission_lease(OvraPlayer* player, int64_t seek_epoch,
                                                                         int32_t audio_queue_serial,
                                                                         OvraSystemAudioAdmissionLease* lease,
                                                                         OvraSystemAudioAdmissionHandoff* handoff);
OVRA_API int32_t ovra_compressed_dv_note_system_audio_admission_exhausted(OvraPlayer* player,
                                                                          const OvraSystemAudioAdmissionLease* lease,
                                                                          OvraSystemAudioAdmissionHandoff* handoff);
OVRA_API int32_t ovra_compressed_dv_wait_for_system_audio_admission_handoff(
    OvraPlayer* player, const OvraSystemAudioAdmissionHandoff* handoff);
OVRA_API int32_t ovra_compressed_dv_progress_frontier_for_audio(OvraPlayer* player, int64_t seek_generation,
                                                                int64_t* pts_us);

#ifdef __cplusplus
}
#endif

#endif
