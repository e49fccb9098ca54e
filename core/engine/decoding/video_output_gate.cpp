#include "core/engine/decoding/video_output_gate.h"

#include <cmath>

#include "core/include/ovidra_core_runtime.h"
#include "core/media/log.h"

namespace ovra::decoding {

double stream_seconds(int64_t timestamp, AVRational time_base) {
    if (timestamp == AV_NOPTS_VALUE) return 0.0;
    if (time_base.den < 1) time_base.den = 1;
    return static_cast<double>(timestamp) * time_base.num / time_base.den;
}

bool VideoOutputGate::take_bypass() {
    int32_t budget = drop_bypass_budget_.load();
    while (budget > 0)
        if (drop_bypass_budget_.compare_exchange_weak(budget, budget - 1)) return true;
    return false;
}

GateDecision VideoOutputGate::decide(LaneHost& host, const AVFrame* frame, uint64_t epoch, int32_t stream_index,
                                     AVRational time_base) {
    GateDecision decision;
    int64_t raw_ts = frame->pts;
    if (prefer_best_effort_ && frame->best_effort_timestamp != AV_NOPTS_VALUE) raw_ts = frame->best_effort_timestamp;
    // The time is corrected against the committed epoch: no seek may land in between.
    if (!host.begin_presentation_lease(kVideoLane, epoch)) return decision;
    LaneTime time = host.video_time(stream_index, stream_seconds(raw_ts, time_base));
    host.end_presentation_lease();
    if (!time.valid || !std::isfinite(time.seconds)) return decision;
    decision.final_time = time.seconds;

    SeekPreroll preroll = host.seek_preroll();
    if (preroll.active && !preroll.video_done && preroll.generation == epoch && host.current_epoch() == epoch) {
        decision.held_before_target = decision.final_time + 0.001 < preroll.target;
        if (decision.held_before_target) return decision;
        decision.preroll_done = true;
    }

    if (!host.begin_presentation_lease(kVideoLane, epoch)) return decision;
    host.end_presentation_lease();
    SyncPolicy policy = host.sync_policy();
    double delay = ovra_sync_compute_video_delay(host.clock(), &policy, decision.final_time);
    if (take_bypass() || delay > 0.0) {
        decision.deliver = true;
        return decision;
    }
    double target = NAN;
    if (host.late_frame_matches_prepared_target(epoch, decision.final_time, &target)) {
        OVRA_LOG(kInfo, ovra::log::kTagPlayer, "prepared target video delay bypass: pts=%.3fs target=%.3fs delta=%.3fs",
                 decision.final_time, target, decision.final_time - target);
        decision.deliver = true;
    }
    return decision;
}

}  // namespace ovra::decoding
