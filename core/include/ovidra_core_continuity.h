/* Playback continuity coordinator: one per playback, shared by the initial player and a
 * successor during a hand-over. A host obtains it with
 * ovra_core_internal_copy_existing_playback_continuity_coordinator (one reference, given back
 * with ..._release_...). Records are passed by pointer and open with a 32-bit size, a 16-bit
 * version 1 and a 16-bit revision 1. Results of every operation on one scale:
 * 0 invalid argument, 1 done, 2 not current, 3 refused, 4 wrong state, 5 not yet, 6 busy,
 * 7 stale capability. No host in this system binds these functions. */
#ifndef OVIDRA_CORE_CONTINUITY_H
#define OVIDRA_CORE_CONTINUITY_H

#include <stdint.h>

#include "ovidra_core_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OvraPlayer OvraPlayer;
struct FfiVideoFrame;
struct FfiAudioFrame;
struct FfiCompressedDvCapabilityProbe;
struct FfiCompressedDvPacketRebindToken;
struct FfiCompressedDvDisplayResetReceipt;

typedef struct PlaybackContinuityCoordinator PlaybackContinuityCoordinator;
typedef struct FfiPlaybackContinuityBinding FfiPlaybackContinuityBinding;
typedef struct FfiPlaybackPhysicalOpenReceipt FfiPlaybackPhysicalOpenReceipt;
typedef struct FfiPlaybackContinuityProjection FfiPlaybackContinuityProjection;
typedef struct FfiPlaybackContinuityIntentQuery FfiPlaybackContinuityIntentQuery;
typedef struct FfiPlaybackContinuityOperation FfiPlaybackContinuityOperation;
typedef struct FfiStrongFallbackTicket FfiStrongFallbackTicket;
typedef struct FfiSystemADisplayCapabilityObservation FfiSystemADisplayCapabilityObservation;
typedef struct FfiSystemADisplayCapabilityReceipt FfiSystemADisplayCapabilityReceipt;
typedef struct FfiSystemADisplayReadinessRequest FfiSystemADisplayReadinessRequest;
typedef struct FfiSystemADisplayArmReceipt FfiSystemADisplayArmReceipt;
typedef struct FfiSystemADisplayReadyObservation FfiSystemADisplayReadyObservation;
typedef struct FfiSystemADisplayReadyReceipt FfiSystemADisplayReadyReceipt;
typedef struct FfiSystemARendererTerminalObservation FfiSystemARendererTerminalObservation;
typedef struct FfiSystemARendererTerminalReceipt FfiSystemARendererTerminalReceipt;
typedef struct FfiSuccessorBirthGrant FfiSuccessorBirthGrant;
typedef struct FfiSuccessorVideoConsumptionToken FfiSuccessorVideoConsumptionToken;
typedef struct FfiSuccessorVideoConsumedReport FfiSuccessorVideoConsumedReport;
typedef struct FfiSuccessorVideoConsumedReceipt FfiSuccessorVideoConsumedReceipt;
typedef struct FfiSuccessorCommit FfiSuccessorCommit;
typedef struct FfiSuccessorCutover FfiSuccessorCutover;
typedef struct FfiAudibleRouteLease FfiAudibleRouteLease;
typedef struct FfiAudibleRouterDescriptor FfiAudibleRouterDescriptor;
typedef struct FfiAudibleRouterBinding FfiAudibleRouterBinding;
typedef struct FfiAudibleSampleToken FfiAudibleSampleToken;
typedef struct FfiAudibleSampleStageReport FfiAudibleSampleStageReport;
typedef struct FfiAudibleSampleStageReceipt FfiAudibleSampleStageReceipt;
typedef struct FfiAudibleRouteRenderToken FfiAudibleRouteRenderToken;
typedef struct FfiAudibleRouteRenderedReport FfiAudibleRouteRenderedReport;
typedef struct FfiAudibleRouteRenderedReceipt FfiAudibleRouteRenderedReceipt;

/* ---- Coordinator ---------------------------------------------------------------------- */
OVRA_API int32_t ovra_playback_continuity_attach_initial_player(OvraPlayer* player);
OVRA_API void ovra_core_internal_retain_playback_continuity_coordinator(PlaybackContinuityCoordinator* coordinator);
OVRA_API void ovra_core_internal_release_playback_continuity_coordinator(PlaybackContinuityCoordinator* coordinator);
OVRA_API PlaybackContinuityCoordinator* ovra_core_internal_copy_existing_playback_continuity_coordinator(
    OvraPlayer* player);
OVRA_API void ovra_playback_continuity_detach_player(OvraPlayer* player);
OVRA_API int32_t ovra_core_internal_get_playback_continuity_binding(PlaybackContinuityCoordinator* coordinator,
                                                                    OvraPlayer* player,
                                                                    FfiPlaybackContinuityBinding* binding);
OVRA_API int32_t ovra_core_internal_get_playback_physical_open_receipt_if_current(
    PlaybackContinuityCoordinator* coordinator, OvraPlayer* player, const FfiPlaybackContinuityBinding* binding,
    FfiPlaybackPhysicalOpenReceipt* receipt);
