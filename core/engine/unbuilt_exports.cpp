// Entry points whose engine lands in a later step. Each answers "not implemented" (-78) or its
// neutral value, so the export list matches the public header from the first build.
#include "core/include/ovidra_core.h"

extern "C" {

void* ovra_video_decode_thread(void*) { return nullptr; }
void* ovra_audio_decode_thread(void*) { return nullptr; }
void* ovra_subtitle_decode_thread(void*) { return nullptr; }
void ovra_reset_video_deinterlace(OvraPlayer*) {}
int32_t ovra_test_arm_audio_pts_fault(OvraPlayer*, uint64_t, int64_t, int32_t) { return OVRA_ERR_NOT_IMPLEMENTED; }
int32_t ovra_test_apply_audio_pts_fault(OvraPlayer*, int64_t, uint8_t*, double*) { return OVRA_ERR_NOT_IMPLEMENTED; }
int32_t ovra_test_complete_audio_pts_fault_rejection(OvraPlayer*, int64_t) { return OVRA_ERR_NOT_IMPLEMENTED; }
int32_t ovra_test_release_audio_pts_fault(OvraPlayer*, uint64_t) { return OVRA_ERR_NOT_IMPLEMENTED; }

}  // extern "C"
