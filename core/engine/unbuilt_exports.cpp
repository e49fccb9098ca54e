// Entry points whose engine lands in a later step. Each answers "not implemented" (-78) or its
// neutral value, so the export list matches the public header from the first build.
#include "core/include/ovidra_core.h"

extern "C" {

uint8_t* ovra_interleave_uv(uint8_t*, const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t) {
    return nullptr;
}
void ovra_set_android_video_surface(OvraPlayer*, void*) {}
uint8_t ovra_is_seek_recovery_pending(OvraPlayer*) { return 0; }
int32_t ovra_core_internal_get_terminal_output_receipt(OvraPlayer*, FfiTerminalOutputReceipt*) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
int32_t ovra_core_internal_claim_terminal_publication(OvraPlayer*, uint64_t, uint64_t, uint64_t, int32_t) {
    return OVRA_ERR_NOT_IMPLEMENTED;
}
void ovra_core_internal_get_playback_runtime_snapshot(OvraPlayer*, FfiPlaybackRuntimeSnapshot*) {}
uint8_t ovra_core_internal_audio_frame_epoch_is_current(OvraPlayer*, const struct FfiAudioFrame*) { return 0; }
void* ovra_video_decode_thread(void*) { return nullptr; }
void* ovra_audio_decode_thread(void*) { return nullptr; }
void* ovra_subtitle_decode_thread(void*) { return nullptr; }
void ovra_reset_video_deinterlace(OvraPlayer*) {}
uint8_t ovra_seek_preroll_needs_audio(OvraPlayer*) { return 0; }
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
int32_t ovra_test_arm_audio_pts_fault(OvraPlayer*, uint64_t, int64_t, int32_t) { return OVRA_ERR_NOT_IMPLEMENTED; }
int32_t ovra_test_apply_audio_pts_fault(OvraPlayer*, int64_t, uint8_t*, double*) { return OVRA_ERR_NOT_IMPLEMENTED; }
int32_t ovra_test_complete_audio_pts_fault_rejection(OvraPlayer*, int64_t) { return OVRA_ERR_NOT_IMPLEMENTED; }
int32_t ovra_test_release_audio_pts_fault(OvraPlayer*, uint64_t) { return OVRA_ERR_NOT_IMPLEMENTED; }

}  // extern "C"
