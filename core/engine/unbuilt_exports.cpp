// Entry points whose engine lands in a later step. Each answers "not implemented" (-78) or its
// neutral value, so the export list matches the public header from the first build.
#include "core/include/ovidra_core.h"

extern "C" {

void* ovra_video_decode_thread(void*) { return nullptr; }
void* ovra_audio_decode_thread(void*) { return nullptr; }
void* ovra_subtitle_decode_thread(void*) { return nullptr; }
void ovra_reset_video_deinterlace(OvraPlayer*) {}

}  // extern "C"
