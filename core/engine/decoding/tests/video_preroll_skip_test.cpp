#include "core/engine/decoding/video_preroll_skip.h"

#include <gtest/gtest.h>

#include "core/engine/decoding/tests/recording_lane_host.h"

namespace ovra::decoding {
namespace {

// Which packets a seek preroll lets the decoder skip (when non-reference): only those that end
// clear of the target, planned on a timeline whose packet times are output times, for the current
// epoch.
TEST(VideoPrerollSkip, OnlyPacketsEndingClearOfTheTargetOfTheCurrentPrerollAreSkipped) {
    const AVRational ms{1, 1000};
    const struct {
        const char* name;
        int64_t pts_ms;
        int64_t duration_ms;
        bool skip;
        void (*setup)(testing::RecordingLaneHost&, SeekPreroll&);
    } cases[] = {
        {"well before the target", 1000, 40, true, nullptr},
        {"ends just clear of the guard", 1900, 40, true, nullptr},
        {"ends inside the guard", 1920, 40, false, nullptr},
        {"a span over the target", 1980, 40, false, nullptr},
        {"after the target", 2100, 40, false, nullptr},
        {"no duration, start inside the guard", 1960, 0, false, nullptr},
        {"no timestamp", AV_NOPTS_VALUE, 40, false, nullptr},
        {"the host refuses", 1000, 40, false,
         [](testing::RecordingLaneHost& h, SeekPreroll&) { h.skip_pictures = false; }},
        {"no preroll", 1000, 40, false, [](testing::RecordingLaneHost&, SeekPreroll& p) { p.active = false; }},
        {"video already reached", 1000, 40, false,
         [](testing::RecordingLaneHost&, SeekPreroll& p) { p.video_done = true; }},
        {"preroll of another epoch", 1000, 40, false,
         [](testing::RecordingLaneHost&, SeekPreroll& p) { p.generation = 2; }},
        {"a transport jump to correct", 1000, 40, false,
         [](testing::RecordingLaneHost& h, SeekPreroll&) { h.transport_jump = true; }},
        {"a preview candidate", 1500, 40, false,
         [](testing::RecordingLaneHost& h, SeekPreroll&) { h.preview_shortfall = 1.0; }},
    };
    for (const auto& c : cases) {
        testing::RecordingLaneHost host;
        host.skip_pictures = true;
        SeekPreroll preroll;
        preroll.active = true;
        preroll.target = 2.0;
        preroll.generation = 1;
        if (c.setup) c.setup(host, preroll);
        host.set_preroll(preroll);
        AVPacket packet{};
        packet.pts = c.pts_ms;
        packet.duration = c.duration_ms;
        EXPECT_EQ(preroll_skips_packet(host, &packet, ms, 0, 1), c.skip) << c.name;
    }
}

}  // namespace
}  // namespace ovra::decoding
