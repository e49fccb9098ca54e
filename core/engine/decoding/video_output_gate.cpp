/*
 * Judges a decoded frame against seek, clock and timeline, and returns a GateDecision for the lane
 * to act on. decide() picks a raw time, has the host plan it, repairs a repeated timestamp, then
 * applies the preroll, startup and catch-up rules before it weighs lateness; a frame that fails a
 * rule returns early with deliver still false. The repair only proposes new state inside the
 * decision: commit_delivered() stores it after the frame went out, so a dropped frame leaves no
 * mark on the repeat history.
 */
#include "core/engine/decoding/video_output_gate.h"

#include <cmath>

#include "core/include/ovidra_core_runtime.h"
#include "core/media/log.h"

namespace ovra::decoding {

double stream_seconds(int64_t timestamp, AVRational time_base) {
    if (timestamp == AV_NOPTS_VALUE) return 0.0;
    // A denominator of zero or less is taken as 1, which rules out a division by zero.
    if (time_base.den < 1) time_base.den = 1;
    // The cast comes first, so the product is formed in double and a large timestamp cannot
    // overflow an integer: 180000 at 1/90000 gives 2.0 s.
    return static_cast<double>(timestamp) * time_base.num / time_base.den;
}

namespace {

// Given times less than half a millisecond apart count as the same: 40.0004 repeats 40.0000,
// 40.0010 does not.
constexpr double kRepeatedPtsEpsilon = 0.0005;
constexpr int32_t kRepeatedPtsWarnings = 12;
constexpr double kPrerollReachSeconds = 0.001;  // this close before the target counts as reaching it
constexpr double kAsfVc1OutlierSeconds = 1.0;
constexpr int32_t kLoggedStartupDrops = 8;
constexpr double kPreviewDelaySeconds = 1.0 / 30.0;

// A presentation lease for the frame: its epoch, and its decoder binding when the lane keeps one.
bool lease(LaneHost& host, const GateFrameFacts& facts, uint64_t epoch) {
    // A granted lease must be paired with end_presentation_lease(); decide() does that on both
    // exits after its second lease, and returns without it when the lease is refused.
    return facts.binding ? host.begin_video_presentation_lease(epoch, *facts.binding)
                         : host.begin_presentation_lease(kVideoLane, epoch);
}

// Takes one from a budget that others may set meanwhile; never below 0.
bool take_one(std::atomic<int32_t>& budget) {
    int32_t left = budget.load();
    // A failed exchange reloads `left`, so the loop tests the fresh value against 0 before it
    // tries again. An unconditional decrement could take a spent budget below 0.
    while (left > 0)
        if (budget.compare_exchange_weak(left, left - 1)) return true;
    return false;
}

}  // namespace

bool VideoOutputGate::take_trace() { return take_one(trace_budget_); }

void VideoOutputGate::restart_trace() {
    // Lowering has_last_output_ is enough to forget the old times, which repair() reads only while
    // it is set; the first frame after the flush thus never passes for a repeat of one before it.
    // Clearing startup_drops_ also allows a new set of drop warnings.
    refill_trace_budget();
    traced_before_ = false;
    has_last_output_ = false;
    repeats_ = 0;
    startup_drops_ = 0;
}

void VideoOutputGate::commit_delivered(const GateDecision& decision) {
    const RepeatedPtsPlan& plan = decision.repeated_pts;
    if (plan.store) {
        last_raw_ = plan.raw;
        last_output_ = plan.last;
        has_last_output_ = true;
    }
    // kKeep touches nothing: past the repeat limit the count has to stay there until a different
    // time resets it.
    if (plan.count == RepeatedPtsPlan::Count::kReset) repeats_ = 0;
    if (plan.count == RepeatedPtsPlan::Count::kIncrease) ++repeats_;
}

// A repeat is told by the time the decoder gave (the last one delivered), the synthesised time
// follows the last one output: a run of repeats steps on frame after frame.
RepeatedPtsPlan VideoOutputGate::repair(const AVFrame* frame, const GateFrameFacts& facts, AVRational time_base,
                                        double* final_time) {
    RepeatedPtsPlan plan;
    const double given = *final_time;
    plan.raw = given;
    plan.last = given;
    // The negated comparison also sends a NaN time down this path. Such a time is not stored, so
    // it cannot replace the last good one.
    if (!has_last_output_ || !(std::fabs(given - last_raw_) < kRepeatedPtsEpsilon)) {
        plan.store = std::isfinite(given);
        plan.count = RepeatedPtsPlan::Count::kReset;
        return plan;
    }
    // At the limit the given time goes out unchanged, and stays so for further repeats of it.
    if (repeats_ >= kMaxSynthesisedRepeats) {
        plan.store = std::isfinite(given);
        return plan;
    }
    // A duration of 3600 at 1/90000 steps 0.04 s. A frame rate of 1 or less is treated as unknown.
    double step = 0.0;
    if (frame->pkt_duration > 0)
        step = stream_seconds(frame->pkt_duration, time_base);
    else if (facts.frame_rate > 1.0)
        step = 1.0 / facts.frame_rate;
    if (!(step > 0.0)) step = 1.0 / 30.0;
    *final_time = last_output_ + step;
    // The raw time stays what the decoder gave while the output moves on: 5.000 delivered three
    // times with a 0.04 s step goes out as 5.000, 5.040 and 5.080, and last_raw_ remains 5.000
    // throughout.
    plan.store = true;
    plan.last = *final_time;
    plan.count = RepeatedPtsPlan::Count::kIncrease;
    if (repeats_ < kRepeatedPtsWarnings)
        OVRA_LOG(kWarning, ovra::log::kTagPlayer,
                 "generic asf/vc1 pts recovery: raw=%.3f best_effort=%.3f pkt_dts=%.3f prev=%.3f synth=%.3f "
                 "duration=%.3f repeat=%d",
                 stream_seconds(frame->pts, time_base), stream_seconds(frame->best_effort_timestamp, time_base),
                 stream_seconds(frame->pkt_dts, time_base), last_output_, *final_time,
                 frame->pkt_duration > 0 ? stream_seconds(frame->pkt_duration, time_base) : 0.0, repeats_ + 1);
    return plan;
}

void VideoOutputGate::trace(LaneHost& host, const AVFrame* frame, const GateFrameFacts& facts, const LaneTime& time,
                            AVRational time_base) {
    if (!take_one(trace_budget_)) return;
    // With no earlier traced frame, NAN makes the gap print as not a number instead of as a false
    // jump.
    const double previous = traced_before_ ? last_traced_ : NAN;
    last_traced_ = time.seconds;
    traced_before_ = true;
    const MediaNames names = host.media_names();
    OVRA_LOG(kInfo, ovra::log::kTagPlayer,
             "video_output_trace: profile=%s container=%s video=%s raw_pts=%.3f best_effort=%.3f pkt_dts=%.3f "
             "normalized=%.3f corrected=%.3f final=%.3f prev=%.3f delta_ms=%.3f duration=%.3f format=%d hw=%d "
             "interlaced=%d key=%d prov=%d",
             names.profile, names.container, names.video, stream_seconds(facts.decoded_pts, time_base),
             stream_seconds(frame->best_effort_timestamp, time_base), stream_seconds(frame->pkt_dts, time_base),
             time.normalized, time.corrected, time.seconds, previous, (time.seconds - previous) * 1000.0,
             frame->pkt_duration > 0 ? stream_seconds(frame->pkt_duration, time_base) : 0.0, facts.pixel_format,
             facts.hardware ? 1 : 0, frame->interlaced_frame ? 1 : 0, frame->key_frame ? 1 : 0,
             facts.pts_rebuilt ? 1 : 0);
}

GateDecision VideoOutputGate::decide(LaneHost& host, const AVFrame* frame, const GateFrameFacts& facts, uint64_t epoch,
                                     int32_t stream_index, AVRational time_base) {
    GateDecision decision;
    const bool asf_vc1 = host.asf_vc1_timestamp_recovery();
    double raw = stream_seconds(frame->pts, time_base);
    if (prefer_best_effort_ && frame->best_effort_timestamp != AV_NOPTS_VALUE) {
        const double best_effort = stream_seconds(frame->best_effort_timestamp, time_base);
        if (std::isfinite(best_effort)) raw = best_effort;
    } else if (asf_vc1 && (frame->pts == AV_NOPTS_VALUE || frame->pts < 0)) {
        const double best_effort = stream_seconds(frame->best_effort_timestamp, time_base);
        const double dts = stream_seconds(frame->pkt_dts, time_base);
        // Only times above zero qualify, since a missing one reads as 0: with pts missing, no
        // best-effort time and a DTS of 3.2 s, the raw time is 3.2.
        raw = best_effort > 0.0 ? best_effort : dts > 0.0 ? dts : raw;
    }
    // The time is planned against the committed epoch and decoder: no seek may land in between.
    if (!lease(host, facts, epoch)) return decision;
    decision.plan = host.plan_video_time(stream_index, raw);
    // A reference into the decision's plan, so the repair below changes the time the lane later
    // commits, not a copy.
    LaneTime& time = decision.plan.time;
    if (asf_vc1 && time.valid) decision.repeated_pts = repair(frame, facts, time_base, &time.seconds);
    host.end_presentation_lease();
    // Comes before the drop rules, so frames that are then held back or have no valid time are
    // noted too.
    host.note_terminal_decoded_frame(epoch);
    if (!time.valid || !std::isfinite(time.seconds)) return decision;
    decision.final_time = time.seconds;

    const SyncPolicy policy = host.sync_policy();
    const SeekPreroll preroll = host.seek_preroll();
    // The epoch is read again because the first lease has ended. If a seek landed since, the
    // preroll rules are skipped and the second lease decides about the frame.
    if (preroll.active && !preroll.video_done && preroll.generation == epoch && host.current_epoch() == epoch) {
        // Has to come before the target test: an unanchored time could lie past the target by
        // chance and end the preroll too early.
        if (((policy.transport && policy.output_reanchor) || asf_vc1) && !anchored_to(host, decision, preroll.target)) {
            decision.startup_drop = true;
            return decision;
        }
        // For a target of 60.000, a frame at 59.9995 ends the preroll, while one at 59.960 is held
        // unless the host accepts it as a preview.
        if (decision.final_time + kPrerollReachSeconds >= preroll.target) {
            decision.preroll_done = true;
        } else if (host.file_like_preroll_preview(decision.final_time, preroll.target)) {
            decision.preroll_done = true;
            decision.preview = true;
        } else {
            decision.held_before_target = true;
            return decision;
        }
    }

    // Byte 5 (Blu-ray timeline) and byte 11 (audio follows the video preroll) of the sync policy.
    if (facts.startup && facts.startup->active() &&
        facts.startup->drop_unstable(policy.bluray && policy.flag11, decision.final_time))
        return decision;

    // A seek may have landed since the first lease, so the catch-up floor and the clock are
    // consulted under a new one.
    if (!lease(host, facts, epoch)) return decision;
    if (host.drop_for_output_catchup(epoch, decision.final_time)) {
        host.end_presentation_lease();
        return decision;
    }
    // A delay of zero, below zero or NaN counts as late in the tests below.
    double delay = ovra_sync_compute_video_delay(host.clock(), &policy, decision.final_time);
    host.end_presentation_lease();
    // A preview shows where the seek goes: it is never late.
    if (decision.preview && !(delay > 0.0)) delay = kPreviewDelaySeconds;
    double target = NAN;
    // The budget is asked first, so a frame that is on time uses it up as well; frames dropped
    // further up do not.
    if (take_one(drop_bypass_budget_) || delay > 0.0) {
        decision.deliver = true;
    } else if (host.late_frame_matches_prepared_target(epoch, decision.final_time, &target)) {
        OVRA_LOG(kInfo, ovra::log::kTagPlayer, "prepared target video delay bypass: pts=%.3fs target=%.3fs delta=%.3fs",
                 decision.final_time, target, decision.final_time - target);
        decision.deliver = true;
    }
    // Only delivered frames use up the trace budget.
    if (decision.deliver) trace(host, frame, facts, time, time_base);
    return decision;
}

// Transport timelines and generic ASF/VC-1 restart their timestamps at a seek: a preroll frame
// counts only once an anchor puts it on the new timeline, and near the target.
bool VideoOutputGate::anchored_to(LaneHost& host, const GateDecision& decision, double target) {
    // Read before the counter rises, so drops one to eight are logged and later ones only counted.
    const bool log = startup_drops_ < kLoggedStartupDrops;
    if (!decision.plan.anchor_resolved) {
        ++startup_drops_;
        if (log)
            OVRA_LOG(kWarning, ovra::log::kTagPlayer,
                     "seek preroll: hold ANCHOR_UNRESOLVED video frame resolved=%.3fs target=%.3fs dropped=%d",
                     decision.final_time, target, startup_drops_);
        return false;
    }
    const double threshold =
        host.asf_vc1_timestamp_recovery() ? kAsfVc1OutlierSeconds : host.preroll_outlier_threshold_seconds();
    const double delta = decision.final_time - target;
    // Distance counts on both sides. With a 1.0 s threshold and a target of 60, a frame at 61.5 is
    // dropped; one at 59.2 passes here but still faces the target test in decide().
    if (std::fabs(delta) < threshold) return true;
    ++startup_drops_;
    if (log)
        OVRA_LOG(kWarning, ovra::log::kTagPlayer,
                 "seek preroll: drop output-stage outlier video frame pts=%.3fs target=%.3fs delta=%.3fs "
                 "threshold=%.3fs anchor=%d dropped=%d",
                 decision.final_time, target, delta, threshold, static_cast<int>(decision.plan.anchor.kind),
                 startup_drops_);
    return false;
}

}  // namespace ovra::decoding
