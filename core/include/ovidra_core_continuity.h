/* Playback continuity coordinator: one per playback, shared by the initial player and a
 * successor during a hand-over. A host obtains it with
 * ovra_core_internal_copy_existing_playback_continuity_coordinator (one reference, given back
 * with ..._release_...). Records are passed by pointer and open with a 32-bit size, a 16-bit
 * version 1 and a 16-bit revision 1. Results of every operation on one scale:
 * 0 invalid argument, 1 done, 2 not current, 3 refused, 4 wrong state, 5 not yet, 6 busy,
 * 7 stale capability. No host in this system binds these functions.
 *
 * Not built yet: every function here answers OVRA_ERR_NOT_IMPLEMENTED (or NULL, or does
 * nothing) in this build; the results named below are those of the coordinator to come.
 * Records written through out pointers are the caller's; the coordinator is reference
 * counted. */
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
/* Not built yet: the coordinator calls below answer OVRA_ERR_NOT_IMPLEMENTED (non-zero, so test
 * yes/no answers for == 1), the copy answers NULL and the void calls do nothing. */
/* Attaches a newly created player to a new coordinator as its initial player: 1 attached, 0
 * not. */
OVRA_API int32_t ovra_playback_continuity_attach_initial_player(OvraPlayer* player);
/* Adds one reference to a coordinator the host holds. */
OVRA_API void ovra_core_internal_retain_playback_continuity_coordinator(PlaybackContinuityCoordinator* coordinator);
/* Gives back one reference; the coordinator is freed with its last one. */
OVRA_API void ovra_core_internal_release_playback_continuity_coordinator(PlaybackContinuityCoordinator* coordinator);
/* The player's coordinator with one more reference for the caller (release it), or NULL when
 * the player has none. */
OVRA_API PlaybackContinuityCoordinator* ovra_core_internal_copy_existing_playback_continuity_coordinator(
    OvraPlayer* player);
/* Detaches a player from its coordinator at finalisation. */
OVRA_API void ovra_playback_continuity_detach_player(OvraPlayer* player);
/* Writes the player's binding to the coordinator into *binding: 1 done, 2 not current, 0
 * invalid. */
OVRA_API int32_t ovra_core_internal_get_playback_continuity_binding(PlaybackContinuityCoordinator* coordinator,
                                                                    OvraPlayer* player,
                                                                    FfiPlaybackContinuityBinding* binding);
/* Writes the receipt of the bound player's physical open: 1 done, 2 not current, 5 not yet
 * published, 0 invalid. */
OVRA_API int32_t ovra_core_internal_get_playback_physical_open_receipt_if_current(
    PlaybackContinuityCoordinator* coordinator, OvraPlayer* player, const FfiPlaybackContinuityBinding* binding,
    FfiPlaybackPhysicalOpenReceipt* receipt);
/* Publishes the initial player's physical open of a kind (1 decoded, 2 Dolby Vision bypass, 3
 * decoded Metal lane) at the end of a successful open. */
OVRA_API void ovra_playback_continuity_publish_initial_physical_open(OvraPlayer* player, uint32_t open_kind,
                                                                     uint32_t open_flag);
/* Cancels the continuity operation in flight because the user took over. */
OVRA_API void ovra_playback_continuity_cancel_for_user(OvraPlayer* player);
/* Writes the coordinator's current projection for a bound player: 1 done, 2 not current, 5 not
 * yet, 0 invalid. */
OVRA_API int32_t ovra_core_internal_project_current_playback_continuity_if_bound(
    PlaybackContinuityCoordinator* coordinator, OvraPlayer* player, const FfiPlaybackContinuityBinding* binding,
    FfiPlaybackContinuityProjection* projection);
/* Writes the operation that answers the host's intent query: 1 done, 2 not current, 0 invalid. */
OVRA_API int32_t ovra_core_internal_get_playback_continuity_operation_for_intent_if_current(
    PlaybackContinuityCoordinator* coordinator, OvraPlayer* player, const FfiPlaybackContinuityBinding* binding,
    const FfiPlaybackContinuityIntentQuery* query, FfiPlaybackContinuityOperation* operation);
/* Advances the operation of that id and generation, writing it and any strong fallback ticket:
 * 1 done, 2 not current, 5 not yet, 0 invalid. */
