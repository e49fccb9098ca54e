// A continuity test host over two players, for the hand-over test and its benchmark. The
// initial player A plays a Dolby Vision profile 5 file on the System-A compressed lane, every
// packet presented to the lane but its display never reported ready to the coordinator, so the
// strong fallback ticket comes at 2 s (the coordinator's clock is moved there). The successor B
// is born under the ticket, opened on the decoded path at the target, and proved inside its own
// callbacks: a consumption token and a shown report for every frame. Both players' audio goes
// to one shared output: a sample token and an audible stage for every buffer (played out in
// real time), and a render thread rendering the buffers of the slot the route names. Public
// exports only; one hand-over at a time.
#pragma once

#include <cstdint>
#include <string>

#include "core/include/ovidra_core.h"

namespace ovidra::continuity_host {

struct HandOverResult {
    std::string failure;  // the first step that was not accepted; empty when cut over
    double ticket_to_cutover_s = 0;
    double longest_gap_s = 0;  // between shown pictures, A's until the cut-over and B's after
    double a_last_pts = 0;     // A's last shown picture
    double b_first_pts = -1;   // B's first picture shown after the cut-over
    double audio_idle_s = -1;  // the output's idle time between A's last buffer and B's first
    int32_t teardown_first = 0;
    int32_t teardown_again = 0;
    int32_t controls_a = -1;
    int32_t controls_b = -1;
    FfiPlaybackContinuityOperation operation{};  // after the teardown authorisation
};

// Runs one hand-over on the file and tears both players down.
HandOverResult run_hand_over(const std::string& url);

// The peer: one player on the decoded path opened and seeked to the same target; seconds.
double open_and_seek_seconds(const std::string& url, double target_s);

}  // namespace ovidra::continuity_host
