#include "core/engine/decoding/video_preroll_skip.h"

#include <cmath>

#include "core/engine/decoding/video_output_gate.h"

namespace ovra::decoding {

bool preroll_skips_packet(LaneHost& host, const AVPacket* packet, AVRational time_base, int32_t stream_index,
                          uint64_t epoch) {
    if (packet->pts == AV_NOPTS_VALUE) return false;
    const SeekPreroll preroll = host.seek_preroll();
    if (!preroll.active || preroll.video_done || preroll.generation != epoch || host.current_epoch() != epoch)
        return false;
    if (!host.preroll_may_skip_pictures(epoch)) return false;
    const VideoTimePlan plan = host.plan_video_time(stream_index, stream_seconds(packet->pts, time_base));
    if (!plan.time.valid || !std::isfinite(plan.time.seconds)) return false;
    // A jump the transport recovery would correct is judged against the pictures delivered, in
    // display order: a packet's plan says nothing sure about its picture's time then.
    if (plan.clip.valid || plan.transport.has_new_correction) return false;
    const double start = plan.time.seconds;
    const double end = start + (packet->duration > 0 ? stream_seconds(packet->duration, time_base) : 0.0);
    if (end + kPrerollSkipGuardSeconds >= preroll.target) return false;
    return !host.file_like_preroll_preview(start, preroll.target);
}

}  // namespace ovra::decoding
