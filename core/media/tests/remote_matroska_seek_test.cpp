// The remote Matroska seek over the loopback server: the ladder's candidates, their budgets
// inside the blocking-IO deadline, the landing probe that proves each one, and the restore.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
#include <libavutil/time.h>
}

#include "core/media/seek_deadline.h"
#include "core/media/seek_landing.h"
#include "core/media/tests/remote_seek_harness.h"
#include "testing/http/fake_server.h"

namespace ovra::media::testing {
namespace {

using ovidra::testing::FakeServer;
using ovidra::testing::Faults;

constexpr const char* kSeekMkv = "h264_aac_subs.mkv";
// Added to the upper bounds below, because the earliest keyframe lies later than targets such as
// 0.0 and 0.0005, which could not pass a plain "at or before" check.
constexpr double kFirstVideo = 0.021;

// Upper and lower bound together pin the landing to about one keyframe interval: for 2.52 the
// first packet must lie above 1.52 and at or below 2.541.
TEST(RemoteMatroskaLadder, EachTargetLandsOnAValidatedKeyframeAtOrBeforeIt) {
    FakeServer server;
    server.serve_file("/media/a.mkv", fixture(kSeekMkv), "video/x-matroska");
    RemoteSeek seek(server.url("/media/a.mkv"));
    ASSERT_EQ(seek.opened(), 0);
    struct Case {
        double target;
        int32_t method;
    };
    // A keyframe every second: the landing is the keyframe at or before the target (the video
    // begins 21 ms in).
    const Case cases[] = {{5.0, 8}, {0.0, 7}, {9.2, 8}, {2.52, 8}, {0.0005, 7}};
    // One demuxer serves all the cases, so each seek starts from wherever the previous one left
    // the cursor, forwards and backwards.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        ASSERT_EQ(seek.seek(c.target), 0);
        EXPECT_EQ(seek.method(), c.method);
        // The packet read to prove the landing is kept in the demuxer. The next read hands it out
        // and clears the flag, so the validation costs the caller no packet.
        EXPECT_EQ(seek.get()->open.retained_packet_valid, 1);
        const Packet first = next_packet(seek.get());
        EXPECT_EQ(first.stream, seek.get()->open.video_stream) << "the validated packet comes first";
        EXPECT_TRUE(first.key);
        EXPECT_LE(first.time, c.target + kFirstVideo + 1e-6);
        EXPECT_GT(first.time, c.target - 1.0 - 1e-6);
        EXPECT_EQ(seek.get()->open.retained_packet_valid, 0);
        // An assertion, since back() on an empty vector is undefined. The harness clears the
        // diagnostics at the start of each seek, so the last event belongs to this target.
        ASSERT_FALSE(seek.diagnostics().empty());
        EXPECT_EQ(seek.diagnostics().back().event, "ovra_remote_matroska_seek_landing_observed");
        EXPECT_EQ(seek.diagnostics().back().text("landing_reject_reason"), "none");
    }
}

// A server that answers every range with 200 and the whole body: FFmpeg retries the reopen
// again and again, so each candidate runs into its own deadline. The first gets its fixed budget,
// the byte ratio what is left of the outer deadline; the seek fails and the restore (once the
// server answers ranges again) puts the position back.
TEST(RemoteMatroskaLadder, AServerIgnoringRangesEndsEachCandidateAtItsBudget) {
    FakeServer server;
    server.serve_file("/media/a.mkv", fixture(kSeekMkv), "video/x-matroska");
    RemoteSeek seek(server.url("/media/a.mkv"));
    ASSERT_EQ(seek.opened(), 0);
    // The fault goes in only after the open, which needs working ranges; from here on the seek's
    // own requests meet it.
    Faults faults;
    faults.ignore_range = true;
    server.set_faults("GET", "/media/a.mkv", faults);
    constexpr int64_t kOuterUs = 3'500'000;
    const int64_t started = av_gettime_relative();
    EXPECT_EQ(seek.seek(7.0, kOuterUs), OVRA_ERR_FAILED);
    EXPECT_LT(av_gettime_relative() - started, kOuterUs + 1'000'000) << "interrupted at the deadline";
    EXPECT_EQ(seek.method(), 15);
    EXPECT_EQ(seek.get()->open.retained_packet_valid, 0);

    // These pointers reach into the harness's vector, so they must be used before a further event
    // or seek can grow or clear it. That is why the checks come ahead of the restore.
    std::vector<const Diagnostic*> candidates;
    for (const Diagnostic& d : seek.diagnostics())
        if (d.event == "ovra_remote_matroska_seek_validation_candidate") candidates.push_back(&d);
    ASSERT_EQ(candidates.size(), 2u) << "a timed-out timestamp candidate hands over to the byte ratio";
    EXPECT_EQ(candidates[0]->text("candidate_type"), "av_seek_frame_video_backward");
    EXPECT_DOUBLE_EQ(candidates[0]->real("candidate_budget_ms"), 2000.0);
    // The harness fills the real from float_value for a bool field, while a missing key gives NaN.
    // So 0.0 shows that the field was emitted, not whether the deadline expired; flag() reads
    // that.
    EXPECT_EQ(candidates[0]->real("candidate_deadline_expired"), 0.0) << "bools are not reals";
    EXPECT_EQ(candidates[1]->text("candidate_type"), "byte_ratio_cluster");
    // Of the 3500 ms outer deadline the first candidate used its 2000 ms, which leaves less than
    // 1500 ms here.
    EXPECT_LT(candidates[1]->real("candidate_budget_ms"), 1500.0);
    EXPECT_GT(candidates[1]->real("candidate_budget_ms"), 0.0);
    const RemoteMatroskaAttempt& a = seek.get()->open.matroska_attempt;
    EXPECT_EQ(a.candidate_timeout_count, 2u);
    EXPECT_EQ(a.last_candidate_outcome, 2);
    EXPECT_EQ(a.cursor_may_have_mutated, 1);

    server.set_faults("GET", "/media/a.mkv", Faults{});
    // The seek helper disarms its deadline before it returns and restore() arms none, so the test
    // has to bracket the restore itself.
    ovra_demuxer_begin_blocking_io_deadline(seek.get(), 3'000'000, kRuntimePolicy, "test_restore");
    EXPECT_EQ(seek.restore(2.0), 0);
    ovra_demuxer_end_blocking_io_deadline(seek.get(), "test_restore");
    EXPECT_EQ(seek.get()->open.matroska_attempt.rollback_primitive_count, 1u) << "one global-time seek";
    // The restore reports through its own return value and leaves the method of the failed seek in
    // place.
    EXPECT_EQ(seek.method(), 15) << "the seek itself failed";
    // A restore validates no landing, so packets of other streams may come first. A failed read
    // gives stream -1, which ends the loop, and the key check then fails instead of the test
    // hanging.
    Packet p = next_packet(seek.get());
    while (p.stream >= 0 && p.stream != seek.get()->open.video_stream) p = next_packet(seek.get());
    EXPECT_TRUE(p.key);
    EXPECT_LE(p.time, 2.0) << "the keyframe at or before the position";
    EXPECT_GT(p.time, 1.0);
}

TEST(RemoteMatroskaLadder, AnArmedPostMutationFailureFailsThatSeekOnce) {
    FakeServer server;
    server.serve_file("/media/a.mkv", fixture(kSeekMkv), "video/x-matroska");
    RemoteSeek seek(server.url("/media/a.mkv"));
    ASSERT_EQ(seek.opened(), 0);
    // The value is the generation that shall fail. The harness counts generations from 1, so the
    // first seek passes, the second matches 2 and fails, and the match resets the value to 0,
    // which lets the third succeed.
    std::atomic<uint64_t> armed{2};
    seek.get()->post_mutation_failure = &armed;
    EXPECT_EQ(seek.seek(3.0), 0) << "armed for another generation";
    EXPECT_EQ(seek.seek(3.0), OVRA_ERR_FAILED);
    EXPECT_EQ(seek.method(), 15);
    EXPECT_EQ(armed.load(), 0u);
    EXPECT_EQ(seek.get()->open.matroska_attempt.cursor_may_have_mutated, 1);
    EXPECT_EQ(seek.seek(3.0), 0);
}

TEST(RemoteMatroskaRestore, TheStartIsOneRewindAndAStaleIdentityIsLeftAlone) {
    FakeServer server;
    server.serve_file("/media/a.mkv", fixture(kSeekMkv), "video/x-matroska");
    RemoteSeek seek(server.url("/media/a.mkv"));
    ASSERT_EQ(seek.opened(), 0);
    // This successful seek leaves a retained packet behind, which the restore has to discard or
    // the next read would still return the landing near 6 s.
    ASSERT_EQ(seek.seek(6.0), 0);
    EXPECT_EQ(seek.restore(0.0), 0);
    EXPECT_EQ(seek.get()->open.matroska_attempt.rollback_primitive_count, 1u);
    EXPECT_EQ(seek.get()->open.matroska_attempt.cursor_may_have_mutated, 1) << "a retained landing was dropped";
    EXPECT_EQ(seek.get()->open.retained_packet_valid, 0);
    Packet p = next_packet(seek.get());
    while (p.stream >= 0 && p.stream != seek.get()->open.video_stream) p = next_packet(seek.get());
    EXPECT_LE(p.time, kFirstVideo + 1e-6);
    // The single seek above published 1 for both halves of the identity, so neither 0, 0 nor 99,
    // 99 matches and the call returns before any restore.
    EXPECT_EQ(ovra_demuxer_restore_position_after_seek_failure(seek.get(), nullptr, 0, 0, 1.0), OVRA_ERR_STALE);
    EXPECT_EQ(ovra_demuxer_restore_position_after_seek_failure(seek.get(), nullptr, 99, 99, 1.0), OVRA_ERR_STALE);
}

// A remote transport stream sought with a backward tolerance: a byte estimate is kept only when
// reading proves it lands on a video keyframe no later than the target plus the tolerance, else
// the windowed timestamp seek runs.
TEST(RemoteTransportSeek, AByteEstimateIsKeptOnlyWhenReadingProvesIt) {
    FakeServer server;
    server.serve_file("/media/a.ts", fixture("h264_aac.ts"), "video/mp2t");
    RemoteSeek seek(server.url("/media/a.ts"));
    ASSERT_EQ(seek.opened(), 0);
    int byte_fast = 0;
    // The targets run from 1.0 to 9.0 in steps of 0.5, which makes 17 seeks. The steps are exact
    // in binary, so the count does not depend on rounding.
    for (double target = 1.0; target < 9.5; target += 0.5) {
        SCOPED_TRACE(target);
        ASSERT_EQ(seek.seek_within(target, 1.0), 0);
        const int32_t method = seek.method();
        EXPECT_TRUE(method == 6 || method == 13) << method;
        // The comparison adds 1 or 0. The two checks after the loop then demand that both methods
        // occurred at least once, so neither path goes untested.
        byte_fast += method == 6;
        Packet p = next_packet(seek.get());
        while (p.stream >= 0 && (p.stream != seek.get()->open.video_stream || std::isnan(p.time)))
            p = next_packet(seek.get());
        // If the reads ran out, the time is NaN and this comparison fails as well.
        EXPECT_LE(p.time, target + 1.0 + 1e-6);
        if (method == 6) {
            EXPECT_TRUE(p.key) << "the proven landing is read again";
        }
    }
    EXPECT_EQ(seek.get()->open.retained_packet_valid, 0);
    EXPECT_GT(byte_fast, 0) << "some estimates land on a keyframe";
    EXPECT_LT(byte_fast, 17) << "and some fall back";
}

// The arithmetic needs no open file: a bare context with a policy and an outer deadline is enough.
TEST(RemoteMatroskaCandidateDeadline, BudgetsNarrowTheOuterDeadlineAndKeepTheReserve) {
    OvraDemuxerContext d;
    struct Case {
        int32_t policy;
        int64_t left_us;
        const char* type;
        int64_t granted_us;  // 0: refused
    };
    // A reserve of 600 ms is held back from the outer deadline: 900 ms left grants 300 ms, and 500
    // ms left grants nothing. With ample time the fixed budget decides, 700 ms under policy 1 and
    // 2 s under policy 2. The cold-cues and byte-start candidates have no fixed budget and get 10
    // s less the reserve, 9.4 s. The byte ratio gives up even the reserve and gets all 10 s.
    const Case cases[] = {
        {1, 900'000, "avformat_seek_file_stream_window", 300'000},
        {1, 500'000, "avformat_seek_file_stream_window", 0},
        {1, 5'000'000, "av_seek_frame_video_backward", 700'000},
        {2, 10'000'000, "av_seek_frame_video_backward", 2'000'000},
        {2, 10'000'000, "byte_ratio_cluster", 10'000'000},
        {2, 10'000'000, "av_seek_frame_video_backward_cold_cues", 9'400'000},
        {1, 10'000'000, "av_seek_frame_byte_start", 9'400'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " policy " + std::to_string(c.policy) + " left " +
                     std::to_string(c.left_us));
        d.open.deadline_policy.store(static_cast<uint32_t>(c.policy));
        // Candidate deadlines are taken relative to the outer one, so the comparison is exact
        // up to the time between the two clock readings.
        const int64_t outer = av_gettime_relative() + c.left_us;
        const int64_t granted = ovra_test_remote_matroska_candidate_deadline_us(&d, c.type, outer);
        if (c.granted_us == 0) {
            EXPECT_EQ(granted, 0);
            continue;
        }
        // Grants above 2 s are cut from the outer deadline itself, so they compare exactly: 10 s
        // left and 9.4 s granted means outer minus 600 ms. The others are compared with a 50 ms
        // allowance, because a fixed budget counts from a clock reading taken inside the call,
        // slightly after the one here.
        const bool remaining = c.granted_us > 2'000'000;
        if (remaining)
            EXPECT_EQ(granted, outer - (c.left_us - c.granted_us));
        else
            EXPECT_NEAR(static_cast<double>(granted - (outer - c.left_us)), static_cast<double>(c.granted_us),
                        50'000.0);
        EXPECT_EQ(d.open.deadline_us.load(), outer) << "the outer deadline is back";
    }
    // Without a context the budget is the same 700 ms as under policy 1.
    EXPECT_EQ(ovra_test_remote_matroska_candidate_budget_us(nullptr, "x"), 700'000);
    // The value -1 marks a candidate without a fixed budget, which runs on what the outer deadline
    // has left.
    EXPECT_EQ(ovra_test_remote_matroska_candidate_budget_us(&d, "byte_ratio_cluster"), -1);
    EXPECT_EQ(ovra_test_remote_matroska_candidate_deadline_roundtrip(&d, "avformat_seek_file_stream_window", 2'000'000),
              1);
    // Exactly 600 ms left is all reserve, so the candidate is refused at the boundary too.
    EXPECT_EQ(ovra_test_remote_matroska_candidate_deadline_roundtrip(&d, "x", 600'000), 0);
}

TEST(RemoteMatroskaCandidateDeadline, AStopOrAnExpiryDecidesTheOutcome) {
    OvraDemuxerContext d;
    std::atomic<uint8_t> pending{0};
    d.seek_pending_flag = &pending;
    EXPECT_EQ(ovra::media::classify_candidate(&d, true, false, false), kCandidateAccepted) << "no deadline armed";
    EXPECT_EQ(ovra::media::classify_candidate(&d, true, false, true), kCandidateBudgetExhausted);
    EXPECT_EQ(ovra::media::classify_candidate(&d, true, true, false), kCandidateTimedOut);
    // The same flags as in the call before now give a different outcome: a pending stop is looked
    // at before the expiry.
    pending.store(1);
    EXPECT_EQ(ovra::media::classify_candidate(&d, true, true, false), kCandidateStopped);
    EXPECT_EQ(ovra::media::classify_candidate(nullptr, true, false, false), kCandidateStopped);
    // Still one after two calls with the expiry flag set, since the stopped one does not count as
    // a timeout. The call without a context has nowhere to record anything.
    EXPECT_EQ(d.open.matroska_attempt.candidate_timeout_count, 1u);
    EXPECT_EQ(d.open.matroska_attempt.candidate_budget_exhausted_count, 1u);
    EXPECT_EQ(d.open.matroska_attempt.last_candidate_outcome, kCandidateStopped);
}

TEST(RemoteMatroskaCalibration, AByteRatioOvershootRetriesEarlierOnlyInsideTheCalibrationWindow) {
    struct Case {
        double requested, candidate, observed;
        double retry;  // NaN: none
    };
    // The retry moves the candidate back by the overshoot plus 0.25 s, and by at least 2 s: 610
    // for 600 gives 600 - 10.25 = 589.75, while 101.6 for 100 would give 1.85 and so uses 2, hence
    // 98.0. An overshoot of 1 s is too small to retry and one of 30 s exceeds the 24 s window. A
    // candidate of 1.0 is clamped to 0.0, and one already at 0.0 cannot go earlier.
    const Case cases[] = {
        {600, 600, 610, 589.75}, {600, 600, 601, NAN}, {600, 600, 630, NAN},
        {600, 1.0, 610, 0.0},    {600, 0.0, 610, NAN}, {100, 100, 101.6, 98.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.observed);
        // Starts as a real number, so the NaN expected when there is no retry must have been
        // written by the call.
        double retry = 0.0;
        const int32_t found =
            ovra_test_remote_matroska_byte_ratio_retry_position(&retry, c.requested, c.candidate, c.observed, 24.0);
        EXPECT_EQ(found, std::isnan(c.retry) ? 0 : 1);
        if (std::isnan(c.retry))
            EXPECT_TRUE(std::isnan(retry));
        else
            EXPECT_DOUBLE_EQ(retry, c.retry);
    }
}

TEST(RemoteMatroskaLanding, WindowsFollowTheSubtitleStreams) {
    FakeServer server;
    server.serve_file("/media/a.mkv", fixture(kSeekMkv), "video/x-matroska");
    RemoteSeek remote(server.url("/media/a.mkv"));
    ASSERT_EQ(remote.opened(), 0);
    EXPECT_DOUBLE_EQ(demuxer_seek_landing_forward_window(remote.get()), 6.0) << "two text subtitle streams";
    EXPECT_DOUBLE_EQ(ovra_test_remote_matroska_committable_forward_window_seconds(remote.get()), 1.5);
    // The same file opened from disk shows that the wider window comes from the remote source and
    // not from the subtitle streams alone.
    OpenDemuxer local;
    ASSERT_EQ(local.open(fixture(kSeekMkv), default_config()), 0);
    EXPECT_DOUBLE_EQ(demuxer_seek_landing_forward_window(local.get()), 1.0) << "not remote Matroska";
    // The state is matched exactly, including case, and a null state counts as needing no
    // hydration.
    EXPECT_EQ(ovra_test_remote_matroska_cues_state_requires_hydration("deferred"), 1);
    EXPECT_EQ(ovra_test_remote_matroska_cues_state_requires_hydration("Deferred"), 0);
    EXPECT_EQ(ovra_test_remote_matroska_cues_state_requires_hydration(nullptr), 0);
}

}  // namespace
}  // namespace ovra::media::testing
