// A whole hand-over on two playing players (continuity_hand_over_host.h): A on the System-A
// compressed lane into the headless view, B born under the ticket on the decoded path, proved
// inside its own callbacks and cut over to, the sound of both through one output of the virtual
// device; then A's teardown is authorised once. After the cut-over nothing of A is shown or
// heard. The ticket comes at 2 s when the display never becomes ready, at once when its renderer
// fails. The measured gaps are printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/engine/tests/continuity_hand_over_host.h"
#include "testing/paths/build_paths.h"

namespace {

using namespace ovidra::continuity_host;

const std::string kMedia = ovidra::testing::build_path(OVIDRA_CONTINUITY_MEDIA_DIR) + "/dovi_p5_10s.mkv";

void expect_cut_over(const HandOverResult& r) {
    EXPECT_LT(r.ticket_to_cutover_s, 13.0);  // inside the fallback budget
    EXPECT_EQ(r.controls_a, 0);
    EXPECT_EQ(r.controls_b, 1);
    EXPECT_EQ(r.teardown_first, 1);
    EXPECT_EQ(r.teardown_again, 4);
    EXPECT_EQ(r.operation.successor_stage, 4u);
    EXPECT_EQ(r.operation.operation_state, 2u);
    EXPECT_EQ(r.operation.route_stage, 4u);
    EXPECT_GE(r.b_first_pts, 0.0);  // the view shows B
    EXPECT_EQ(r.a_pictures_after_cutover, 0);
    EXPECT_EQ(r.a_buffers_after_cutover, 0);
    EXPECT_GE(r.audio_idle_s, 0.0);  // the device played A, then B
    std::printf(
        "hand-over: ticket %.3f s after the open, to cut-over %.1f ms; longest interval between shown pictures "
        "%.1f ms; B's first pts after the cut-over %.3f s, A's last %.3f s; device idle between A and B %.1f ms "
        "(longest buffer %.1f ms)\n",
        r.ticket_after_open_s, r.ticket_to_cutover_s * 1e3, r.longest_gap_s * 1e3, r.b_first_pts, r.a_last_pts,
        r.audio_idle_s * 1e3, r.buffer_s * 1e3);
}

TEST(ContinuitySuccessorPlayback, ASystemAPlaybackIsHandedOverToADecodedSuccessor) {
    const HandOverResult r = run_hand_over(kMedia);
    ASSERT_EQ(r.failure, "");
    EXPECT_GE(r.ticket_after_open_s, 2.0);
    expect_cut_over(r);
}

TEST(ContinuitySuccessorPlayback, AFailedRendererHandsOverWithoutWaitingForTheFallback) {
    const HandOverResult r = run_hand_over(kMedia, SystemADisplay::kFailsAfterSamples);
    ASSERT_EQ(r.failure, "");
    EXPECT_LT(r.ticket_after_open_s, 2.0);
    expect_cut_over(r);
}

}  // namespace
