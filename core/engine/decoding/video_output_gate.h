// The video output gate: whether a decoded frame reaches the host, and with which time.
//
// Per frame: the raw time (pts, or the best-effort timestamp when the medium asks for it; for
// generic ASF/VC-1 a missing or negative pts falls back to the best-effort time, then the
// packet's DTS), the repeated-timestamp repair of generic ASF/VC-1,
// the player's timestamp machinery (normalisation, corrections, anchor: planned here, committed
// by the lane only for a delivered frame), the seek preroll (frames before the target are held
// back, 1 ms early counts as reaching it; on transport timelines and generic ASF/VC-1 a frame
// without an anchor or far from the target is dropped; a file-like HEVC medium may show one
// frame short of the target as a preview), the unstable frames right after a troubled seek
// recovery, the output catch-up floor and lateness against the audio/video clock; a frame whose epoch a seek replaced meanwhile is dropped (the
// time correction runs under a presentation lease). Right after a seek a drop-bypass budget lets the next frames
// through even when late, so the picture appears at once. The gate never waits.
//
// The first frames after each seek-lane flush (12, or as many as a refill gives) are traced
// with their timestamps, one "video_output_trace" line each.
//
// Runs on the video lane's thread only; the budgets are atomic because the seek path and the
// video flush commands set them.
#pragma once

#include <atomic>
#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
}

#include "core/engine/decoding/lane_host.h"
#include "core/engine/decoding/seek_recovery_startup.h"

namespace ovra::decoding {

// What the lane knows of a decoded frame beyond the frame itself, for the output trace.
struct GateFrameFacts {
    int64_t decoded_pts = AV_NOPTS_VALUE;  // before the timestamp authority's repair
    bool pts_rebuilt = false;              // the frame's time is the authority's repair
    // The decoder binding the frame was decoded under: a frame of a decoder the player moved
    // past is dropped before its time is planned. None while the lane keeps no binding.
    const OvraVideoTsBinding* binding = nullptr;
    int32_t pixel_format = 0;  // OVRA_PIX_FMT_*
    bool hardware = false;
    double frame_rate = 0.0;  // the stream's, 0 when unknown
    // The lane's seek-recovery startup record: its unstable-frame rule runs before lateness, so
    // a frame it drops takes nothing from the drop-bypass budget.
    SeekRecoveryStartup* startup = nullptr;
};

// Generic ASF/VC-1 decoders may repeat a timestamp frame after frame: such a frame gets the
// previous output time plus one frame (its duration, else 1 / frame rate, else 1/30 s), for
// up to 300 repeats in a row; at most 12 warnings are logged per run of repeats.
inline constexpr int32_t kMaxSynthesisedRepeats = 300;

// What a delivered frame commits to the repair's state.
struct RepeatedPtsPlan {
    bool store = false;  // the times below become the last ones
    double raw = 0.0;    // the time the timestamp machinery gave
    double last = 0.0;   // the time output
    enum class Count { kKeep, kReset, kIncrease } count = Count::kKeep;
};

inline constexpr int32_t kOutputTraceFrames = 12;

struct GateDecision {
    bool deliver = false;
    double final_time = 0.0;
    bool preroll_done = false;
    bool preview = false;             // preroll done by a frame short of the target
    bool held_before_target = false;  // the seek preroll held the frame back
    bool startup_drop = false;        // an unanchored or outlier preroll frame: the startup record counts it
    VideoTimePlan plan;               // committed by the lane when it delivers the frame
    RepeatedPtsPlan repeated_pts;     // carried out by commit_delivered
};

class VideoOutputGate {
  public:
    // A seek's application sets it (48, or 0 for Blu-ray transport timelines).
    void set_drop_bypass_budget(int32_t frames) { drop_bypass_budget_.store(frames); }
    int32_t drop_bypass_budget() const { return drop_bypass_budget_.load(); }
    void set_prefer_best_effort(bool on) { prefer_best_effort_ = on; }
    bool prefers_best_effort() const { return prefer_best_effort_; }
    // Any thread: the next frames that pass are traced again.
    void refill_trace_budget() { trace_budget_.store(kOutputTraceFrames); }
    // Frames still to be traced; the lane's colour trace runs while it is at least 1.
    int32_t trace_budget() const { return trace_budget_.load(); }
    // Takes one traced frame from the budget; false when it is spent.
    bool take_trace();
    // Video thread, at a seek-lane flush: a refill that forgets the last traced time and the
    // repeated-timestamp repair's state.
    void restart_trace();
    // Video thread, once the frame of `decision` was delivered.
    void commit_delivered(const GateDecision& decision);

    GateDecision decide(LaneHost& host, const AVFrame* frame, const GateFrameFacts& facts, uint64_t epoch,
                        int32_t stream_index, AVRational time_base);

  private:
    bool anchored_to(LaneHost& host, const GateDecision& decision, double target);
    void trace(LaneHost& host, const AVFrame* frame, const GateFrameFacts& facts, const LaneTime& time,
               AVRational time_base);

    std::atomic<int32_t> drop_bypass_budget_{0};
    std::atomic<int32_t> trace_budget_{0};
    RepeatedPtsPlan repair(const AVFrame* frame, const GateFrameFacts& facts, AVRational time_base, double* final_time);

    double last_traced_ = 0.0;
    bool traced_before_ = false;
    bool prefer_best_effort_ = false;
    bool has_last_output_ = false;  // the repeated-timestamp repair's last delivered frame
    double last_raw_ = 0.0;
    double last_output_ = 0.0;
    int32_t repeats_ = 0;
    int32_t startup_drops_ = 0;  // preroll frames dropped since the last seek-lane flush
};

// Seconds of a stream timestamp; missing counts as 0.
double stream_seconds(int64_t timestamp, AVRational time_base);

}  // namespace ovra::decoding
