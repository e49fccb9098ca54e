// The decode threads' bodies as exported entries (play starts each lane's worker through them)
// and the video deinterlacer's reset.
#include "core/engine/player.h"
#include "core/include/ovidra_core.h"

extern "C" {

void* ovra_video_decode_thread(void* arg) {
    if (auto* p = static_cast<OvraPlayer*>(arg)) p->lanes.video.run();
    return nullptr;
}

void* ovra_audio_decode_thread(void* arg) {
    if (auto* p = static_cast<OvraPlayer*>(arg)) p->lanes.audio.run();
    return nullptr;
}

void* ovra_subtitle_decode_thread(void* arg) {
    if (auto* p = static_cast<OvraPlayer*>(arg)) p->lanes.subtitle.run();
    return nullptr;
}

void ovra_reset_video_deinterlace(OvraPlayer* p) {
    if (p) p->lanes.video.reset_deinterlace();
}

}  // extern "C"
