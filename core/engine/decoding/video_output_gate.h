// The video output gate: whether a decoded frame reaches the host, and with which time.
//
// Per frame: the raw time (pts, or the best-effort timestamp when the medium asks for it),
// the player's timestamp machinery (normalisation, corrections, anchor), the seek preroll
// (frames before the target are held back; 1 ms early counts as reaching it) and lateness
// against the audio/video clock; a frame whose epoch a seek replaced meanwhile is dropped (the
// time correction runs under a presentation lease). Right after a seek a drop-bypass budget lets the next frames
// through even when late, so the picture appears at once. The gate never waits.
//
// Runs on the video lane's thread only; the budget is atomic because the seek path sets it.
#pragma once

#include <atomic>
#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
}

#include "core/engine/decoding/lane_host.h"

namespace ovra::decoding {

struct GateDecision {
    bool deliver = false;
    double final_time = 0.0;
    bool preroll_done = false;
    bool held_before_target = false;  // the seek preroll held the frame back
};

class VideoOutputGate {
  public:
    // A seek's application sets it (48, or 0 for Blu-ray transport timelines).
    void set_drop_bypass_budget(int32_t frames) { drop_bypass_budget_.store(frames); }
    int32_t drop_bypass_budget() const { return drop_bypass_budget_.load(); }
    void set_prefer_best_effort(bool on) { prefer_best_effort_ = on; }

    GateDecision decide(LaneHost& host, const AVFrame* frame, uint64_t epoch, int32_t stream_index,
                        AVRational time_base);

  private:
    bool take_bypass();

    std::atomic<int32_t> drop_bypass_budget_{0};
    bool prefer_best_effort_ = false;
};

// Seconds of a stream timestamp; missing counts as 0.
double stream_seconds(int64_t timestamp, AVRational time_base);

}  // namespace ovra::decoding