OVRA_API void ovra_playback_continuity_publish_initial_physical_open(OvraPlayer* player, uint32_t open_kind,
                                                                     uint32_t open_flag);
OVRA_API void ovra_playback_continuity_cancel_for_user(OvraPlayer* player);
OVRA_API int32_t ovra_core_internal_project_current_playback_continuity_if_bound(
    PlaybackContinuityCoordinator* coordinator, OvraPlayer* player, const FfiPlaybackContinuityBinding* binding,
    FfiPlaybackContinuityProjection* projection);
OVRA_API int32_t ovra_core_internal_get_playback_continuity_operation_for_intent_if_current(
    PlaybackContinuityCoordinator* coordinator, OvraPlayer* player, const FfiPlaybackContinuityBinding* binding,
    const FfiPlaybackContinuityIntentQuery* query, FfiPlaybackContinuityOperation* operation);
OVRA_API int32_t ovra_core_internal_tick_playback_continuity_if_current(PlaybackContinuityCoordinator* coordinator,
                                                                        uint64_t operation_id,
                                                                        uint64_t operation_generation,
                                                                        FfiPlaybackContinuityOperation* operation,
                                                                        FfiStrongFallbackTicket* ticket);
OVRA_API int32_t ovra_core_internal_get_playback_continuity_snapshot_if_current(
    PlaybackContinuityCoordinator* coordinator, uint64_t operation_id, uint64_t operation_generation,
    FfiPlaybackContinuityOperation* operation);
OVRA_API int32_t ovra_playback_continuity_public_controls_are_allowed(OvraPlayer* player);
OVRA_API int32_t ovra_playback_continuity_candidate_control_is_authorized(OvraPlayer* player,
                                                                          const FfiStrongFallbackTicket* ticket);
OVRA_API int32_t ovra_playback_continuity_begin_video_callback_dispatch(const struct FfiVideoFrame* frame,
                                                                        OvraPlayer* player, int64_t pts_us,
                                                                        uint64_t frame_identity);
OVRA_API void ovra_playback_continuity_end_video_callback_dispatch(const struct FfiVideoFrame* frame);
OVRA_API int32_t ovra_playback_continuity_begin_audio_callback_dispatch(const struct FfiAudioFrame* frame,
                                                                        OvraPlayer* player, int64_t pts_us,
                                                                        uint64_t sample_count, uint64_t audio_identity);
OVRA_API void ovra_playback_continuity_end_audio_callback_dispatch(const struct FfiAudioFrame* frame);

/* ---- System-A display and renderer receipts ------------------------------------------- */
OVRA_API int32_t ovra_core_internal_submit_system_a_display_capability_before_open(
    PlaybackContinuityCoordinator* coordinator, OvraPlayer* player, const FfiPlaybackContinuityBinding* binding,
    const FfiSystemADisplayCapabilityObservation* observation, FfiSystemADisplayCapabilityReceipt* receipt);
OVRA_API int32_t ovra_core_internal_arm_system_a_display_readiness_if_current(
    PlaybackContinuityCoordinator* coordinator, OvraPlayer* player, const FfiPlaybackContinuityBinding* binding,
    const FfiSystemADisplayCapabilityReceipt* capability, const FfiSystemADisplayReadinessRequest* request,
    const struct FfiCompressedDvCapabilityProbe* probe, const struct FfiCompressedDvPacketRebindToken* rebind,
    const struct FfiCompressedDvDisplayResetReceipt* reset, FfiSystemADisplayArmReceipt* arm,
    FfiPlaybackContinuityOperation* operation);
OVRA_API int32_t ovra_core_internal_submit_system_a_display_ready_if_current(
    PlaybackContinuityCoordinator* coordinator, OvraPlayer* player, const FfiPlaybackContinuityBinding* binding,
    const FfiSystemADisplayReadyObservation* observation, FfiSystemADisplayReadyReceipt* receipt,
    FfiPlaybackContinuityOperation* operation);
OVRA_API int32_t ovra_core_internal_submit_system_a_renderer_terminal_if_current(
    PlaybackContinuityCoordinator* coordinator, OvraPlayer* player, const FfiPlaybackContinuityBinding* binding,
    const FfiSystemARendererTerminalObservation* observation, FfiSystemARendererTerminalReceipt* receipt,
    FfiStrongFallbackTicket* ticket, FfiPlaybackContinuityOperation* operation);

/* ---- Successor hand-over -------------------------------------------------------------- */
OVRA_API int32_t ovra_playback_continuity_begin_successor_prepare(PlaybackContinuityCoordinator* coordinator,
                                                                  OvraPlayer* initial,
                                                                  const FfiPlaybackContinuityBinding* binding,
                                                                  const FfiStrongFallbackTicket* ticket,
                                                                  FfiSuccessorBirthGrant* grant, uint64_t* target_us,
                                                                  FfiPlaybackContinuityOperation* operation);
OVRA_API int32_t ovra_playback_continuity_bind_candidate_at_birth(OvraPlayer* candidate,
                                                                  const FfiSuccessorBirthGrant* grant,
                                                                  FfiPlaybackContinuityBinding* binding);
