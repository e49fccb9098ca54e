// The video output gate on synthetic frames: the generic ASF/VC-1 timestamp repair, the seek
// preroll's 1 ms boundary and the post-seek drop bypass.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "core/engine/decoding/tests/recording_lane_host.h"
#include "core/engine/decoding/video_output_gate.h"
#include "core/media/log.h"

namespace ovra::decoding {
namespace {

constexpr AVRational kMillis{1, 1000};

class AsfHost final : public testing::RecordingLaneHost {
  public:
    bool asf_vc1_timestamp_recovery() override { return asf; }
    bool asf = true;
};

struct Frame {
    int64_t pts = AV_NOPTS_VALUE;
    int64_t best_effort = AV_NOPTS_VALUE;
    int64_t dts = AV_NOPTS_VALUE;
    int64_t duration = 0;
};

// Counts the warnings of the repair while it lives.
class RepairWarnings {
  public:
    RepairWarnings() {
        ovra_set_log_callback(
            [](int32_t, const char*, const char* message, void* self) {
                if (std::strncmp(message, "generic asf/vc1 pts recovery: ", 30) == 0)
                    ++static_cast<RepairWarnings*>(self)->count_;
            },
            this);
    }
    ~RepairWarnings() { ovra_set_log_callback(nullptr, nullptr); }
    int count() {
        ovra_log_dispatch_flush();
        return count_.load();
    }

  private:
    std::atomic<int> count_{0};
};

class GateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        frame_ = av_frame_alloc();
        gate.set_drop_bypass_budget(1'000'000);  // lateness plays no part unless a test says so
    }
    void TearDown() override { av_frame_free(&frame_); }

    // The gate's answer for one frame; a delivered frame is committed unless `drop` says not.
    GateDecision pass(const Frame& f, double frame_rate = 0.0, bool commit = true) {
        frame_->pts = f.pts;
        frame_->best_effort_timestamp = f.best_effort;
        frame_->pkt_dts = f.dts;
        frame_->pkt_duration = f.duration;
        GateFrameFacts facts;
        facts.decoded_pts = f.pts;
        facts.frame_rate = frame_rate;
        const GateDecision d = gate.decide(host, frame_, facts, 1, 0, kMillis);
        if (d.deliver && commit) gate.commit_delivered(d);
        return d;
    }

    AsfHost host;
    VideoOutputGate gate;
    AVFrame* frame_ = nullptr;
};

