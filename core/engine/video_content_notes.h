// What the video thread reports of the content it delivered: the delivered video tail that the
// end-of-stream drain (media_workers.h) compares with the expected end of the video, and, for a
// seek to the end, the frames its preroll held back.
//
// A seek to the end presents nothing: every frame before the landing is held back. So does a
// seek that lands inside the last frame's span. A held-back frame that reaches the expected end
// of the video confirms the epoch's empty tail, so the drain
// completes without a delivered tail; a frame that went to the host afterwards (a terminal frame)
// invalidates the candidate. The tail belongs to one epoch and only grows within it; notes of an
// epoch a seek replaced are ignored. Guarded by the worker lock (a leaf) after the lifecycle
// lock: call with no player lock held.
#pragma once

#include <cstdint>

#include "core/engine/player.h"

namespace ovra::engine {

// A frame of `epoch` at pts (seconds) with its duration (0 or not finite: none) went to the host
// from the decoder of `binding`; a binding the player has left since is ignored.
void note_video_content_delivered(OvraPlayer* player, uint64_t epoch, const OvraVideoTsBinding& binding, double pts,
                                  double duration);

// The seek preroll of `epoch` held back a frame at pts with its duration, seconds.
void note_video_empty_tail_candidate(OvraPlayer* player, uint64_t epoch, const OvraVideoTsBinding& binding, double pts,
                                     double duration);

// A decoded frame of `epoch` was handed out: the end of the video is not empty.
void note_video_terminal_frame(OvraPlayer* player, uint64_t epoch, const OvraVideoTsBinding& binding);

}  // namespace ovra::engine