OVRA_API void ovra_playback_continuity_abort_candidate_birth_grant(FfiSuccessorBirthGrant* grant);
OVRA_API int32_t ovra_playback_continuity_has_legacy_successor_open_grant(OvraPlayer* player,
                                                                          uint64_t* ticket_generation);
OVRA_API int32_t ovra_playback_continuity_validate_legacy_successor_open_commit(OvraPlayer* player,
                                                                                uint64_t ticket_generation);
OVRA_API int32_t ovra_playback_continuity_finish_successor_open(
    PlaybackContinuityCoordinator* coordinator, OvraPlayer* successor, const FfiPlaybackContinuityBinding* binding,
    const FfiStrongFallbackTicket* ticket, int32_t open_result, FfiPlaybackPhysicalOpenReceipt* receipt,
    FfiPlaybackContinuityOperation* operation);
OVRA_API int32_t ovra_core_internal_capture_successor_video_consumption_token_if_current(
    PlaybackContinuityCoordinator* coordinator, OvraPlayer* successor, const FfiPlaybackContinuityBinding* binding,
    int64_t pts_us, FfiSuccessorVideoConsumptionToken* token);
OVRA_API int32_t ovra_core_internal_submit_successor_video_consumed_if_current(
    PlaybackContinuityCoordinator* coordinator, OvraPlayer* successor, const FfiPlaybackContinuityBinding* binding,
    const FfiSuccessorVideoConsumedReport* report, FfiSuccessorVideoConsumedReceipt* receipt,
    FfiSuccessorCommit* commit, FfiSuccessorCutover* cutover, FfiPlaybackContinuityOperation* operation);
OVRA_API int32_t ovra_core_internal_begin_successor_audible_probation_if_ready(
    PlaybackContinuityCoordinator* coordinator, OvraPlayer* successor, const FfiPlaybackContinuityBinding* binding,
    const FfiAudibleRouterBinding* router, const FfiStrongFallbackTicket* ticket, FfiAudibleRouteLease* lease,
    FfiPlaybackContinuityOperation* operation);
OVRA_API int32_t ovra_core_internal_get_successor_cutover_if_current(PlaybackContinuityCoordinator* coordinator,
                                                                     uint64_t operation_id,
                                                                     uint64_t operation_generation,
                                                                     FfiSuccessorCutover* cutover);
OVRA_API int32_t ovra_core_internal_consume_predecessor_teardown_authorization_if_current(
    PlaybackContinuityCoordinator* coordinator, OvraPlayer* initial, const FfiPlaybackContinuityBinding* binding,
    const FfiSuccessorCutover* cutover, FfiPlaybackContinuityOperation* operation);
OVRA_API int32_t ovra_core_internal_abort_uncommitted_candidate_if_current(PlaybackContinuityCoordinator* coordinator,
                                                                           OvraPlayer* successor,
                                                                           const FfiPlaybackContinuityBinding* binding,
                                                                           const FfiStrongFallbackTicket* ticket,
                                                                           FfiPlaybackContinuityOperation* operation);

/* ---- Shared audible route ------------------------------------------------------------- */
OVRA_API int32_t ovra_core_internal_bind_shared_audible_router_if_current(PlaybackContinuityCoordinator* coordinator,
                                                                          OvraPlayer* player,
                                                                          const FfiPlaybackContinuityBinding* binding,
                                                                          const FfiAudibleRouterDescriptor* descriptor,
                                                                          FfiAudibleRouterBinding* router);
OVRA_API int32_t ovra_core_internal_capture_audible_sample_token_if_current(PlaybackContinuityCoordinator* coordinator,
                                                                            OvraPlayer* player,
                                                                            const FfiPlaybackContinuityBinding* binding,
                                                                            int64_t pts_us, uint64_t sample_count,
                                                                            FfiAudibleSampleToken* token);
OVRA_API int32_t ovra_core_internal_submit_audible_sample_stage_if_current(PlaybackContinuityCoordinator* coordinator,
                                                                           OvraPlayer* player,
                                                                           const FfiPlaybackContinuityBinding* binding,
                                                                           const FfiAudibleRouterBinding* router,
                                                                           const FfiAudibleSampleStageReport* report,
                                                                           FfiAudibleSampleStageReceipt* receipt);
OVRA_API int32_t ovra_core_internal_acquire_audible_route_render_token_if_current(
    PlaybackContinuityCoordinator* coordinator, const FfiAudibleRouterBinding* router,
    FfiAudibleRouteRenderToken* token);
OVRA_API int32_t ovra_core_internal_submit_audible_route_rendered_if_current(
    PlaybackContinuityCoordinator* coordinator, const FfiAudibleRouterBinding* router,
    const FfiAudibleRouteRenderedReport* report, FfiAudibleRouteRenderedReceipt* receipt, FfiSuccessorCommit* commit,
    FfiSuccessorCutover* cutover, FfiPlaybackContinuityOperation* operation);

#ifdef __cplusplus
}
#endif

#endif
