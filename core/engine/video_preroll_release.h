// The audio's hold after a seek until the picture is there.
//
// Under a policy with the audio-preroll packet skip, audio that already went out since the seek
// (or since the open) waits before its next frame until the host showed a video frame, heard the
// sound, or the video lane reached the end of the medium in this seek generation (a seek that
// landed on the exact tail shows no frame). Nothing waits without a working video lane and audio
// decoder, or once the host reported audible output.
//
// Threads: the wait runs on the audio decode thread with no player lock held and polls every
// 2 ms; it gives up on an abort, a new seek or a pending audio flush. The end-of-stream note
// comes from the video decode thread. Lock-free: every input is an atomic or the cached policy.
#pragma once

#include <cstdint>

struct OvraPlayer;

namespace ovra::engine {

// true: the frame at pts (seconds) may go; false: drop it. audio_emitted: audio went out since
// the seek.
bool wait_for_video_preroll_release(OvraPlayer* player, double pts, bool audio_emitted);

// The video lane took the end-of-stream marker of `epoch`: no frame of it will follow.
void note_video_end_of_stream(OvraPlayer* player, uint64_t epoch);

}  // namespace ovra::engine