TEST_F(GateTest, RepeatedAsfTimestampsStepOnByTheFrameDurationElseTheFrameRateElseAThirtieth) {
    const struct {
        const char* what;
        int64_t duration;
        double frame_rate;
        double step;
    } cases[] = {
        {"duration 40 ms", 40, 30.0, 0.04},
        {"no duration, 25 fps", 0, 25.0, 0.04},
        {"no duration, no frame rate", 0, 0.0, 1.0 / 30.0},
        {"no duration, a frame rate of 1", 0, 1.0, 1.0 / 30.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gate.restart_trace();
        EXPECT_DOUBLE_EQ(pass({1000, 1000, 1000, c.duration}, c.frame_rate).final_time, 1.0);
        for (int repeat = 1; repeat <= 3; ++repeat)
            EXPECT_NEAR(pass({1000, 1000, 1000, c.duration}, c.frame_rate).final_time, 1.0 + repeat * c.step, 1e-9);
        EXPECT_DOUBLE_EQ(pass({2000, 2000, 2000, c.duration}, c.frame_rate).final_time, 2.0) << "a new time passes";
    }
    host.asf = false;
    gate.restart_trace();
    pass({1000});
    EXPECT_DOUBLE_EQ(pass({1000}).final_time, 1.0) << "other media keep their timestamps";
}

TEST_F(GateTest, AfterThreeHundredRepeatsTheTimestampPassesUnchangedAndTwelveWarningsAtMost) {
    RepairWarnings warnings;
    pass({1000, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 40});
    for (int repeat = 1; repeat <= kMaxSynthesisedRepeats; ++repeat)
        ASSERT_NEAR(pass({1000, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 40}).final_time, 1.0 + repeat * 0.04, 1e-6) << repeat;
    EXPECT_NEAR(pass({1000, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 40}).final_time, 1.0, 1e-9) << "the count is spent";
    EXPECT_NEAR(pass({1000, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 40}).final_time, 1.0, 1e-9);
    EXPECT_EQ(warnings.count(), 12);
    pass({2000, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 40});
    EXPECT_NEAR(pass({2000, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 40}).final_time, 2.04, 1e-9) << "a new time starts over";
}

TEST_F(GateTest, AnUndeliveredFrameLeavesTheRepairAsItWas) {
    pass({1000, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 40});
    EXPECT_NEAR(pass({1000, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 40}, 0.0, false).final_time, 1.04, 1e-9);
    EXPECT_NEAR(pass({1000, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 40}).final_time, 1.04, 1e-9) << "the drop moved nothing";
    EXPECT_NEAR(pass({1000, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 40}).final_time, 1.08, 1e-9);
}

TEST_F(GateTest, AMissingOrNegativeAsfPtsFallsBackToTheBestEffortTimeThenThePacketDts) {
    const struct {
        const char* what;
        Frame frame;
        bool asf;
        double final_time;
    } cases[] = {
        {"missing pts, best effort", {AV_NOPTS_VALUE, 3000, 2000}, true, 3.0},
        {"negative pts, best effort", {-40, 3000, 2000}, true, 3.0},
        {"missing pts, no best effort", {AV_NOPTS_VALUE, AV_NOPTS_VALUE, 2000}, true, 2.0},
        {"missing pts, best effort 0", {AV_NOPTS_VALUE, 0, 2000}, true, 2.0},
        {"missing pts, nothing else", {AV_NOPTS_VALUE, 0, 0}, true, 0.0},
        {"a valid pts", {1000, 3000, 2000}, true, 1.0},
        {"not ASF/VC-1", {AV_NOPTS_VALUE, 3000, 2000}, false, 0.0},
    };
    for (const auto& c : cases) {
        host.asf = c.asf;
        gate.restart_trace();
        EXPECT_DOUBLE_EQ(pass(c.frame).final_time, c.final_time) << c.what;
    }
}

TEST_F(GateTest, APrerollFrameWithinOneMillisecondOfTheTargetReachesIt) {
    host.asf = false;
    SeekPreroll preroll;
    preroll.active = true;
    preroll.target = 5.0;
    preroll.generation = 1;
    host.set_preroll(preroll);
    constexpr AVRational kMicros{1, 1'000'000};
    const struct {
        int64_t pts_us;
        bool reached;
    } cases[] = {{4'998'900, false}, {4'999'100, true}, {5'000'000, true}, {4'980'000, false}};
    for (const auto& c : cases) {
        frame_->pts = c.pts_us;
        frame_->pkt_duration = 0;
        const GateDecision d = gate.decide(host, frame_, GateFrameFacts{}, 1, 0, kMicros);
        EXPECT_EQ(d.preroll_done, c.reached) << c.pts_us;
        EXPECT_EQ(d.held_before_target, !c.reached) << c.pts_us;
        EXPECT_EQ(d.deliver, c.reached) << c.pts_us;
    }
}

// With the clock far ahead every frame is late: the budget lets its frames through, then they drop.
TEST_F(GateTest, TheDropBypassBudgetDeliversThatManyLateFramesAndNoMore) {
    host.asf = false;
    ovra_sync_update_audio_clock(host.clock(), 100.0);
    gate.set_drop_bypass_budget(48);
    int delivered = 0;
    for (int i = 0; i < 60; ++i) delivered += pass({1000 + 40 * i}).deliver ? 1 : 0;
    EXPECT_EQ(delivered, 48);
    EXPECT_EQ(gate.drop_bypass_budget(), 0);
}

}  // namespace
}  // namespace ovra::decoding