OVRA_API int32_t ovra_core_internal_tick_playback_continuity_if_current(PlaybackContinuityCoordinator* coordinator,
                                                                        uint64_t operation_id,
                                                                        uint64_t operation_generation,
                                                                        FfiPlaybackContinuityOperation* operation,
                                                                        FfiStrongFallbackTicket* ticket);
/* Writes the operation of that id and generation: 1 done, 2 not current, 0 invalid. */
OVRA_API int32_t ovra_core_internal_get_playback_continuity_snapshot_if_current(
    PlaybackContinuityCoordinator* coordinator, uint64_t operation_id, uint64_t operation_generation,
    FfiPlaybackContinuityOperation* operation);
/* 1 when the host's public controls may act on the player now, 0 while a hand-over holds them. */
OVRA_API int32_t ovra_playback_continuity_public_controls_are_allowed(OvraPlayer* player);
/* 1 when the ticket authorises controlling the candidate player, 0 not. */
OVRA_API int32_t ovra_playback_continuity_candidate_control_is_authorized(OvraPlayer* player,
                                                                          const FfiStrongFallbackTicket* ticket);
/* Marks the start of the host's video callback for a frame (pts in microseconds, frame
 * identity): 1 pushed, 0 refused. */
OVRA_API int32_t ovra_playback_continuity_begin_video_callback_dispatch(const struct FfiVideoFrame* frame,
                                                                        OvraPlayer* player, int64_t pts_us,
                                                                        uint64_t frame_identity);
/* Marks the end of that video callback. */
OVRA_API void ovra_playback_continuity_end_video_callback_dispatch(const struct FfiVideoFrame* frame);
/* Marks the start of the host's audio callback for a frame (pts in microseconds, sample count,
 * identity): 1 pushed, 0 refused. */
OVRA_API int32_t ovra_playback_continuity_begin_audio_callback_dispatch(const struct FfiAudioFrame* frame,
                                                                        OvraPlayer* player, int64_t pts_us,
                                                                        uint64_t sample_count, uint64_t audio_identity);
/* Marks the end of that audio callback. */
OVRA_API void ovra_playback_continuity_end_audio_callback_dispatch(const struct FfiAudioFrame* frame);

/* ---- System-A display and renderer receipts ------------------------------------------- */
/* Not built yet: the System-A receipts below answer OVRA_ERR_NOT_IMPLEMENTED. */
/* Submits what the host's System-A display can do before the open; the receipt is written to
 * *receipt (results 0 to 5 on the scale above). */
OVRA_API int32_t ovra_core_internal_submit_system_a_display_capability_before_open(
    PlaybackContinuityCoordinator* coordinator, OvraPlayer* player, const FfiPlaybackContinuityBinding* binding,
    const FfiSystemADisplayCapabilityObservation* observation, FfiSystemADisplayCapabilityReceipt* receipt);
/* Arms the display readiness for a capability receipt (probe, rebind token and reset receipt
 * only for arm kind 2, else NULL); writes the arm receipt and the operation. */
OVRA_API int32_t ovra_core_internal_arm_system_a_display_readiness_if_current(
    PlaybackContinuityCoordinator* coordinator, OvraPlayer* player, const FfiPlaybackContinuityBinding* binding,
    const FfiSystemADisplayCapabilityReceipt* capability, const FfiSystemADisplayReadinessRequest* request,
    const struct FfiCompressedDvCapabilityProbe* probe, const struct FfiCompressedDvPacketRebindToken* rebind,
    const struct FfiCompressedDvDisplayResetReceipt* reset, FfiSystemADisplayArmReceipt* arm,
    FfiPlaybackContinuityOperation* operation);
/* Submits the display-ready observation; writes its receipt and the operation (0 to 6). */
OVRA_API int32_t ovra_core_internal_submit_system_a_display_ready_if_current(
    PlaybackContinuityCoordinator* coordinator, OvraPlayer* player, const FfiPlaybackContinuityBinding* binding,
    const FfiSystemADisplayReadyObservation* observation, FfiSystemADisplayReadyReceipt* receipt,
    FfiPlaybackContinuityOperation* operation);
