// A continuity test host over two players, for the hand-over test and its benchmark.
//
// Picture: one headless native video view (thread render queue, the real clock, the headless
// presenter). The initial player A plays a Dolby Vision profile 5 file on the System-A compressed
// lane into that view, steered by A's clock; the System-A display never reports itself ready to
// the coordinator, so the strong fallback ticket comes at 2 s (the coordinator's clock is moved
// there). The successor B is born under the ticket, opened on the decoded path at the target and
// proved inside its own callbacks (each frame held until B's clock reaches it, then a consumption
// token and a consumed report); at the cut-over the view's clock moves from A to B and B's frames
// go to the view. A shown
// picture is one the view reports presented (wall time, pts, player).
//
// Sound: one output of the virtual audio device in real time, behind an audible router. Each
// player's audio callback captures a sample token, stages the buffer audible and keeps its own
// clock at play-out pace; the router feeds the device the staged buffers of the slot the route
// names, and the device's queue thread is the render path: each buffer it played is reported
// rendered; with nothing staged for the route the router plays a little silence, the device's
// idle time. Every played buffer is recorded (device time, frames, slot, pts).
//
// The System-A display either never reports itself ready (the ticket at 2 s) or fails: the
// view's renderer is failed after a few of A's samples and the host reports the renderer
// terminal, which issues the ticket at once.
//
// Public exports only; one hand-over at a time.
#pragma once

#include <cstdint>
#include <string>

#include "core/include/ovidra_core.h"

namespace ovidra::continuity_host {

enum class SystemADisplay { kNeverReady, kFailsAfterSamples };

struct HandOverResult {
    std::string failure;  // the first step that was not accepted; empty when cut over
    double ticket_to_cutover_s = 0;
    double ticket_after_open_s = 0;    // on the coordinator's clock, from the open's admission
    double longest_gap_s = 0;          // between shown pictures, A's until the cut-over and B's after
    double a_last_pts = 0;             // A's last shown picture
    double b_first_pts = -1;           // B's first picture shown after the cut-over
    double audio_idle_s = -1;          // the device's idle time between A's last buffer and B's first
    double buffer_s = 0;               // the longest buffer the device played
    int a_pictures_after_cutover = 0;  // A's pictures presented, or its samples taken, once the view is B's
    int a_buffers_after_cutover = 0;   // A's buffers the device played after it
    int32_t teardown_first = 0;
    int32_t teardown_again = 0;
    int32_t controls_a = -1;
    int32_t controls_b = -1;
    FfiPlaybackContinuityOperation operation{};  // after the teardown authorisation
};

// Runs one hand-over on the file and tears both players down.
HandOverResult run_hand_over(const std::string& url, SystemADisplay display = SystemADisplay::kNeverReady);

// The peer: one player on the decoded path opened and seeked to the same target; seconds.
double open_and_seek_seconds(const std::string& url, double target_s);

}  // namespace ovidra::continuity_host
