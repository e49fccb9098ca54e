// Entry points whose engine lands in a later step. Each answers "not implemented" (-78) or its
// neutral value, so the export list matches the public header from the first build.
#include "core/include/ovidra_core.h"

extern "C" {

uint8_t* ovra_interleave_uv(uint8_t*, const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t) {
    return nullptr;
}
int32_t ovra_playback_continuity_attach_initial_player(OvraPlayer*) { return OVRA_ERR_NOT_IMPLEMENTED; }
void ovra_core_internal_retain_playback_continuity_coordinator(PlaybackContinuityCoordinator*) {}
void ovra_core_internal_release_playback_continuity_coordinator(PlaybackContinuityCoordinator*) {}
PlaybackContinuityCoordinator* ovra_core_internal_copy_existing_playback_continuity_coordinator(OvraPlayer*) {
    return nullptr;
}
void ovra_playback_continuity_detach_player(OvraPlayer*) {}
int32_t ovra_core_internal_get_playback_continuity_binding(PlaybackContinuityCoordinator*, OvraPlayer*,
                                                           FfiPlaybackContinuityBinding*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
int32_t ovra_core_internal_get_playback_physical_open_receipt_if_current(PlaybackContinuityCoordinator*, OvraPlayer*,
                                                                         const FfiPlaybackContinuityBinding*,
                                                                         FfiPlaybackPhysicalOpenReceipt*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
void ovra_playback_continuity_publish_initial_physical_open(OvraPlayer*, uint32_t, uint32_t) {}
void ovra_playback_continuity_cancel_for_user(OvraPlayer*) {}
int32_t ovra_core_internal_project_current_playback_continuity_if_bound(PlaybackContinuityCoordinator*, OvraPlayer*,
                                                                        const FfiPlaybackContinuityBinding*,
                                                                        FfiPlaybackContinuityProjection*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
int32_t ovra_core_internal_get_playback_continuity_operation_for_intent_if_current(
    PlaybackContinuityCoordinator*, OvraPlayer*, const FfiPlaybackContinuityBinding*,
    const FfiPlaybackContinuityIntentQuery*, FfiPlaybackContinuityOperation*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
int32_t ovra_core_internal_tick_playback_continuity_if_current(PlaybackContinuityCoordinator*, uint64_t, uint64_t,
                                                               FfiPlaybackContinuityOperation*,
                                                               FfiStrongFallbackTicket*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
int32_t ovra_core_internal_get_playback_continuity_snapshot_if_current(PlaybackContinuityCoordinator*, uint64_t,
                                                                       uint64_t, FfiPlaybackContinuityOperation*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
int32_t ovra_playback_continuity_public_controls_are_allowed(OvraPlayer*) { return OVRA_ERR_NOT_IMPLEMENTED; }
int32_t ovra_playback_continuity_candidate_control_is_authorized(OvraPlayer*, const FfiStrongFallbackTicket*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
int32_t ovra_playback_continuity_begin_video_callback_dispatch(const struct FfiVideoFrame*, OvraPlayer*, int64_t,
                                                               uint64_t) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
void ovra_playback_continuity_end_video_callback_dispatch(const struct FfiVideoFrame*) {}
int32_t ovra_playback_continuity_begin_audio_callback_dispatch(const struct FfiAudioFrame*, OvraPlayer*, int64_t,
                                                               uint64_t, uint64_t) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
void ovra_playback_continuity_end_audio_callback_dispatch(const struct FfiAudioFrame*) {}
int32_t ovra_core_internal_submit_system_a_display_capability_before_open(PlaybackContinuityCoordinator*, OvraPlayer*,
                                                                          const FfiPlaybackContinuityBinding*,
                                                                          const FfiSystemADisplayCapabilityObservation*,
                                                                          FfiSystemADisplayCapabilityReceipt*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
int32_t ovra_core_internal_arm_system_a_display_readiness_if_current(
    PlaybackContinuityCoordinator*, OvraPlayer*, const FfiPlaybackContinuityBinding*,
    const FfiSystemADisplayCapabilityReceipt*, const FfiSystemADisplayReadinessRequest*,
    const struct FfiCompressedDvCapabilityProbe*, const struct FfiCompressedDvPacketRebindToken*,
    const struct FfiCompressedDvDisplayResetReceipt*, FfiSystemADisplayArmReceipt*, FfiPlaybackContinuityOperation*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
int32_t ovra_core_internal_submit_system_a_display_ready_if_current(PlaybackContinuityCoordinator*, OvraPlayer*,
                                                                    const FfiPlaybackContinuityBinding*,
                                                                    const FfiSystemADisplayReadyObservation*,
                                                                    FfiSystemADisplayReadyReceipt*,
                                                                    FfiPlaybackContinuityOperation*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
int32_t ovra_core_internal_submit_system_a_renderer_terminal_if_current(PlaybackContinuityCoordinator*, OvraPlayer*,
                                                                        const FfiPlaybackContinuityBinding*,
                                                                        const FfiSystemARendererTerminalObservation*,
                                                                        FfiSystemARendererTerminalReceipt*,
                                                                        FfiStrongFallbackTicket*,
                                                                        FfiPlaybackContinuityOperation*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
int32_t ovra_playback_continuity_begin_successor_prepare(PlaybackContinuityCoordinator*, OvraPlayer*,
                                                         const FfiPlaybackContinuityBinding*,
                                                         const FfiStrongFallbackTicket*, FfiSuccessorBirthGrant*,
                                                         uint64_t*, FfiPlaybackContinuityOperation*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
int32_t ovra_playback_continuity_bind_candidate_at_birth(OvraPlayer*, const FfiSuccessorBirthGrant*,
                                                         FfiPlaybackContinuityBinding*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
void ovra_playback_continuity_abort_candidate_birth_grant(FfiSuccessorBirthGrant*) {}
int32_t ovra_playback_continuity_has_legacy_successor_open_grant(OvraPlayer*, uint64_t*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
int32_t ovra_playback_continuity_validate_legacy_successor_open_commit(OvraPlayer*, uint64_t) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
int32_t ovra_playback_continuity_finish_successor_open(PlaybackContinuityCoordinator*, OvraPlayer*,
                                                       const FfiPlaybackContinuityBinding*,
                                                       const FfiStrongFallbackTicket*, int32_t,
                                                       FfiPlaybackPhysicalOpenReceipt*,
                                                       FfiPlaybackContinuityOperation*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
int32_t ovra_core_internal_capture_successor_video_consumption_token_if_current(PlaybackContinuityCoordinator*,
                                                                                OvraPlayer*,
                                                                                const FfiPlaybackContinuityBinding*,
                                                                                int64_t,
                                                                                FfiSuccessorVideoConsumptionToken*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
int32_t ovra_core_internal_submit_successor_video_consumed_if_current(PlaybackContinuityCoordinator*, OvraPlayer*,
                                                                      const FfiPlaybackContinuityBinding*,
                                                                      const FfiSuccessorVideoConsumedReport*,
                                                                      FfiSuccessorVideoConsumedReceipt*,
                                                                      FfiSuccessorCommit*, FfiSuccessorCutover*,
                                                                      FfiPlaybackContinuityOperation*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
int32_t ovra_core_internal_begin_successor_audible_probation_if_ready(
    PlaybackContinuityCoordinator*, OvraPlayer*, const FfiPlaybackContinuityBinding*, const FfiAudibleRouterBinding*,
    const FfiStrongFallbackTicket*, FfiAudibleRouteLease*, FfiPlaybackContinuityOperation*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
int32_t ovra_core_internal_get_successor_cutover_if_current(PlaybackContinuityCoordinator*, uint64_t, uint64_t,
                                                            FfiSuccessorCutover*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
int32_t ovra_core_internal_consume_predecessor_teardown_authorization_if_current(PlaybackContinuityCoordinator*,
                                                                                 OvraPlayer*,
                                                                                 const FfiPlaybackContinuityBinding*,
                                                                                 const FfiSuccessorCutover*,
                                                                                 FfiPlaybackContinuityOperation*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
int32_t ovra_core_internal_abort_uncommitted_candidate_if_current(PlaybackContinuityCoordinator*, OvraPlayer*,
                                                                  const FfiPlaybackContinuityBinding*,
                                                                  const FfiStrongFallbackTicket*,
                                                                  FfiPlaybackContinuityOperation*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
int32_t ovra_core_internal_bind_shared_audible_router_if_current(PlaybackContinuityCoordinator*, OvraPlayer*,
                                                                 const FfiPlaybackContinuityBinding*,
                                                                 const FfiAudibleRouterDescriptor*,
                                                                 FfiAudibleRouterBinding*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
int32_t ovra_core_internal_capture_audible_sample_token_if_current(PlaybackContinuityCoordinator*, OvraPlayer*,
                                                                   const FfiPlaybackContinuityBinding*, int64_t,
                                                                   uint64_t, FfiAudibleSampleToken*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
int32_t ovra_core_internal_submit_audible_sample_stage_if_current(PlaybackContinuityCoordinator*, OvraPlayer*,
                                                                  const FfiPlaybackContinuityBinding*,
                                                                  const FfiAudibleRouterBinding*,
                                                                  const FfiAudibleSampleStageReport*,
                                                                  FfiAudibleSampleStageReceipt*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
int32_t ovra_core_internal_acquire_audible_route_render_token_if_current(PlaybackContinuityCoordinator*,
                                                                         const FfiAudibleRouterBinding*,
                                                                         FfiAudibleRouteRenderToken*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
int32_t ovra_core_internal_submit_audible_route_rendered_if_current(
    PlaybackContinuityCoordinator*, const FfiAudibleRouterBinding*, const FfiAudibleRouteRenderedReport*,
    FfiAudibleRouteRenderedReceipt*, FfiSuccessorCommit*, FfiSuccessorCutover*, FfiPlaybackContinuityOperation*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
uint8_t ovra_compressed_dv_capture_core_readiness(OvraPlayer*, OvraCompressedDvReadiness*) { return 0; }
void ovra_compressed_dv_make_open_plan(OvraPlayer*, int32_t, const OvraCompressedDvReadiness*, const char*,
                                       OvraCompressedDvOpenPlan*) {}
uint8_t ovra_compressed_dv_commit_open_plan(OvraPlayer*, const OvraCompressedDvOpenPlan*, int64_t, int32_t, int32_t,
                                            const char*) {
    return 0;
}
uint8_t ovra_compressed_dv_has_bound_typed_source(OvraPlayer*) { return 0; }
void ovra_compressed_dv_note_play_state_transition_locked(OvraPlayer*, int32_t) {}
void ovra_compressed_dv_retire_source_binding(OvraPlayer*) {}
void ovra_compressed_dv_destroy_runtime_owner(OvraPlayer*) {}
int32_t ovra_core_internal_submit_compressed_dv_capability_probe(OvraPlayer*, const FfiCompressedDvCapabilityProbe*,
                                                                 FfiCompressedDvLegDecision*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
int32_t ovra_core_internal_get_compressed_dv_leg_decision(OvraPlayer*, FfiCompressedDvLegDecision*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
int32_t ovra_core_internal_reduce_compressed_dv_leg_receipt(OvraPlayer*, const FfiCompressedDvLegReceipt*,
                                                            FfiCompressedDvLegDecision*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
int32_t ovra_core_internal_publish_compressed_dv_terminal_action_if_current(OvraPlayer*,
                                                                            const FfiCompressedDvLegDecision*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
int32_t ovra_core_internal_classify_compressed_dv_system_entry(uint64_t, uint64_t) { return OVRA_ERR_NOT_IMPLEMENTED; }
int32_t ovra_core_internal_note_compressed_dv_progress_frontier(OvraPlayer*, const FfiCompressedDvProgressFrontier*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
int32_t ovra_core_internal_get_compressed_dv_visible_continuity(OvraPlayer*, int64_t,
                                                                FfiCompressedDvVisibleContinuity*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
int32_t ovra_core_internal_get_audio_pacing_frontier(OvraPlayer*, int64_t, FfiCompressedDvAudioPacingFrontier*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
int32_t ovra_core_internal_begin_audio_pacing_consumer_wait(OvraPlayer*, int64_t, int64_t, uint64_t,
                                                            FfiCompressedDvAudioPacingToken*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
int32_t ovra_core_internal_release_audio_pacing_consumer_wait_if_current(OvraPlayer*,
                                                                         const FfiCompressedDvAudioPacingToken*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
int32_t ovra_core_internal_set_audio_pacing_consumer_state(OvraPlayer*, int64_t, int64_t, uint64_t, int32_t) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
int32_t ovra_core_internal_capture_compressed_dv_packet_rebind_if_current(OvraPlayer*,
                                                                          const FfiCompressedDvCapabilityProbe*,
                                                                          FfiCompressedDvPacketRebindToken*,
                                                                          FfiCompressedDvLegDecision*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
int32_t ovra_core_internal_seal_compressed_dv_system_a_display_reset_if_current(
    OvraPlayer*, const FfiCompressedDvCapabilityProbe*, const FfiCompressedDvPacketRebindToken*,
    const FfiCompressedDvDisplayResetRequest*, FfiCompressedDvDisplayResetReceipt*, FfiCompressedDvLegDecision*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
uint8_t ovra_compressed_dv_system_a_display_reset_receipt_is_current(OvraPlayer*,
                                                                     const FfiCompressedDvDisplayResetReceipt*) {
    return 0;
}
int32_t ovra_compressed_dv_release_packet_rebind_after_display_arm_if_current(OvraPlayer*,
                                                                              const FfiCompressedDvCapabilityProbe*,
                                                                              const FfiCompressedDvPacketRebindToken*,
                                                                              const FfiCompressedDvDisplayResetReceipt*,
                                                                              FfiCompressedDvLegDecision*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
int32_t ovra_core_internal_release_compressed_dv_packet_rebind_if_current(OvraPlayer*,
                                                                          const FfiCompressedDvCapabilityProbe*,
                                                                          const FfiCompressedDvPacketRebindToken*,
                                                                          FfiCompressedDvLegDecision*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
int32_t ovra_core_internal_abort_compressed_dv_packet_rebind_reservation_if_current(
    OvraPlayer*, const FfiCompressedDvCapabilityProbe*, const FfiCompressedDvPacketRebindToken*,
    FfiCompressedDvLegDecision*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
int32_t ovra_core_internal_begin_compressed_dv_same_identity_reopen(OvraPlayer*, const FfiCompressedDvLegDecision*,
                                                                    FfiCompressedDvReopenToken*,
                                                                    FfiCompressedDvLegDecision*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
int32_t ovra_core_internal_resolve_compressed_dv_same_identity_reopen_after_stop(OvraPlayer*,
                                                                                 const FfiCompressedDvReopenToken*,
                                                                                 FfiCompressedDvLegDecision*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
int32_t ovra_core_internal_abort_compressed_dv_same_identity_reopen(OvraPlayer*, const FfiCompressedDvReopenToken*,
                                                                    FfiCompressedDvLegDecision*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
void ovra_compressed_dv_note_packet_identity(OvraPlayer*, int64_t, uint64_t) {}
int32_t ovra_compressed_dv_packet_dispatch_admission(OvraPlayer*) { return OVRA_ERR_NOT_IMPLEMENTED; }
uint8_t ovra_compressed_dv_packet_dispatch_is_allowed(OvraPlayer*) { return 0; }
int32_t ovra_compressed_dv_wait_for_packet_rebind(OvraPlayer*, int64_t, uint32_t) { return OVRA_ERR_NOT_IMPLEMENTED; }
uint8_t ovra_compressed_dv_decoded_frame_dispatch_is_allowed(OvraPlayer*) { return 0; }
int32_t ovra_compressed_dv_note_frame_dispatch(OvraPlayer*, int32_t, int64_t, uint64_t, int64_t) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
void ovra_compressed_dv_note_current_frame_presentation_disposition(OvraPlayer*, int32_t) {}
int32_t ovra_compressed_dv_end_frame_dispatch(OvraPlayer*) { return OVRA_ERR_NOT_IMPLEMENTED; }
int32_t ovra_compressed_dv_note_core_system_leg_failure(OvraPlayer*) { return OVRA_ERR_NOT_IMPLEMENTED; }
int32_t ovra_compressed_dv_note_core_metal_leg_failure(OvraPlayer*) { return OVRA_ERR_NOT_IMPLEMENTED; }
int32_t ovra_compressed_dv_note_core_video_leg_failure(OvraPlayer*) { return OVRA_ERR_NOT_IMPLEMENTED; }
int32_t ovra_compressed_dv_capture_system_audio_admission_lease(OvraPlayer*, int64_t, int32_t,
                                                                OvraSystemAudioAdmissionLease*,
                                                                OvraSystemAudioAdmissionHandoff*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
int32_t ovra_compressed_dv_note_system_audio_admission_exhausted(OvraPlayer*, const OvraSystemAudioAdmissionLease*,
                                                                 OvraSystemAudioAdmissionHandoff*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
int32_t ovra_compressed_dv_wait_for_system_audio_admission_handoff(OvraPlayer*,
                                                                   const OvraSystemAudioAdmissionHandoff*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
int32_t ovra_compressed_dv_progress_frontier_for_audio(OvraPlayer*, int64_t, int64_t*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
void ovra_set_video_suspended(OvraPlayer*, int32_t) {}
void ovra_set_android_video_surface(OvraPlayer*, void*) {}
void ovra_abort_prefetch(OvraPlayer*) {}
uint8_t ovra_is_seek_recovery_pending(OvraPlayer*) { return 0; }
int32_t ovra_core_internal_get_terminal_output_receipt(OvraPlayer*, FfiTerminalOutputReceipt*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
int32_t ovra_core_internal_claim_terminal_publication(OvraPlayer*, uint64_t, uint64_t, uint64_t, int32_t) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
void ovra_core_internal_get_playback_runtime_snapshot(OvraPlayer*, FfiPlaybackRuntimeSnapshot*) {}
uint8_t ovra_core_internal_audio_frame_epoch_is_current(OvraPlayer*, const struct FfiAudioFrame*) { return 0; }
void ovra_note_first_audible_audio_output(OvraPlayer*) {}
uint8_t ovra_note_compressed_dv_system_frame_submitted_for_continuity(OvraPlayer*, int64_t, int64_t, double) {
    return 0;
}
void* ovra_video_decode_thread(void*) { return nullptr; }
void* ovra_audio_decode_thread(void*) { return nullptr; }
void* ovra_subtitle_decode_thread(void*) { return nullptr; }
int32_t ovra_buffering_system_a_visible_continuity_is_recent(int64_t, int32_t,
                                                             const struct FfiCompressedDvVisibleContinuity*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
FfiSystemAVisibleLivenessSnapshot ovra_buffering_system_a_visible_liveness_snapshot(OvraPlayer*, int64_t) {
    return FfiSystemAVisibleLivenessSnapshot{};
}
void ovra_reset_video_deinterlace(OvraPlayer*) {}
int32_t ovra_resolve_bluray_audio_runtime_mode_for_stream(OvraPlayer*, int32_t, int32_t) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
int32_t ovra_resolve_bluray_audio_output_channels(OvraPlayer*, int32_t) { return OVRA_ERR_NOT_IMPLEMENTED; }
int32_t ovra_commit_bluray_clip_boundary_audio_remap(OvraPlayer*, int32_t, int32_t) { return OVRA_ERR_NOT_IMPLEMENTED; }
int32_t ovra_try_bluray_audio_startup_fallback_locked(OvraPlayer*, const char*, int32_t) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
void ovra_reset_audio_startup_state(OvraPlayer*, int32_t) {}
uint8_t ovra_seek_preroll_needs_audio(OvraPlayer*) { return 0; }
int32_t ovra_bypass_dispatch_rejection_backoff_milliseconds(uint32_t) { return OVRA_ERR_NOT_IMPLEMENTED; }
uint64_t ovra_compressed_config_content_hash(const uint8_t*, int64_t) { return 0; }
int32_t ovra_test_arm_eof_drain_fault(OvraPlayer*, uint32_t, int32_t, uint64_t, uint64_t, int64_t) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
int32_t ovra_test_set_eof_timeout_barrier(OvraPlayer*, uint64_t) { return OVRA_ERR_NOT_IMPLEMENTED; }
int32_t ovra_test_release_eof_timeout_barrier(OvraPlayer*, uint64_t) { return OVRA_ERR_NOT_IMPLEMENTED; }
int32_t ovra_test_set_eof_failure_barrier(OvraPlayer*, uint64_t) { return OVRA_ERR_NOT_IMPLEMENTED; }
int32_t ovra_test_release_eof_failure_barrier(OvraPlayer*, uint64_t) { return OVRA_ERR_NOT_IMPLEMENTED; }
int32_t ovra_test_set_eof_decoder_input_barrier(OvraPlayer*, uint32_t, uint64_t) { return OVRA_ERR_NOT_IMPLEMENTED; }
int32_t ovra_test_release_eof_decoder_input_barrier(OvraPlayer*, uint32_t, uint64_t) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
FfiEofDecoderInputDispatchSnapshot ovra_test_get_eof_decoder_input_dispatch_snapshot(OvraPlayer*) {
    return FfiEofDecoderInputDispatchSnapshot{};
}
int32_t ovra_test_force_video_bypass(OvraPlayer*, int32_t) { return OVRA_ERR_NOT_IMPLEMENTED; }
int32_t ovra_test_arm_audio_pts_fault(OvraPlayer*, uint64_t, int64_t, int32_t) { return OVRA_ERR_NOT_IMPLEMENTED; }
int32_t ovra_test_apply_audio_pts_fault(OvraPlayer*, int64_t, uint8_t*, double*) { return OVRA_ERR_NOT_IMPLEMENTED; }
int32_t ovra_test_complete_audio_pts_fault_rejection(OvraPlayer*, int64_t) { return OVRA_ERR_NOT_IMPLEMENTED; }
int32_t ovra_test_release_audio_pts_fault(OvraPlayer*, uint64_t) { return OVRA_ERR_NOT_IMPLEMENTED; }

}  // extern "C"
