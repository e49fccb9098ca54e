// Entry points whose engine lands in a later step. Each answers "not implemented" (-78) or its
// neutral value, so the export list matches the public header from the first build.
#include "core/include/ovidra_core.h"

extern "C" {

uint8_t* ovra_interleave_uv(uint8_t*, const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t) {
    return nullptr;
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
void ovra_set_android_video_surface(OvraPlayer*, void*) {}
void* ovra_video_decode_thread(void*) { return nullptr; }
void* ovra_audio_decode_thread(void*) { return nullptr; }
void* ovra_subtitle_decode_thread(void*) { return nullptr; }
void ovra_reset_video_deinterlace(OvraPlayer*) {}
int32_t ovra_test_arm_audio_pts_fault(OvraPlayer*, uint64_t, int64_t, int32_t) { return OVRA_ERR_NOT_IMPLEMENTED; }
int32_t ovra_test_apply_audio_pts_fault(OvraPlayer*, int64_t, uint8_t*, double*) { return OVRA_ERR_NOT_IMPLEMENTED; }
int32_t ovra_test_complete_audio_pts_fault_rejection(OvraPlayer*, int64_t) { return OVRA_ERR_NOT_IMPLEMENTED; }
int32_t ovra_test_release_audio_pts_fault(OvraPlayer*, uint64_t) { return OVRA_ERR_NOT_IMPLEMENTED; }

}  // extern "C"
