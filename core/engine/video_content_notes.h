// What the video thread reports of the content it delivered: the delivered video tail that the
// end-of-stream drain (media_workers.h) compares with the expected end of the video.
//
// The tail belongs to one epoch and only grows within it; notes of an epoch a seek replaced are
// ignored. Guarded by the worker lock (a leaf): call with no other player lock held.
#pragma once

#include <cstdint>

#include "core/engine/player.h"

namespace ovra::engine {

// A frame of `epoch` at pts (seconds) with its duration (0 or not finite: none) went to the host.
void note_video_content_delivered(OvraPlayer* player, uint64_t epoch, double pts, double duration);

}  // namespace ovra::engine