/* Submits the renderer's terminal observation; writes its receipt, any strong fallback ticket
 * and the operation (0 to 6). */
OVRA_API int32_t ovra_core_internal_submit_system_a_renderer_terminal_if_current(
    PlaybackContinuityCoordinator* coordinator, OvraPlayer* player, const FfiPlaybackContinuityBinding* binding,
    const FfiSystemARendererTerminalObservation* observation, FfiSystemARendererTerminalReceipt* receipt,
    FfiStrongFallbackTicket* ticket, FfiPlaybackContinuityOperation* operation);

/* ---- Successor hand-over -------------------------------------------------------------- */
/* Not built yet: the successor hand-over calls below answer OVRA_ERR_NOT_IMPLEMENTED (non-zero,
 * so test yes/no answers for == 1); the abort does nothing. */
/* Begins preparing a successor for the initial player under a strong fallback ticket; writes
 * the birth grant, the target position in microseconds and the operation (0, 1, 2, 4, 5). */
OVRA_API int32_t ovra_playback_continuity_begin_successor_prepare(PlaybackContinuityCoordinator* coordinator,
                                                                  OvraPlayer* initial,
                                                                  const FfiPlaybackContinuityBinding* binding,
                                                                  const FfiStrongFallbackTicket* ticket,
                                                                  FfiSuccessorBirthGrant* grant, uint64_t* target_us,
                                                                  FfiPlaybackContinuityOperation* operation);
/* Binds a new player (without a coordinator yet) to the grant's coordinator; writes its binding
 * (0, 1, 2, 5). */
OVRA_API int32_t ovra_playback_continuity_bind_candidate_at_birth(OvraPlayer* candidate,
                                                                  const FfiSuccessorBirthGrant* grant,
                                                                  FfiPlaybackContinuityBinding* binding);
/* Gives up an unused birth grant and clears it. */
OVRA_API void ovra_playback_continuity_abort_candidate_birth_grant(FfiSuccessorBirthGrant* grant);
/* 1 when the player holds a legacy successor open grant (its ticket generation written), 0 not. */
OVRA_API int32_t ovra_playback_continuity_has_legacy_successor_open_grant(OvraPlayer* player,
                                                                          uint64_t* ticket_generation);
/* 1 when a legacy successor open of that ticket generation may commit, 0 not. */
OVRA_API int32_t ovra_playback_continuity_validate_legacy_successor_open_commit(OvraPlayer* player,
                                                                                uint64_t ticket_generation);
/* Reports the successor's open result; writes the physical open receipt and the operation (0 to
 * 5). */
OVRA_API int32_t ovra_playback_continuity_finish_successor_open(
    PlaybackContinuityCoordinator* coordinator, OvraPlayer* successor, const FfiPlaybackContinuityBinding* binding,
    const FfiStrongFallbackTicket* ticket, int32_t open_result, FfiPlaybackPhysicalOpenReceipt* receipt,
    FfiPlaybackContinuityOperation* operation);
/* Writes a token for the successor's video frame at pts (microseconds) that the host will
 * consume (0, 1, 2, 4, 5). */
OVRA_API int32_t ovra_core_internal_capture_successor_video_consumption_token_if_current(
    PlaybackContinuityCoordinator* coordinator, OvraPlayer* successor, const FfiPlaybackContinuityBinding* binding,
    int64_t pts_us, FfiSuccessorVideoConsumptionToken* token);
/* Reports that the host consumed that frame; writes the receipt, the commit, the cut-over and
 * the operation (0, 1, 2, 4, 5). */
OVRA_API int32_t ovra_core_internal_submit_successor_video_consumed_if_current(
    PlaybackContinuityCoordinator* coordinator, OvraPlayer* successor, const FfiPlaybackContinuityBinding* binding,
    const FfiSuccessorVideoConsumedReport* report, FfiSuccessorVideoConsumedReceipt* receipt,
    FfiSuccessorCommit* commit, FfiSuccessorCutover* cutover, FfiPlaybackContinuityOperation* operation);
/* Starts the successor's audible probation on the shared route; writes the route lease and the
 * operation (0, 1, 2, 4, 5). */
