// Start-up milestones of one open, and the trace of them each delivered video frame carries.
//
// The open and play set the open and first-play times; the read thread notes the first video
// packet, the first keyframe packet and the packets before it (note_startup_video_packet_read);
// the video lane notes the first decoded frame and the warm-up packets it fed; the first frame
// delivered sets the first output. Every milestone is a monotonic time in microseconds, 0 until
// set, and the first value wins (compare-and-set from 0), so any thread may note one at any time.
// reset_startup_milestones runs at every open, before the open time is set.
#pragma once

#include <atomic>
#include <cstdint>

extern "C" {
#include <libavcodec/packet.h>
}

#include "core/include/ovidra_core_frames.h"

struct OvraPlayer;

namespace ovra::engine {

struct StartupMilestones {
    std::atomic<int64_t> open_us{0};
    std::atomic<int64_t> first_play_us{0};
    std::atomic<int64_t> first_video_packet_us{0};
    std::atomic<int64_t> first_keyframe_packet_us{0};
    std::atomic<int64_t> first_decoded_frame_us{0};
    std::atomic<int64_t> first_output_us{0};
    std::atomic<uint32_t> packets_before_keyframe{0};
    std::atomic<uint32_t> warmup_packets_fed{0};
    // Set by the compressed Dolby Vision leg when it submits its first frame: the decoded path
    // stops tracing then.
    std::atomic<uint8_t> trace_finished{0};
};

void reset_startup_milestones(StartupMilestones* m);
// Milestones run while the open or first-play time is known and the trace is not finished.
bool startup_milestones_running(const StartupMilestones& m);
// Sets the milestone once; later values are ignored.
void note_startup_milestone(std::atomic<int64_t>* milestone, int64_t now_us);

// A packet of the selected video stream the read thread routes, before the first frame went out.
void note_startup_video_packet_read(OvraPlayer* player, const AVPacket* packet, int64_t now_us);

// The twelve differences and two counters of the record, for the frame about to be delivered
// at now_us (which becomes the first output when none was set). Leaves the record alone when
// the milestones do not run.
void fill_startup_video_trace(StartupMilestones* m, int64_t now_us, FfiVideoFrame* frame);

}  // namespace ovra::engine
