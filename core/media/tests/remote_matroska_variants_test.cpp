// The remote Matroska ladder on the Matroska variants (testing/fixtures) against a server that
// misbehaves: slow answers, refused byte spans. Every seek lands or fails within
// the deadline it was given; a slow server still lands by byte ratio where a backward look finds
// a Cluster.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/time.h>
}

#include "core/media/tests/remote_seek_harness.h"
#include "testing/http/fake_server.h"
#include "testing/paths/build_paths.h"

namespace ovra::media::testing {
namespace {

using ovidra::testing::FakeServer;
using ovidra::testing::Faults;

std::string variant(const std::string& name) {
    return ovidra::testing::build_path(OVIDRA_MATROSKA_FIXTURE_DIR) + "/" + name;
}

Faults throttled(std::size_t bytes_per_second) {
    Faults faults;
    faults.bytes_per_second = bytes_per_second;
    return faults;
}

// Throttled after the open, a ready-state seek to 50 s on every variant: at 400 kB/s the timestamp
// candidate of a file without a usable index runs out of its 700 ms (FFmpeg reads on to find the
// time) and the ladder goes straight to the byte ratio, which lands from the nearest Cluster before
// its estimate; without a Duration there is no ratio: -7. The other variants land or fail (-7).
// Every seek lands or fails within its deadline, and a landing is a keyframe near the target.
TEST(RemoteMatroskaThrottled, ASlowServerLandsByByteRatioFromTheClusterBeforeTheEstimate) {
    constexpr int kLandsOrFails = 1;
    struct Case {
        const char* file;
        std::size_t bytes_per_second;
        int result;  // 0, OVRA_ERR_FAILED or kLandsOrFails
    };
    const Case cases[] = {
        {"no_cues.mkv", 400'000, 0},
        {"cues_damaged.mkv", 400'000, 0},
        {"no_cues_no_duration.mkv", 400'000, OVRA_ERR_FAILED},
        {"cues_end.mkv", 400'000, kLandsOrFails},
        {"cues_front.mkv", 400'000, kLandsOrFails},
        {"cues_past_end.mkv", 400'000, kLandsOrFails},
        {"no_cues_dvdsub.mkv", 400'000, kLandsOrFails},
        {"no_cues_srt33.mkv", 400'000, kLandsOrFails},
        {"cues_end.mkv", 2'000'000, 0},
        {"no_cues.mkv", 2'000'000, 0},
        {"cues_damaged.mkv", 2'000'000, 0},
        {"no_cues_no_duration.mkv", 2'000'000, OVRA_ERR_FAILED},
        {"cues_front.mkv", 2'000'000, kLandsOrFails},
        {"cues_past_end.mkv", 2'000'000, kLandsOrFails},
        {"no_cues_dvdsub.mkv", 2'000'000, kLandsOrFails},
        {"no_cues_srt33.mkv", 2'000'000, kLandsOrFails},
    };
    constexpr int64_t kOuterUs = 4'000'000;
    FakeServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.bytes_per_second));
        const std::string path = std::string("/") + c.file;
        server.serve_file(path, variant(c.file), "video/x-matroska");
        server.set_faults("GET", path, Faults{});
        RemoteSeek seek(server.url(path));
        ASSERT_EQ(seek.opened(), 0);
        server.set_faults("GET", path, throttled(c.bytes_per_second));
        const int64_t started = av_gettime_relative();
        const int result = seek.seek_under(kReadyPolicy, 50.0, 0.0, kOuterUs);
        EXPECT_LT(av_gettime_relative() - started, kOuterUs + 500'000) << "never past the outer deadline";
        if (c.result == kLandsOrFails) {
            EXPECT_TRUE(result == 0 || result == OVRA_ERR_FAILED) << result;
        } else {
            EXPECT_EQ(result, c.result);
        }
        const auto candidates = seek.events("ovra_remote_matroska_seek_validation_candidate");
        if (c.result == kLandsOrFails) {
            EXPECT_TRUE(result != 0 || seek.method() == OVRA_SEEK_METHOD_REMOTE_MATROSKA_VIDEO_BACKWARD ||
                        seek.method() == OVRA_SEEK_METHOD_REMOTE_MATROSKA_BYTE_RATIO)
                << seek.method();
        } else if (c.bytes_per_second < 1'000'000) {
            EXPECT_EQ(seek.method(),
                      c.result == 0 ? OVRA_SEEK_METHOD_REMOTE_MATROSKA_BYTE_RATIO : OVRA_SEEK_METHOD_FAILED);
            ASSERT_FALSE(candidates.empty());
            EXPECT_EQ(candidates[0]->text("candidate_type"), "av_seek_frame_video_backward");
            EXPECT_TRUE(candidates[0]->flag("candidate_deadline_expired"));
        } else {
            // Fast enough that FFmpeg may find the time itself within the candidate's budget.
            if (c.result == 0) {
                EXPECT_TRUE(seek.method() == OVRA_SEEK_METHOD_REMOTE_MATROSKA_VIDEO_BACKWARD ||
                            seek.method() == OVRA_SEEK_METHOD_REMOTE_MATROSKA_BYTE_RATIO)
                    << seek.method();
            } else {
                EXPECT_EQ(seek.method(), OVRA_SEEK_METHOD_FAILED);
            }
        }
        for (const Diagnostic* d : candidates) {
            if (c.result == kLandsOrFails) break;
            EXPECT_NE(d->text("candidate_type"), "avformat_seek_file_stream_window") << "straight to the byte ratio";
            EXPECT_NE(d->text("candidate_type"), "avformat_seek_file_global_time");
        }
        if (result != 0) continue;
        EXPECT_EQ(seek.get()->open.matroska_attempt.cluster_scan_timeout_count, 0u);
        const Packet first = next_packet(seek.get());
        EXPECT_EQ(first.stream, seek.get()->open.video_stream);
        EXPECT_TRUE(first.key);
        EXPECT_LE(first.time, 50.0 + 1.5) << "inside the committable window";
        EXPECT_GT(first.time, 50.0 - 24.0);
    }
}

// A still first half and a noisy second half: the byte estimate for 50 s lands seconds late, and
// each retry starts earlier by the overshoot (at least 2 s) until a landing passes.
TEST(RemoteMatroskaThrottled, AByteRatioLandingPastTheWindowRetriesEarlierByItsOvershoot) {
    const std::string path = "/variable.mkv";
    FakeServer server;
    server.serve_file(path, variant("no_cues_variable_rate.mkv"), "video/x-matroska");
    RemoteSeek seek(server.url(path));
    ASSERT_EQ(seek.opened(), 0);
    server.set_faults("GET", path, throttled(2'000'000));
    LogRecorder log;
    ASSERT_EQ(seek.seek_under(kReadyPolicy, 50.0, 0.0, 8'000'000), 0);
    EXPECT_EQ(seek.method(), OVRA_SEEK_METHOD_REMOTE_MATROSKA_BYTE_RATIO);
    const auto retries = seek.events("ovra_remote_matroska_byte_ratio_calibration_retry");
    ASSERT_GE(retries.size(), 1u);
    ASSERT_LE(retries.size(), 2u) << "at most 3 attempts";
    double candidate = 50.0;
    for (std::size_t i = 0; i < retries.size(); ++i) {
        SCOPED_TRACE(i);
        const Diagnostic& r = *retries[i];
        EXPECT_DOUBLE_EQ(r.real("candidate"), candidate);
        EXPECT_DOUBLE_EQ(r.real("overshoot"), r.real("observed_landing") - 50.0);
        EXPECT_GT(r.real("overshoot"), 1.5);
        EXPECT_DOUBLE_EQ(r.real("retry"), candidate - std::max(r.real("overshoot") + 0.25, 2.0));
        EXPECT_EQ(r.real("attempt"), static_cast<double>(i + 1));
        EXPECT_EQ(r.real("max_attempts"), 3.0);
        candidate = r.real("retry");
    }
    EXPECT_EQ(log.lines("ovra_remote_matroska_byte_ratio_calibration_retry").size(), retries.size());
    const auto accepted = log.lines("remote Matroska seek accepted via byte-ratio");
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(log_value(accepted[0], "attempts"), std::to_string(retries.size() + 1));
    const Packet first = next_packet(seek.get());
    EXPECT_TRUE(first.key);
    EXPECT_LE(first.time, 50.0 + 1.5);
}

// The first Cluster's byte position (the file's first Cluster ID).
uint64_t first_cluster(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const char id[] = {0x1F, 0x43, static_cast<char>(0xB6), 0x75};
    return static_cast<uint64_t>(std::search(bytes.begin(), bytes.end(), id, id + 4) - bytes.begin());
}

// With the Cues in front and every range into the Clusters refused, each timestamp candidate
// fails: the Cues-first offsets for 5 s give candidates 5, 3 and 0 (the fourth collapses onto 0)
// and each is tried once by each kind before the global time. (The open's own answers end early,
// so that no candidate reads on from a connection of the open.)
TEST(RemoteMatroskaFaults, CollapsingOffsetsTryEachDistinctCandidateOnce) {
    const std::string path = "/front.mkv";
    FakeServer server;
    server.serve_file(path, variant("cues_front.mkv"), "video/x-matroska");
    Faults short_answers;
    short_answers.truncate_after = 120 * 1024;
    server.set_faults("GET", path, short_answers);
    FfiCoreConfig config = default_config();
    config.reconnect_retries = 0;  // a refused range fails at once, inside every candidate's budget
    RemoteSeek seek(server.url(path), config);
    ASSERT_EQ(seek.opened(), 0);
    Faults refused;
    refused.status = 404;
    refused.from_byte = first_cluster(variant("cues_front.mkv"));
    server.set_faults("GET", path, refused);
    seek.seek(5.0, 6'000'000);
    std::vector<std::string> tried;
    for (const Diagnostic* d : seek.events("ovra_remote_matroska_seek_validation_candidate")) {
        char line[96];
        std::snprintf(line, sizeof line, "%s@%.1f", d->text("candidate_type").c_str(), d->real("candidate"));
        tried.emplace_back(line);
    }
    const std::vector<std::string> expected = {
        "av_seek_frame_video_backward@5.0",   "avformat_seek_file_stream_window@5.0",
        "av_seek_frame_video_backward@3.0",   "avformat_seek_file_stream_window@3.0",
        "av_seek_frame_video_backward@0.0",   "avformat_seek_file_stream_window@0.0",
        "avformat_seek_file_global_time@5.0",
    };
    tried.resize(std::min(tried.size(), expected.size()));  // the byte ratio may still land
    EXPECT_EQ(tried, expected);
}

}  // namespace
}  // namespace ovra::media::testing
