// The timestamp chain the player's lanes run (lane_timing.cpp): what PlayerLaneHost answers
// when a decode lane asks for a picture's, an audio frame's or a subtitle's output time. Each
// is called from that lane's own thread with no player lock held.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "core/engine/decoding/lane_host.h"
#include "core/include/ovidra_core_runtime.h"

namespace ovra::engine {

// Ends a disc audio switch's hold on the new track's packets (OutputTiming::audio_reread_hold):
// at the seek that reads it again, or when no seek follows.
void end_audio_reread_hold(OvraPlayer* player);

// A decoded picture's timestamp (stream ticks) with the authority's rebuilt time when its class
// is broken DTS (*rebuilt then true, whatever the value); waits once for an undecided class.
int64_t authority_timestamp(OvraPlayer* player, int64_t timestamp, bool* rebuilt);
// A picture's time and the plans behind it; the commit (under a presentation lease, at delivery)
// makes them current, false when the anchor moved since the plan.
decoding::VideoTimePlan plan_video_output_time(OvraPlayer* player, int32_t stream_index, double raw_seconds);
bool commit_video_output_time(OvraPlayer* player, const decoding::VideoTimePlan& plan);
decoding::LaneTime audio_output_time(OvraPlayer* player, int32_t stream_index, bool has_pts, double raw_seconds);
decoding::SubtitleTime subtitle_output_time(OvraPlayer* player, const AVPacket* packet, const AVSubtitle* subtitle,
                                            AVRational time_base);
// Fills *contract (false when its window is not finite).
bool subtitle_timing_contract(OvraPlayer* player, const AVPacket* packet, const AVSubtitle* subtitle,
                              AVRational time_base, AVCodecID codec, OvraSubtitleTimingContract* contract);

}  // namespace ovra::engine
