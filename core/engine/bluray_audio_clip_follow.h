// The read thread's half of the Blu-ray clip-boundary audio remap: a title's next clip may carry
// the playing audio track on another PID, which FFmpeg shows as another stream. When the audio
// queue has run dry for more than 2 s while packets of unselected streams arrive, and one of them
// is audio of the same codec, channel count, sample rate and language (or either has no
// language), the audio lane follows it (ovra_commit_bluray_clip_boundary_audio_remap) and the
// packet is queued. At most one remap per 5 s; never for a track the user chose.
//
// Thread: the read thread only; the watch is its own.
#pragma once

#include <cstdint>

struct AVPacket;
struct OvraPlayer;

namespace ovra::engine {

struct BlurayAudioFollow {
    int64_t last_remap_us = 0;
    int64_t unselected_since_us = 0;  // 0: no note
};

// A packet of no selected stream of a libbluray title. true: it was queued after a remap.
bool follow_bluray_audio_clip_boundary(OvraPlayer* player, BlurayAudioFollow& follow, AVPacket* packet, uint64_t epoch,
                                       int64_t now_us);

}  // namespace ovra::engine
