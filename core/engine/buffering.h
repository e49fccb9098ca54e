// Buffering of network sources, decided by the read thread after every routed packet, and before
// routing the packet of a read that blocked (so a picture shown from it cannot hide the stall).
//
// Playing becomes Buffering when the video packet queue falls below its low watermark while
// no picture was shown recently; Buffering returns to Playing once the queue refilled to its
// resume watermark (or pictures flow again). A medium without a working video path is judged
// by how recently the host pushed its audio clock. Local sources never buffer, and neither
// does a medium that never delivered a video frame. Read thread only.
// (system_a_pictures_recent lives with the Dolby Vision lane.)
#pragma once

#include <cstdint>

#include "core/include/ovidra_core_runtime.h"

struct OvraPlayer;

namespace ovra::engine {

int32_t video_queue_low_watermark(OvraPlayer* player);
int32_t video_queue_resume_watermark(OvraPlayer* player);
bool has_recent_video_output(OvraPlayer* player, int64_t now_us);
// With the Dolby Vision bypass and a short video queue: the host's own System-A pictures keep
// appearing (the lane's visible continuity), which counts as recent video. *taken receives the
// liveness snapshot when one was asked for.
bool system_a_pictures_recent(OvraPlayer* player, int32_t vq, int32_t low_watermark, int32_t resume_watermark,
                              FfiSystemAVisibleLivenessSnapshot* taken);
void evaluate_buffering(OvraPlayer* player, int64_t now_us);

}  // namespace ovra::engine
