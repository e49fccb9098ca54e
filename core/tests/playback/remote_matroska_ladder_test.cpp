// Remote Matroska seeks through the exported functions on every kind of file a server may hold
// (the Matroska variants of testing/fixtures): the ladder's plan, the candidate that lands, and
// the execution result each seek reports, on Ready and Playing players.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <thread>

#include "core/tests/playback/playback_media.h"
#include "testing/http/fake_server.h"
#include "testing/paths/build_paths.h"

namespace ovidra::playback_tests {
namespace {

using ovidra::testing::FakeServer;
using testing::DiagnosticRecord;

constexpr double kFirstVideo = 0.021;  // the video starts 21 ms in; a keyframe every 2 s
constexpr const char* kPlan = "ovra_remote_matroska_seek_validation_ladder_plan";
constexpr const char* kLanding = "ovra_remote_matroska_seek_landing_observed";
constexpr const char* kReadyResult = "ovra_ready_state_remote_matroska_seek_validation_ladder_result";
constexpr const char* kRuntimeResult = "ovra_runtime_remote_matroska_seek_validation_ladder_result";

std::string variant(const std::string& name) {
    return ovidra::testing::build_path(OVIDRA_MATROSKA_FIXTURE_DIR) + "/" + name;
}

std::optional<FfiSeekLandingTerminalReceiptV1> wait_terminal(RecordingHost& host, const FfiSeekAdmissionReceiptV1& a) {
    std::optional<FfiSeekLandingTerminalReceiptV1> found;
    host.wait_until(
        [&](const Recording& r) {
            for (const auto& t : r.seek_receipts)
                if (t.operation_id == a.operation_id && t.seek_generation == a.seek_generation) found = t;
            return found.has_value();
        },
        20s);
    return found;
}

// The last diagnostic of that name recorded after `from`.
const DiagnosticRecord* last_event(const Recording& r, std::size_t from, const std::string& name) {
    const DiagnosticRecord* found = nullptr;
    for (std::size_t i = from; i < r.diagnostics.size(); ++i)
        if (r.diagnostics[i].name == name) found = &r.diagnostics[i];
    return found;
}

double number(const DiagnosticRecord* d, const char* key) {
    const auto* f = d ? d->field(key) : nullptr;
    if (!f) return NAN;
    if (f->kind == OVRA_DIAG_INT) return static_cast<double>(f->int_value);
    if (f->kind == OVRA_DIAG_BOOL) return f->bool_value ? 1.0 : 0.0;
    return f->float_value;
}

std::string text(const DiagnosticRecord* d, const char* key) {
    const auto* f = d ? d->field(key) : nullptr;
    return f ? f->text_value : std::string("<missing>");
}

struct Seek {
    FfiSeekLandingTerminalReceiptV1 terminal{};
    const DiagnosticRecord* plan = nullptr;
    const DiagnosticRecord* landing = nullptr;
    const DiagnosticRecord* result = nullptr;
    Recording recording;
};

Seek seek_to(HostedPlayer& p, double target, bool ready) {
    const std::size_t from = p.host().snapshot().diagnostics.size();
    const FfiSeekAdmissionReceiptV1 a = admit(p.get(), target);
    Seek s;
    const auto terminal = wait_terminal(p.host(), a);
    EXPECT_TRUE(terminal.has_value()) << target;
    if (terminal) s.terminal = *terminal;
    // The runtime seek reports its result just before its terminal; wait for it all the same.
    p.host().wait_until([&](const Recording& r) { return last_event(r, from, ready ? kReadyResult : kRuntimeResult); },
                        5s);
    s.recording = p.host().snapshot();
    s.plan = last_event(s.recording, from, kPlan);
    s.landing = last_event(s.recording, from, kLanding);
    s.result = last_event(s.recording, from, ready ? kReadyResult : kRuntimeResult);
    return s;
}

const char* const kResultFields[] = {"executor",
                                     "target",
                                     "demux_start",
                                     "demux_seek",
                                     "err",
                                     "elapsed_ms",
                                     "physical_budget_ms",
                                     "deadline_expired",
                                     "operation_deadline_remaining_ms",
                                     "failed_before_physical_mutation",
                                     "cursor_may_have_mutated",
                                     "rollback_attempted",
                                     "rollback_primitive_count",
                                     "rollback_err",
                                     "physical_timeline_restored",
                                     "candidate_timeout_count",
                                     "candidate_budget_exhausted_count",
                                     "last_candidate_outcome",
                                     "cues_preflight_count",
                                     "exact_cursor_restore_count",
                                     "demux_seek_method",
                                     "demux_seek_method_transaction_id",
                                     "demux_seek_method_seek_generation",
                                     "demux_seek_method_consistent",
                                     "demux_seek_method_snapshot_sequence"};

// A video-backward candidate whose reads outlast its budget (a loaded machine) hands over to the
// byte ratio, which must land all the same.
void expect_landed(const Seek& s, double target, std::string method) {
    EXPECT_EQ(s.terminal.terminal_kind, uint32_t{OVRA_SEEK_LANDED});
    ASSERT_NE(s.result, nullptr);
    ASSERT_EQ(s.result->fields.size(), std::size(kResultFields));
    for (std::size_t i = 0; i < std::size(kResultFields); ++i) EXPECT_EQ(s.result->fields[i].key, kResultFields[i]);
    EXPECT_EQ(number(s.result, "err"), 0.0);
    if (method == "remote_matroska_video_backward" && number(s.result, "candidate_timeout_count") > 0)
        method = "remote_matroska_byte_ratio";
    EXPECT_EQ(text(s.result, "demux_seek_method"), method);
    EXPECT_EQ(number(s.result, "demux_seek_method_consistent"), 1.0);
    EXPECT_NEAR(number(s.result, "target"), target, 1e-9);
    EXPECT_GT(number(s.result, "physical_budget_ms"), 0.0);
    EXPECT_LE(number(s.result, "physical_budget_ms"), 12000.0);
    EXPECT_EQ(number(s.result, "rollback_attempted"), 0.0);
    EXPECT_EQ(number(s.result, "physical_timeline_restored"), 1.0);
    ASSERT_NE(s.landing, nullptr);
    EXPECT_EQ(text(s.landing, "landing_reject_reason"), "none");
}

// The plan of each kind of file and where its seeks land. Targets at the very start rewind by
// bytes; 30 s lands on the video keyframe at or before it.
TEST(RemoteMatroskaVariants, EachKindOfFilePlansItsLadderAndLandsOnAKeyframeAtOrBeforeTheTarget) {
    struct Case {
        const char* file;
        bool cues_first;
        int64_t backtrack_count;
    };
    const Case cases[] = {
        {"cues_end.mkv", true, 4},        {"cues_front.mkv", true, 4},     {"cues_damaged.mkv", true, 4},
        {"cues_past_end.mkv", true, 4},   {"no_cues.mkv", false, 6},       {"no_cues_no_duration.mkv", false, 6},
        {"no_cues_dvdsub.mkv", false, 8}, {"no_cues_srt33.mkv", false, 8},
    };
    FakeServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = std::string("/") + c.file;
        server.serve_file(path, variant(c.file), "video/x-matroska");
        HostedPlayer p(testing::test_config(), host_never_blocking());
        ASSERT_EQ(p.open(server.url(path)), OVRA_OK);

        const Seek thirty = seek_to(p, 30.0, true);
        expect_landed(thirty, 30.0, "remote_matroska_video_backward");
        ASSERT_NE(thirty.plan, nullptr);
        EXPECT_EQ(number(thirty.plan, "cues_first"), c.cues_first ? 1.0 : 0.0);
        EXPECT_EQ(number(thirty.plan, "backtrack_count"), static_cast<double>(c.backtrack_count));
        EXPECT_EQ(text(thirty.result, "executor"), "ready");
        const double landed = number(thirty.landing, "observed_landing");
        EXPECT_GT(landed, 30.0 - 2.0) << "the keyframe at or before the target";
        EXPECT_LE(landed, 30.0 + kFirstVideo + 1e-6);

        for (double start : {0.0, 0.0005}) {
            SCOPED_TRACE(start);
            expect_landed(seek_to(p, start, true), start, "remote_matroska_byte_start");
        }

        p.play();
        ASSERT_TRUE(p.host().wait_for_video_frames(3, 20s));
        const Seek playing = seek_to(p, 30.0, false);
        expect_landed(playing, 30.0, "remote_matroska_video_backward");
        EXPECT_EQ(text(playing.result, "executor"), "runtime");
        const double again = number(playing.landing, "observed_landing");
        EXPECT_GT(again, 28.0);
        EXPECT_LE(again, 30.0 + kFirstVideo + 1e-6);
    }
}

// A remote Matroska seek that fails after it moved the IO (the armed post-mutation failure):
// the seek fails with -7 and the method "failed", its result says the cursor may have moved and
// the rollback ran and restored the position, and playback starts where the Ready player was.
TEST(RemoteMatroskaFailure, AFailedSeekReportsItsRollbackAndPlaybackStartsWhereItWas) {
    const std::string path = "/cues_end.mkv";
    FakeServer server;
    server.serve_file(path, variant("cues_end.mkv"), "video/x-matroska");
    HostedPlayer p(testing::test_config(), host_never_blocking());
    ASSERT_EQ(p.open(server.url(path)), OVRA_OK);
    ASSERT_EQ(
        ovra_test_arm_remote_matroska_post_mutation_failure(p.get(), ovra_get_current_seek_generation(p.get()) + 1), 1);
    const Seek s = seek_to(p, 30.0, true);
    EXPECT_EQ(s.terminal.terminal_kind, uint32_t{OVRA_SEEK_FAILED});
    EXPECT_EQ(s.terminal.error_code, OVRA_ERR_FAILED);
    ASSERT_NE(s.result, nullptr);
    EXPECT_EQ(s.result->fields.size(), std::size(kResultFields));
    EXPECT_EQ(number(s.result, "err"), OVRA_ERR_FAILED);
    EXPECT_EQ(text(s.result, "demux_seek_method"), "failed");
    EXPECT_EQ(number(s.result, "failed_before_physical_mutation"), 0.0);
    EXPECT_EQ(number(s.result, "cursor_may_have_mutated"), 1.0);
    EXPECT_EQ(number(s.result, "rollback_attempted"), 1.0);
    EXPECT_EQ(number(s.result, "rollback_err"), 0.0);
    EXPECT_EQ(number(s.result, "rollback_primitive_count"), 1.0) << "one byte-start rewind";
    EXPECT_EQ(number(s.result, "physical_timeline_restored"), 1.0);
    EXPECT_EQ(number(s.result, "deadline_expired"), 0.0);
    EXPECT_TRUE(s.recording.errors.empty()) << s.recording.errors.front().message;

    p.play();
    ASSERT_TRUE(p.host().wait_for_video_frames(3, 20s));
    EXPECT_LT(p.host().snapshot().video_frames.front().pts, 1.0) << "from the start, where it was";
}

// The same failure on a paused player in the middle of the file: the rollback goes back to the
// paused position (a timestamp seek to the keyframe at or before it), the clock stays there, and
// playback resumes from it, not from the start or the failed target.
TEST(RemoteMatroskaFailure, AFailedSeekOfAPausedPlayerPutsThePositionBack) {
    const std::string path = "/cues_end.mkv";
    FakeServer server;
    server.serve_file(path, variant("cues_end.mkv"), "video/x-matroska");
    HostedPlayer p(testing::test_config(), host_never_blocking());
    ASSERT_EQ(p.open(server.url(path)), OVRA_OK);
    p.play();
    ASSERT_TRUE(p.host().wait_for_video_frames(3, 20s));
    const Seek landed = seek_to(p, 21.0, false);
    ASSERT_EQ(landed.terminal.terminal_kind, uint32_t{OVRA_SEEK_LANDED});
    const uint64_t generation = landed.terminal.seek_generation;
    ASSERT_TRUE(p.host().wait_until(
        [&](const Recording& r) {
            return std::count_if(r.video_frames.begin(), r.video_frames.end(),
                                 [&](const auto& f) { return uint64_t(f.seek_generation) == generation; }) >= 3;
        },
        20s));
    ovra_pause(p.get());
    ASSERT_TRUE(p.host().wait_for_state(OVRA_STATE_PAUSED, 10s));
    // A frame already on its way when the pause came may still move the clock once.
    double paused_at = ovra_get_current_time(p.get());
    for (int stable = 0; stable < 3;) {
        std::this_thread::sleep_for(50ms);
        const double now = ovra_get_current_time(p.get());
        stable = now == paused_at ? stable + 1 : 0;
        paused_at = now;
    }
    ASSERT_GT(paused_at, 21.0 - 0.001);

    ASSERT_EQ(ovra_test_arm_remote_matroska_post_mutation_failure(p.get(), generation + 1), 1);
    const Seek failed = seek_to(p, 45.0, false);
    EXPECT_EQ(failed.terminal.terminal_kind, uint32_t{OVRA_SEEK_FAILED});
    EXPECT_EQ(failed.terminal.error_code, OVRA_ERR_FAILED);
    ASSERT_NE(failed.result, nullptr);
    EXPECT_EQ(number(failed.result, "cursor_may_have_mutated"), 1.0);
    EXPECT_EQ(number(failed.result, "rollback_attempted"), 1.0);
    EXPECT_EQ(number(failed.result, "rollback_err"), 0.0);
    EXPECT_EQ(number(failed.result, "rollback_primitive_count"), 1.0) << "one timestamp seek";
    EXPECT_EQ(number(failed.result, "physical_timeline_restored"), 1.0);
    EXPECT_TRUE(failed.recording.errors.empty()) << failed.recording.errors.front().message;
    EXPECT_EQ(ovra_get_state(p.get()), uint32_t{OVRA_STATE_PAUSED});
    EXPECT_NEAR(ovra_get_current_time(p.get()), paused_at, 1e-6);
    EXPECT_EQ(ovra_get_current_seek_generation(p.get()), generation) << "the failed seek never became current";

    const std::size_t before = p.host().snapshot().video_frames.size();
    p.play();
    ASSERT_TRUE(p.host().wait_for_video_frames(before + 3, 20s));
    const Recording r = p.host().snapshot();
    EXPECT_TRUE(r.errors.empty());
    const auto& resumed = r.video_frames[before];
    EXPECT_EQ(uint64_t(resumed.seek_generation), generation);
    EXPECT_GE(resumed.pts, paused_at - 0.001) << "the frames between the keyframe and the position are held back";
    EXPECT_LT(resumed.pts, paused_at + 0.2);
}

// The rollback's own refusals, outside any seek: a source that is not the one the seek started
// on (-11) and no blocking-IO deadline armed (-7, skipped before any IO); neither touches the IO.
TEST(RemoteMatroskaFailure, TheRollbackRefusesAnotherSourceAndRunsNoIoOutsideASeek) {
    const std::string path = "/cues_end.mkv";
    FakeServer server;
    server.serve_file(path, variant("cues_end.mkv"), "video/x-matroska");
    HostedPlayer p(testing::test_config(), host_never_blocking());
    ASSERT_EQ(p.open(server.url(path)), OVRA_OK);
    const int64_t deadline =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count() +
        5'000'000;
    SourceAccessRuntimeSnapshot unbound{};
    unbound.consistent = 1;
    SourceAccessRuntimeSnapshot other = unbound;
    other.bound = 1;
    other.url_generation = 7;
    const std::size_t from = p.host().snapshot().diagnostics.size();
    uint8_t attempted = 9;
    EXPECT_EQ(
        ovra_test_restore_remote_matroska_position_if_source_current(p.get(), &other, 1, 1, deadline, &attempted, 0.0),
        OVRA_ERR_STALE);
    EXPECT_EQ(attempted, 0);
    ASSERT_TRUE(p.host().wait_until(
        [&](const Recording& r) { return last_event(r, from, "ovra_source_access_result_rejected_stale_generation"); },
        5s));
    EXPECT_EQ(
        text(last_event(p.host().snapshot(), from, "ovra_source_access_result_rejected_stale_generation"), "operation"),
        "remote_matroska_seek_failure_rollback_admission");
    attempted = 9;
    EXPECT_EQ(ovra_test_restore_remote_matroska_position_if_source_current(p.get(), &unbound, 1, 1, deadline,
                                                                           &attempted, 0.0),
              OVRA_ERR_FAILED);
    EXPECT_EQ(attempted, 0);
    EXPECT_EQ(ovra_test_restore_remote_matroska_position_if_source_current(nullptr, &unbound, 1, 1, deadline,
                                                                           &attempted, 0.0),
              OVRA_ERR_INVALID);
    EXPECT_EQ(
        ovra_test_restore_remote_matroska_position_if_source_current(p.get(), nullptr, 1, 1, deadline, &attempted, 0.0),
        OVRA_ERR_INVALID);
}

// A server that answers every range with 200 and the whole body from the first request: the
// open fails with -7 and says so. (With reconnects on, FFmpeg's backoff of 0, 1, 3 and 7 s bounds
// it at about 11 s; this player does not reconnect.)
TEST(RemoteMatroskaFaults, AServerIgnoringRangesFromTheFirstRequestFailsTheOpen) {
    const std::string path = "/cues_end.mkv";
    FakeServer server;
    server.serve_file(path, variant("cues_end.mkv"), "video/x-matroska");
    ovidra::testing::Faults whole;
    whole.ignore_range = true;
    server.set_faults("GET", path, whole);
    FfiCoreConfig config = testing::test_config();
    config.reconnect_retries = 0;
    HostedPlayer p(config, host_never_blocking());
    EXPECT_EQ(p.open(server.url(path)), OVRA_ERR_FAILED);
    ASSERT_TRUE(p.host().wait_until([](const Recording& r) { return !r.errors.empty(); }, 10s));
    const Recording r = p.host().snapshot();
    EXPECT_EQ(r.errors.front().code, OVRA_ERR_FAILED);
    EXPECT_EQ(r.errors.front().message, "Failed to open media");
}

// A read waiting on the server when a seek is admitted is interrupted, and an interrupted read
// leaves FFmpeg's Matroska reader failed: it answers the same error to every later read without
// asking the server again. A forward target among the queued packets of a paused player could
// land without moving the demuxer; the reading that follows must still reach the rest of the
// file, so playback goes on past what was queued, with no "Too many IO errors".
TEST(RemoteMatroskaFaults, AForwardSeekInsideTheQueueAfterAnInterruptedReadPlaysOn) {
    const std::string path = "/cues_end.mkv";
    FakeServer server;
    server.serve_file(path, variant("cues_end.mkv"), "video/x-matroska");
    // The open reads the file from its start; the request that playback reads from (after the
    // Cues at the end) stops answering after about 2 s of media, so the paused player's read
    // thread waits on the server with a queue that is not full.
    ovidra::testing::Faults stalled;
    stalled.stall_after = 80'000;
    stalled.from_byte = 1;
    server.set_faults("GET", path, stalled);
    FfiCoreConfig config = testing::test_config();
    config.reconnect_retries = 2;  // a failed reader gives up within a second
    HostedPlayer p(config, host_at_speed(1.0));
    ASSERT_EQ(p.open(server.url(path)), OVRA_OK);
    p.play();
    ASSERT_TRUE(p.host().wait_for_video_frames(3, 20s));
    ovra_pause(p.get());
    ASSERT_TRUE(p.host().wait_for_state(OVRA_STATE_PAUSED, 10s));
    uint32_t queued = 0;
    for (int stable = 0; stable < 3;) {
        std::this_thread::sleep_for(100ms);
        const uint32_t now = ovra_get_core_diagnostics_snapshot(p.get()).video_queue_packets;
        stable = now == queued && now > 10 ? stable + 1 : 0;
        queued = now;
    }
    server.set_faults("GET", path, ovidra::testing::Faults{});

    const double target = ovra_get_current_time(p.get()) + 0.5;
    const auto landed = wait_terminal(p.host(), admit(p.get(), target));
    ASSERT_TRUE(landed.has_value());
    EXPECT_EQ(landed->terminal_kind, uint32_t{OVRA_SEEK_LANDED});
    p.play();
    ASSERT_TRUE(p.host().wait_until(
        [&](const Recording& r) {
            return !r.errors.empty() || (!r.video_frames.empty() && r.video_frames.back().pts > target + 3.0);
        },
        30s));
    const Recording r = p.host().snapshot();
    ASSERT_TRUE(r.errors.empty()) << r.errors.front().code << " " << r.errors.front().message;
}

// When a connection drops, FFmpeg's HTTP input reconnects by itself (0, 1, 3 and 7 s apart) and
// then gives up; its Matroska reader then answers that error to every later read without asking
// the server again. The read thread's retries must reach the server once it answers again, and
// the reading goes on where it stopped: no error, no packet twice, playback to the end.
TEST(RemoteMatroskaFaults, AReadFFmpegGaveUpOnIsRetriedFromTheServer) {
    const std::string path = "/cues_front.mkv";
    FakeServer server;
    server.serve_file(path, variant("cues_front.mkv"), "video/x-matroska");
    // Every answer ends after 1.2 MB (about 30 s of media); FFmpeg's four reconnects after the
    // first cut are refused.
    ovidra::testing::Faults cut;
    cut.truncate_after = 1'200'000;
    server.set_faults("GET", path, cut);
    FfiCoreConfig config = testing::test_config();
    config.reconnect_retries = 2;  // the read thread's own retries: 100 and 200 ms apart
    HostedPlayer p(config, host_at_speed(4.0));
    ASSERT_EQ(p.open(server.url(path)), OVRA_OK);
    const std::size_t opened = server.requests_to(path).size();
    ovidra::testing::Faults refused;
    refused.status = 404;  // a 4xx: FFmpeg's connect does not retry it on its own
    server.fail_next("GET", path, refused, 4);
    p.play();
    ASSERT_TRUE(p.host().wait_until(
        [&](const Recording& r) { return !r.errors.empty() || r.last_state() == OVRA_STATE_COMPLETED; }, 90s));
    const Recording r = p.host().snapshot();
    ASSERT_TRUE(r.errors.empty()) << r.errors.front().code << " " << r.errors.front().message;
    // The cut, FFmpeg's four reconnects and the read thread's own request.
    EXPECT_GE(server.requests_to(path).size(), opened + 5);
    ASSERT_FALSE(r.video_frames.empty());
    EXPECT_GT(r.video_frames.back().pts, 55.0);
    for (std::size_t i = 1; i < r.video_frames.size(); ++i)
        ASSERT_GT(r.video_frames[i].pts, r.video_frames[i - 1].pts) << i;
}

// A newer seek admitted while the ladder of a Playing player runs a candidate (slow server): the
// running candidate stops, its operation ends once, and the newer one lands. A test thread that
// runs late may admit the newer seek only after the older one landed; that try shows nothing and
// the pair is tried again, but one try of a few must catch the candidate running. Run under TSan.
TEST(RemoteMatroskaConcurrency, ASeekPublishedDuringACandidateStopsItAndTheNewerOneLands) {
    const std::string path = "/no_cues.mkv";
    FakeServer server;
    server.serve_file(path, variant("no_cues.mkv"), "video/x-matroska");
    HostedPlayer p(testing::test_config(), host_never_blocking());
    ASSERT_EQ(p.open(server.url(path)), OVRA_OK);
    p.play();
    ASSERT_TRUE(p.host().wait_for_video_frames(3, 20s));
    ovidra::testing::Faults slow;
    slow.bytes_per_second = 400'000;
    server.set_faults("GET", path, slow);

    bool caught = false;
    for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
        SCOPED_TRACE(attempt);
        const std::size_t from = p.host().snapshot().diagnostics.size();
        const FfiSeekAdmissionReceiptV1 first = admit(p.get(), 50.0 - attempt);
        ASSERT_TRUE(p.host().wait_until([&](const Recording& r) { return last_event(r, from, kPlan) != nullptr; }, 20s))
            << "the ladder started";
        const FfiSeekAdmissionReceiptV1 second = admit(p.get(), 10.0 + attempt);
        const auto newer = wait_terminal(p.host(), second);
        ASSERT_TRUE(newer.has_value());
        EXPECT_EQ(newer->terminal_kind, uint32_t{OVRA_SEEK_LANDED});
        const auto older = wait_terminal(p.host(), first);
        ASSERT_TRUE(older.has_value());
        if (older->terminal_kind == uint32_t{OVRA_SEEK_LANDED}) continue;  // landed before the newer was admitted
        caught = true;
        const DiagnosticRecord* stopped = nullptr;
        const Recording after = p.host().snapshot();
        for (std::size_t i = from; i < after.diagnostics.size() && !stopped; ++i)
            if (after.diagnostics[i].name == kRuntimeResult) stopped = &after.diagnostics[i];
        ASSERT_NE(stopped, nullptr);
        EXPECT_EQ(number(stopped, "last_candidate_outcome"), 4.0) << "the running candidate was stopped";
        EXPECT_EQ(number(stopped, "err"), OVRA_ERR_FAILED);
        int terminals = 0;
        for (const auto& t : after.seek_receipts)
            terminals += t.operation_id == first.operation_id || t.operation_id == second.operation_id;
        EXPECT_EQ(terminals, 2) << "one terminal each";
    }
    EXPECT_TRUE(caught) << "the older seek landed before the newer one was admitted in every try";
    const Recording r = p.host().snapshot();
    EXPECT_TRUE(r.errors.empty()) << r.errors.front().message;
}

}  // namespace
}  // namespace ovidra::playback_tests
