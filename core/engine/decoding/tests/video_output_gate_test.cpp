// The video output gate on synthetic frames: the generic ASF/VC-1 timestamp repair, the seek
// preroll's 1 ms boundary, the post-seek drop bypass, stale decoder bindings and the trace.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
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
    SyncPolicy sync_policy() override { return policy; }
    double preroll_outlier_threshold_seconds() override { return outlier_threshold; }
    bool file_like_preroll_preview(double, double) override { return preview; }
    bool late_frame_matches_prepared_target(uint64_t, double final_time, double* target) override {
        *target = prepared_target;
        return std::fabs(final_time - prepared_target) <= 0.1;
    }
    bool drop_for_output_catchup(uint64_t, double final_time) override { return final_time < catchup_floor; }
    void note_terminal_decoded_frame(uint64_t) override { ++terminal_frames; }
    int terminal_frames = 0;
    bool asf = true;
    SyncPolicy policy{};
    double catchup_floor = -INFINITY;
    double outlier_threshold = 12.0;
    bool preview = false;
    double prepared_target = NAN;
};

struct Frame {
    int64_t pts = AV_NOPTS_VALUE;
    int64_t best_effort = AV_NOPTS_VALUE;
    int64_t dts = AV_NOPTS_VALUE;
    int64_t duration = 0;
};

// Counts the log lines that begin with a prefix while it lives.
class LineCount {
  public:
    explicit LineCount(std::string prefix) : prefix_(std::move(prefix)) {
        ovra_set_log_callback(
            [](int32_t, const char*, const char* message, void* self) {
                auto* me = static_cast<LineCount*>(self);
                if (std::strncmp(message, me->prefix_.c_str(), me->prefix_.size()) == 0) ++me->count_;
            },
            this);
    }
    ~LineCount() { ovra_set_log_callback(nullptr, nullptr); }
    int count() {
        ovra_log_dispatch_flush();
        return count_.load();
    }

  private:
    std::string prefix_;
    std::atomic<int> count_{0};
};

class RepairWarnings : public LineCount {
  public:
    RepairWarnings() : LineCount("generic asf/vc1 pts recovery: ") {}
};

class GateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        frame_ = av_frame_alloc();
        gate.set_drop_bypass_budget(1'000'000);  // lateness plays no part unless a test says so
    }
    void TearDown() override { av_frame_free(&frame_); }

    // The gate's answer for one frame; a delivered frame is committed unless `drop` says not.
    GateDecision pass(const Frame& f, double frame_rate = 0.0, bool commit = true,
                      SeekRecoveryStartup* startup = nullptr) {
        frame_->pts = f.pts;
        frame_->best_effort_timestamp = f.best_effort;
        frame_->pkt_dts = f.dts;
        frame_->pkt_duration = f.duration;
        GateFrameFacts facts;
        facts.decoded_pts = f.pts;
        facts.frame_rate = frame_rate;
        facts.startup = startup;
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
        EXPECT_FALSE(d.startup_drop) << "held back, not dropped";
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

// The catch-up floor and the unstable startup frames drop before lateness is judged: such a frame
// takes nothing from the drop-bypass budget and is not traced as output.
TEST_F(GateTest, FramesDroppedBeforeLatenessLeaveTheBypassBudgetAndTheTrace) {
    host.asf = false;
    ovra_sync_update_audio_clock(host.clock(), 100.0);  // every frame is late
    SeekRecoveryStartup startup;
    const struct {
        const char* what;
        double floor;
        bool unstable;
    } cases[] = {
        {"below the catch-up floor", 5.0, false},
        {"unstable startup frame", -INFINITY, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host.catchup_floor = c.floor;
        host.policy = SyncPolicy{};
        host.policy.bluray = host.policy.flag11 = c.unstable ? 1 : 0;
        startup.restart(c.unstable, 1'000);
        if (c.unstable) startup.note_failure(false);
        gate.restart_trace();
        gate.set_drop_bypass_budget(1);
        LineCount traced("video_output_trace: ");
        EXPECT_FALSE(pass({4'000}, 0.0, true, &startup).deliver);
        EXPECT_EQ(gate.drop_bypass_budget(), 1);
        EXPECT_EQ(traced.count(), 0);
        EXPECT_TRUE(pass({6'000}, 0.0, true, &startup).deliver) << "the late frame after it takes the budget";
        EXPECT_EQ(gate.drop_bypass_budget(), 0);
        EXPECT_EQ(traced.count(), 1);
    }
}

class PrerollGateTest : public GateTest {
  protected:
    void SetUp() override {
        GateTest::SetUp();
        host.asf = false;
        SeekPreroll preroll;
        preroll.active = true;
        preroll.target = 100.0;
        preroll.generation = 1;
        host.set_preroll(preroll);
    }
};

// Transport timelines (with output re-anchoring) and generic ASF/VC-1 restart their timestamps at
// a seek: a preroll frame needs an anchor, and one far from the target is of the old position.
TEST_F(PrerollGateTest, AnchoredTimelinesHoldUnanchoredFramesAndDropOutliers) {
    SyncPolicy anchored{};
    anchored.transport = anchored.output_reanchor = 1;
    SyncPolicy transport_only{};
    transport_only.transport = 1;
    const struct {
        const char* what;
        SyncPolicy policy;
        bool asf;
        bool resolved;
        double pts;
        bool deliver;
        const char* line;
    } cases[] = {
        {"anchored, unresolved", anchored, false, false, 100.0, false, "seek preroll: hold ANCHOR_UNRESOLVED"},
        {"anchored, resolved, near", anchored, false, true, 100.5, true, nullptr},
        {"anchored, 12 s off", anchored, false, true, 112.0, false, "seek preroll: drop output-stage outlier"},
        {"anchored, 11.9 s off", anchored, false, true, 111.9, true, nullptr},
        {"asf, unresolved", SyncPolicy{}, true, false, 100.0, false, "seek preroll: hold ANCHOR_UNRESOLVED"},
        {"asf, 1 s off", SyncPolicy{}, true, true, 101.0, false, "seek preroll: drop output-stage outlier"},
        {"asf, 0.9 s off", SyncPolicy{}, true, true, 100.9, true, nullptr},
        {"transport without anchoring", transport_only, false, false, 150.0, true, nullptr},
        {"generic file", SyncPolicy{}, false, false, 150.0, true, nullptr},
    };
    for (const auto& c : cases) {
        host.policy = c.policy;
        host.asf = c.asf;
        host.anchor_resolved = c.resolved;
        gate.restart_trace();
        LineCount lines(c.line ? c.line : "seek preroll: ");
        const GateDecision d = pass({std::llround(c.pts * 1000)});
        EXPECT_EQ(d.deliver, c.deliver) << c.what;
        EXPECT_EQ(d.preroll_done, c.deliver) << c.what;
        EXPECT_EQ(d.startup_drop, !c.deliver) << c.what << ": the startup record counts each such drop";
        EXPECT_EQ(lines.count(), c.deliver ? 0 : 1) << c.what;
    }
}

// Both kinds of drop count as startup drops: only the first 8 of a seek are logged.
TEST_F(PrerollGateTest, OnlyTheFirstEightAnchorDropsOfASeekAreLogged) {
    host.policy.transport = host.policy.output_reanchor = 1;
    host.anchor_resolved = false;
    LineCount lines("seek preroll: hold ANCHOR_UNRESOLVED");
    for (int i = 0; i < 12; ++i) EXPECT_FALSE(pass({100'000}).deliver);
    EXPECT_EQ(lines.count(), 8);
    gate.restart_trace();
    EXPECT_FALSE(pass({100'000}).deliver);
    EXPECT_EQ(lines.count(), 9) << "a seek-lane flush starts the count again";
}

// A frame short of the target goes out as the preview when the medium allows one, late or not.
TEST_F(PrerollGateTest, APreviewFrameShortOfTheTargetIsDeliveredEvenWhenLate) {
    gate.set_drop_bypass_budget(0);
    ovra_sync_update_audio_clock(host.clock(), 200.0);
    GateDecision d = pass({99'500});
    EXPECT_FALSE(d.deliver);
    EXPECT_TRUE(d.held_before_target);
    host.preview = true;
    d = pass({99'500});
    EXPECT_TRUE(d.deliver);
    EXPECT_TRUE(d.preroll_done);
    EXPECT_TRUE(d.preview);
    EXPECT_FALSE(d.held_before_target);
}

// Every frame whose time was planned counts as the last one decoded, held back, late or delivered:
// a frame a seek to the end held back is then no longer taken for the end's last picture.
TEST_F(PrerollGateTest, EveryPlannedFrameIsNotedAsTheLastDecodedOne) {
    gate.set_drop_bypass_budget(0);
    ovra_sync_update_audio_clock(host.clock(), 100.0);
    EXPECT_TRUE(pass({99'000}).held_before_target);
    EXPECT_EQ(host.terminal_frames, 1);
    ovra_sync_update_audio_clock(host.clock(), 200.0);
    EXPECT_FALSE(pass({100'000}).deliver) << "late";
    EXPECT_EQ(host.terminal_frames, 2);
    ovra_sync_update_audio_clock(host.clock(), 100.0);
    EXPECT_TRUE(pass({100'040}).deliver);
    EXPECT_EQ(host.terminal_frames, 3);
    host.epoch.store(2);
    EXPECT_FALSE(pass({100'080}).deliver) << "a seek replaced its epoch";
    EXPECT_EQ(host.terminal_frames, 3) << "a stale frame is no frame of the current epoch";
}

// Without the bypass budget a late frame is dropped, unless it matches the prepared seek target.
TEST_F(GateTest, ALateFrameIsDroppedUnlessItMatchesThePreparedTarget) {
    host.asf = false;
    gate.set_drop_bypass_budget(0);
    ovra_sync_update_audio_clock(host.clock(), 10.0);
    EXPECT_TRUE(pass({10'020}).deliver) << "in time";
    EXPECT_FALSE(pass({5'000}).deliver) << "late";
    host.prepared_target = 5.0;
    LineCount lines("prepared target video delay bypass: pts=5.050s target=5.000s delta=0.050s");
    EXPECT_TRUE(pass({5'050}).deliver) << "late, within the prepared target's tolerance";
    EXPECT_FALSE(pass({4'000}).deliver) << "late, far from the prepared target";
    EXPECT_EQ(lines.count(), 1);
}

// A frame of a decoder the player moved past (its binding is no longer the current one) is
// dropped before its time is planned; a lane that keeps no binding is judged by its epoch.
TEST_F(GateTest, AFrameOfAReplacedDecoderBindingIsDroppedBeforeItsTimeIsPlanned) {
    host.asf = false;
    host.binding.committed_seek_epoch = 1;
    host.binding.decoder_reopen_count = 2;
    OvraVideoTsBinding replaced = host.binding;
    replaced.decoder_reopen_count = 1;
    const struct {
        const char* what;
        const OvraVideoTsBinding* binding;
        bool deliver;
    } cases[] = {
        {"current binding", &host.binding, true}, {"replaced decoder", &replaced, false}, {"none", nullptr, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        frame_->pts = 1'000;
        GateFrameFacts facts;
        facts.decoded_pts = frame_->pts;
        facts.binding = c.binding;
        const int planned = host.terminal_frames;
        EXPECT_EQ(gate.decide(host, frame_, facts, 1, 0, kMillis).deliver, c.deliver);
        EXPECT_EQ(host.terminal_frames - planned, c.deliver ? 1 : 0);
    }
}

// The output trace's prov= says whether the timestamp authority's repair gave the time, also
// when the repaired time equals the decoded one.
TEST_F(GateTest, TheOutputTraceNamesATimeTheRepairGaveEvenWhenUnchanged) {
    host.asf = false;
    const struct {
        int64_t decoded;
        int64_t output;
        bool rebuilt;
        const char* prov;
    } cases[] = {{1'000, 1'000, false, "prov=0"}, {1'000, 1'000, true, "prov=1"}, {1'000, 1'040, true, "prov=1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prov);
        gate.restart_trace();
        std::string line;
        ovra_set_log_callback(
            [](int32_t, const char*, const char* message, void* out) {
                if (std::strncmp(message, "video_output_trace: ", 20) == 0) *static_cast<std::string*>(out) = message;
            },
            &line);
        frame_->pts = c.output;
        GateFrameFacts facts;
        facts.decoded_pts = c.decoded;
        facts.pts_rebuilt = c.rebuilt;
        EXPECT_TRUE(gate.decide(host, frame_, facts, 1, 0, kMillis).deliver);
        ovra_log_dispatch_flush();
        ovra_set_log_callback(nullptr, nullptr);
        const std::string tail = line.substr(line.rfind(' ') + 1);
        EXPECT_EQ(tail, c.prov) << line;
    }
}

}  // namespace
}  // namespace ovra::decoding
