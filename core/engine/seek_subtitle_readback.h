// Seek subtitle readback: after a seek lands, the text cues of the selected embedded subtitle
// stream that cover the landing are queued again on the subtitle lane.
//
// The reading resumes at the video keyframe before the target, so the packet of a cue that
// began earlier is never read again and the cue would stay hidden until the next one. A second
// reader of the same local file goes back over a bounded window before the target (10 s, then
// 90 s when that window held no cue at all) and queues the covering cues under the seek's epoch;
// the subtitle lane drops the copy the resumed reading meets again. Remote sources, disc and
// custom readers and bitmap subtitles are left as they are.
//
// Runs on the thread that executed the seek, after it was applied; blocking file IO, bounded by
// a 1.2 s budget and the player's abort.
#pragma once

#include <cstdint>

struct OvraPlayer;

namespace ovra::engine {

void requeue_subtitles_covering_target(OvraPlayer* player, double target, uint64_t epoch);

}  // namespace ovra::engine