OVRA_API int32_t ovra_core_internal_begin_successor_audible_probation_if_ready(
    PlaybackContinuityCoordinator* coordinator, OvraPlayer* successor, const FfiPlaybackContinuityBinding* binding,
    const FfiAudibleRouterBinding* router, const FfiStrongFallbackTicket* ticket, FfiAudibleRouteLease* lease,
    FfiPlaybackContinuityOperation* operation);
/* Writes the cut-over of that operation: 1 done, 2 not current, 5 not yet, 0 invalid. */
OVRA_API int32_t ovra_core_internal_get_successor_cutover_if_current(PlaybackContinuityCoordinator* coordinator,
                                                                     uint64_t operation_id,
                                                                     uint64_t operation_generation,
                                                                     FfiSuccessorCutover* cutover);
/* Consumes the cut-over's authorisation to tear the initial player down; writes the operation
 * (0, 1, 2, 4). */
OVRA_API int32_t ovra_core_internal_consume_predecessor_teardown_authorization_if_current(
    PlaybackContinuityCoordinator* coordinator, OvraPlayer* initial, const FfiPlaybackContinuityBinding* binding,
    const FfiSuccessorCutover* cutover, FfiPlaybackContinuityOperation* operation);
/* Aborts a successor that was never committed; writes the operation (0 to 4). */
OVRA_API int32_t ovra_core_internal_abort_uncommitted_candidate_if_current(PlaybackContinuityCoordinator* coordinator,
                                                                           OvraPlayer* successor,
                                                                           const FfiPlaybackContinuityBinding* binding,
                                                                           const FfiStrongFallbackTicket* ticket,
                                                                           FfiPlaybackContinuityOperation* operation);

/* ---- Shared audible route ------------------------------------------------------------- */
/* Not built yet: the shared audible route calls below answer OVRA_ERR_NOT_IMPLEMENTED. */
/* Binds the host's audible router (descriptor) to the player; writes the router binding (0 to
 * 5). */
OVRA_API int32_t ovra_core_internal_bind_shared_audible_router_if_current(PlaybackContinuityCoordinator* coordinator,
                                                                          OvraPlayer* player,
                                                                          const FfiPlaybackContinuityBinding* binding,
                                                                          const FfiAudibleRouterDescriptor* descriptor,
                                                                          FfiAudibleRouterBinding* router);
/* Writes a token for audio samples at pts (microseconds) of sample_count samples (0, 1, 2, 4,
 * 5). */
OVRA_API int32_t ovra_core_internal_capture_audible_sample_token_if_current(PlaybackContinuityCoordinator* coordinator,
                                                                            OvraPlayer* player,
                                                                            const FfiPlaybackContinuityBinding* binding,
                                                                            int64_t pts_us, uint64_t sample_count,
                                                                            FfiAudibleSampleToken* token);
/* Reports a sample stage on the router; writes its receipt (0, 1, 2, 4, 5). */
OVRA_API int32_t ovra_core_internal_submit_audible_sample_stage_if_current(PlaybackContinuityCoordinator* coordinator,
                                                                           OvraPlayer* player,
                                                                           const FfiPlaybackContinuityBinding* binding,
                                                                           const FfiAudibleRouterBinding* router,
                                                                           const FfiAudibleSampleStageReport* report,
                                                                           FfiAudibleSampleStageReceipt* receipt);
/* Writes a render token of the route (0, 1, 2, 5; 5 also while busy). */
OVRA_API int32_t ovra_core_internal_acquire_audible_route_render_token_if_current(
    PlaybackContinuityCoordinator* coordinator, const FfiAudibleRouterBinding* router,
    FfiAudibleRouteRenderToken* token);
/* Reports what the route rendered; writes its receipt, the commit, the cut-over and the
 * operation (0, 1, 2, 3, 5, 6 busy). */
OVRA_API int32_t ovra_core_internal_submit_audible_route_rendered_if_current(
    PlaybackContinuityCoordinator* coordinator, const FfiAudibleRouterBinding* router,
    const FfiAudibleRouteRenderedReport* report, FfiAudibleRouteRenderedReceipt* receipt, FfiSuccessorCommit* commit,
    FfiSuccessorCutover* cutover, FfiPlaybackContinuityOperation* operation);

#ifdef __cplusplus
}
#endif

#endif
