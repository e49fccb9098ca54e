// Seeks through the exported functions on generated media, local and over the loopback server:
// where a seek lands, what its receipts say, and the states it runs in.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/tests/playback/playback_media.h"
#include "testing/host/core_log_lines.h"
#include "testing/http/fake_server.h"

namespace ovidra::playback_tests {
namespace {

using ovidra::testing::CoreLogLines;
using ovidra::testing::FakeServer;

FfiSeekAdmissionRequestV1 request_for(int64_t target_us, int64_t tolerance_us = 0) {
    FfiSeekAdmissionRequestV1 rq{};
    rq.size = sizeof rq;
    rq.version = 1;
    rq.revision = 1;
    rq.target_us = target_us;
    rq.tolerance_us = tolerance_us;
    return rq;
}

bool same_operation(const FfiSeekLandingTerminalReceiptV1& t, const FfiSeekAdmissionReceiptV1& a) {
    return t.operation_id == a.operation_id && t.seek_generation == a.seek_generation;
}

std::optional<FfiSeekLandingTerminalReceiptV1> wait_terminal(RecordingHost& host, const FfiSeekAdmissionReceiptV1& a) {
    std::optional<FfiSeekLandingTerminalReceiptV1> found;
    host.wait_until(
        [&](const Recording& r) {
            for (const auto& t : r.seek_receipts)
                if (same_operation(t, a)) found = t;
            return found.has_value();
        },
        10s);
    return found;
}

template <typename Frame>
std::optional<Frame> first_of_generation(const std::vector<Frame>& frames, uint64_t generation) {
    for (const Frame& f : frames)
        if (static_cast<uint64_t>(f.seek_generation) == generation) return f;
    return std::nullopt;
}

bool has_video_of(const Recording& r, uint64_t generation) {
    return first_of_generation(r.video_frames, generation).has_value();
}

bool has_audio_of(const Recording& r, uint64_t generation) {
    return first_of_generation(r.audio_frames, generation).has_value();
}

void expect_echo(const FfiSeekAdmissionReceiptV1& a, int64_t target_us) {
    EXPECT_EQ(a.size, sizeof(FfiSeekAdmissionReceiptV1));
    EXPECT_EQ(a.version, 1);
    EXPECT_EQ(a.revision, 1);
    EXPECT_EQ(a.disposition, uint32_t{OVRA_SEEK_DISPOSITION_ACTIVE});
    EXPECT_NE(a.seek_transaction_id, 0u);
    EXPECT_NE(a.operation_id, 0u);
    EXPECT_NE(a.seek_generation, 0u);
    EXPECT_EQ(a.seek_epoch, static_cast<int64_t>(a.seek_generation) + 1);
    EXPECT_EQ(a.target_us, target_us);
    EXPECT_EQ(a.tolerance_us, 0);
}

// A keyframe every second at 25 fps: the first frame shown is the one at the target or the next.
constexpr double kFrame = 0.04;

struct Source {
    const char* name;
    bool remote;
};

class SeekTargets : public ::testing::TestWithParam<Source> {};

TEST_P(SeekTargets, LandAtOrAfterTheTargetWithVideoAndAudioOfTheNewGeneration) {
    const Source source = GetParam();
    FakeServer server;
    server.serve_file(std::string("/media/") + source.name, shared_media(source.name), "video/mp4");
    const std::string url =
        source.remote ? server.url(std::string("/media/") + source.name) : shared_media(source.name);
    struct Case {
        double target;
        double expected;  // where the first frame is at or after
    };
    // 9.2 s comes last: the host never holds the player back, so it completes soon after, and a
    // Completed player admits no seek.
    const Case cases[] = {{5.0, 5.0}, {0.0, 0.0}, {-0.0, 0.0}, {2.52, 2.52}, {9.2, 9.2}};
    HostedPlayer p(testing::test_config(), host_never_blocking());
    ASSERT_EQ(p.open(url), OVRA_OK);
    p.play();
    ASSERT_TRUE(p.host().wait_for_video_frames(5, 10s));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const FfiSeekAdmissionReceiptV1 a = admit(p.get(), c.target);
        p.host().reset_audio();
        expect_echo(a, std::llround(c.target * 1e6));
        const auto terminal = wait_terminal(p.host(), a);
        ASSERT_TRUE(terminal.has_value());
        EXPECT_EQ(terminal->terminal_kind, uint32_t{OVRA_SEEK_LANDED});
        EXPECT_EQ(terminal->error_code, 0);
        EXPECT_EQ(terminal->seek_transaction_id, a.seek_transaction_id);
        EXPECT_EQ(terminal->seek_epoch, a.seek_epoch);
        EXPECT_EQ(terminal->target_us, a.target_us);
        EXPECT_EQ(ovra_get_current_seek_generation(p.get()), a.seek_generation);

        ASSERT_TRUE(p.host().wait_until(
            [&](const Recording& r) {
                return has_video_of(r, a.seek_generation) && has_audio_of(r, a.seek_generation);
            },
            10s));
        const Recording r = p.host().snapshot();
        const auto video = first_of_generation(r.video_frames, a.seek_generation);
        EXPECT_GE(video->pts, c.expected - 0.001);
        EXPECT_LE(video->pts, c.expected + kFrame + 0.001);
        const auto audio = first_of_generation(r.audio_frames, a.seek_generation);
        EXPECT_GE(audio->pts, c.expected - 0.001);
        EXPECT_LE(audio->pts, c.expected + 0.1);

        double target = NAN, observed = NAN;
        uint64_t generation = 0;
        const uint32_t realign = ovra_get_audio_clock_realign_state(p.get(), &target, &observed, &generation);
        EXPECT_TRUE(realign == 1 || realign == 2) << realign;
        EXPECT_NEAR(target, c.expected, 1e-6);
        EXPECT_EQ(generation, a.seek_generation);
    }
    EXPECT_TRUE(p.host().snapshot().errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Sources, SeekTargets,
                         ::testing::Values(Source{"h264_aac.mp4", false}, Source{"h264_aac_subs.mkv", false},
                                           Source{"h264_aac.mp4", true}, Source{"h264_aac_subs.mkv", true},
                                           Source{"h264_bframes_aac.mp4", false}, Source{"h264_bframes_aac.mp4", true}),
                         [](const ::testing::TestParamInfo<Source>& param_info) {
                             std::string name = param_info.param.name;
                             for (char& ch : name)
                                 if (ch == '.') ch = '_';
                             return name + (param_info.param.remote ? "_remote" : "_local");
                         });

TEST(SeekTargets, PastTheEndLandsAtTheEndAndCompletes) {
    HostedPlayer p(testing::test_config(), host_never_blocking());
    ASSERT_EQ(p.open(shared_media("h264_aac.mp4")), OVRA_OK);
    p.play();
    ASSERT_TRUE(p.host().wait_for_video_frames(5, 10s));
    const FfiSeekAdmissionReceiptV1 a = admit(p.get(), 25.0);
    p.host().reset_audio();
    const auto terminal = wait_terminal(p.host(), a);
    ASSERT_TRUE(terminal.has_value());
    EXPECT_EQ(terminal->terminal_kind, uint32_t{OVRA_SEEK_LANDED});
    EXPECT_EQ(terminal->target_us, 25'000'000);
    const bool completed = p.host().wait_for_completion(20s);
    const Recording r = p.host().snapshot();
    ASSERT_TRUE(completed) << (r.errors.empty() ? "" : r.errors.front().message);
    for (const auto& f : r.video_frames) {
        if (static_cast<uint64_t>(f.seek_generation) != a.seek_generation) continue;
        EXPECT_GE(f.pts, 9.9);
    }
}

// A seek to the end presents no frame: the held-back frames must still let the medium complete;
// so must a seek inside the last frame's span (20 ms before the end at 25 fps). The last second
// presents its frames and completes on their delivered tail. Matroska gives its streams no
// duration, so there the end of the video is known only from the container. With B pictures no
// other picture refers to, a seek further from the end leaves those before its target undecoded.
TEST(SeekTargets, TheEndAndTheLastSecondLandAndComplete) {
    for (const char* media : {"h264_aac.mp4", "h264_aac_subs.mkv", "h264_bframes_aac.mp4"})
        for (const double back : {0.0, 0.02, 1.0, 1.5}) {
            SCOPED_TRACE(media);
            HostedPlayer p(testing::test_config(), host_never_blocking());
            ASSERT_EQ(p.open(shared_media(media)), OVRA_OK);
            p.play();
            ASSERT_TRUE(p.host().wait_for_video_frames(5, 10s));
            const double target = ovra_get_duration(p.get()) - back;
            const FfiSeekAdmissionReceiptV1 a = admit(p.get(), target);
            const auto terminal = wait_terminal(p.host(), a);
            ASSERT_TRUE(terminal.has_value()) << back;
            EXPECT_EQ(terminal->terminal_kind, uint32_t{OVRA_SEEK_LANDED}) << back;
            const bool completed = p.host().wait_for_completion(20s);
            const Recording r = p.host().snapshot();
            ASSERT_TRUE(completed) << back << (r.errors.empty() ? "" : r.errors.front().message);
            EXPECT_GE(ovra_get_current_time(p.get()), target - 1.0) << back << " the clock at completion";
            int landed_frames = 0;
            for (const auto& f : r.video_frames) {
                if (static_cast<uint64_t>(f.seek_generation) != a.seek_generation) continue;
                ++landed_frames;
                EXPECT_GE(f.pts, target - 0.001) << back;
            }
            if (back >= 1.0) {
                EXPECT_GT(landed_frames, 0) << "the last second has frames to show";
            }
        }
}

bool reported_position(const Recording& r, std::size_t from, double target) {
    for (std::size_t i = from; i < r.positions.size(); ++i)
        if (r.positions[i].first == target) return true;
    return false;
}

// A read-thread seek reports its target through the position callback as it lands (while
// playing, the 500 ms tick reports a running clock, never exactly the target). A forward target
// inside the packets already queued from a remote file lands on them: paused, the queues are
// full and the read thread waits.
TEST(SeekPosition, ALandedSeekReportsItsTargetAndAForwardOneInsideTheQueueLandsOnIt) {
    const struct {
        const char* what;
        bool remote;
        bool paused;
        double ahead;  // the target, seconds after the position at the seek
    } cases[] = {
        {"local forward", false, false, 5.0},
        {"remote forward inside the queue", true, true, 1.0},
        {"remote backward", true, false, -0.2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeServer server;
        server.serve_file("/media/h264_aac.mp4", shared_media("h264_aac.mp4"), "video/mp4");
        HostedPlayer p(testing::test_config(), host_at_speed(1.0));
        ASSERT_EQ(p.open(c.remote ? server.url("/media/h264_aac.mp4") : shared_media("h264_aac.mp4")), OVRA_OK);
        p.play();
        ASSERT_TRUE(p.host().wait_for_video_frames(10, 10s));
        if (c.paused) {
            ovra_pause(p.get());
            ASSERT_TRUE(p.host().wait_for_state(OVRA_STATE_PAUSED, 10s));
            // The read thread fills the queues: at 25 fps, 2 s of video past the decoder.
            const auto started = std::chrono::steady_clock::now();
            while (ovra_get_core_diagnostics_snapshot(p.get()).video_queue_packets < 50) {
                ASSERT_LT(std::chrono::steady_clock::now() - started, 10s);
                std::this_thread::sleep_for(10ms);
            }
        }
        const double target = std::max(0.0, ovra_get_current_time(p.get()) + c.ahead);
        const std::size_t positions = p.host().snapshot().positions.size();
        CoreLogLines in_buffer("in-buffer seek to ");
        const FfiSeekAdmissionReceiptV1 a = admit(p.get(), target);
        const auto terminal = wait_terminal(p.host(), a);
        ASSERT_TRUE(terminal.has_value());
        EXPECT_EQ(terminal->terminal_kind, uint32_t{OVRA_SEEK_LANDED});
        EXPECT_EQ(in_buffer.count(), c.paused ? 1 : 0) << "landed on the queued packets, not the demuxer";
        const double reported = static_cast<double>(a.target_us) / 1e6;
        EXPECT_TRUE(
            p.host().wait_until([&](const Recording& r) { return reported_position(r, positions, reported); }, 5s));
        if (c.paused) p.play();
        ASSERT_TRUE(p.host().wait_until([&](const Recording& r) { return has_video_of(r, a.seek_generation); }, 10s));
        const auto video = first_of_generation(p.host().snapshot().video_frames, a.seek_generation);
        EXPECT_GE(video->pts, reported - 0.001);
        EXPECT_LE(video->pts, reported + kFrame + 0.001);
        EXPECT_TRUE(p.host().snapshot().errors.empty());
    }
}

// The text cue that covers a seek target shows at once, though its packet lies before the
// keyframe the reading resumes at; a cue the resumed reading meets again shows once.
// h264_aac_subs.mkv: a keyframe every second, the SRT cue "第二句字幕" from 5 s to 7 s.
TEST(SeekSubtitles, TheCueCoveringTheTargetIsDeliveredOnceInTheSeeksGeneration) {
    const struct {
        const char* what;
        double target;
        bool playing;
        int seeks;  // to the same target, each after the previous one's cue showed
    } cases[] = {
        {"inside the cue, after the keyframe past its start", 6.2, true, 1},
        {"inside the cue, before the first keyframe after its start", 5.5, true, 1},
        {"ready, inside the cue", 6.2, false, 1},
        {"the same target again: a new generation shows the cue again", 6.2, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HostedPlayer p(testing::test_config(), host_at_speed(4.0));
        ASSERT_EQ(p.open(shared_media("h264_aac_subs.mkv")), OVRA_OK);
        if (c.playing) {
            p.play();
            ASSERT_TRUE(p.host().wait_for_video_frames(5, 10s));
        }
        uint64_t generation = 0;
        const auto cues_of_seek = [&](const Recording& r) {
            std::vector<testing::SubtitleRecord> cues;
            for (const auto& s : r.subtitles)
                if (s.seek_generation == generation && s.text) cues.push_back(s);
            return cues;
        };
        for (int i = 0; i < c.seeks; ++i) {
            generation = admit(p.get(), c.target).seek_generation;
            // At once: with the picture and sound held from here on, the cue still comes. (The
            // gate closes after the admission, which waits for the frame callbacks to end.)
            p.host().close_output_gate();
            if (!c.playing && i == 0) p.play();
            const bool shown = p.host().wait_until([&](const Recording& r) { return !cues_of_seek(r).empty(); }, 10s);
            p.host().open_output_gate();
            ASSERT_TRUE(shown);
        }
        // Played to the end: every packet the resumed reading met is through the subtitle lane.
        ASSERT_TRUE(p.host().wait_for_completion(10s));
        const auto cues = cues_of_seek(p.host().snapshot());
        ASSERT_EQ(cues.size(), 1u);
        EXPECT_EQ(cues[0].text, "第二句字幕");
        EXPECT_NEAR(cues[0].start, 5.0, 0.05);
        EXPECT_NEAR(cues[0].end, 7.0, 0.05);
        EXPECT_EQ(cues[0].track_index, 0);
    }
}

TEST(SeekRefusals, BadRequestsAreRefusedWithAZeroedReceipt) {
    HostedPlayer p(testing::test_config(), host_never_blocking());
    ASSERT_EQ(p.open(shared_media("h264_aac.mp4")), OVRA_OK);
    struct Case {
        const char* what;
        FfiSeekAdmissionRequestV1 request;
    };
    auto with = [](auto change) {
        FfiSeekAdmissionRequestV1 rq = request_for(1'000'000);
        change(rq);
        return rq;
    };
    const Case cases[] = {
        {"size 23", with([](auto& r) { r.size = 23; })},
        {"size 25", with([](auto& r) { r.size = 25; })},
        {"size 0", with([](auto& r) { r.size = 0; })},
        {"version 2", with([](auto& r) { r.version = 2; })},
        {"revision 2", with([](auto& r) { r.revision = 2; })},
        {"negative target", with([](auto& r) { r.target_us = -1; })},
        {"negative tolerance", with([](auto& r) { r.tolerance_us = -1; })},
    };
    for (const Case& c : cases) {
        FfiSeekAdmissionReceiptV1 receipt;
        std::memset(&receipt, 0xAB, sizeof receipt);
        EXPECT_EQ(ovra_admit_seek_v1(p.get(), &c.request, &receipt), OVRA_ERR_INVALID) << c.what;
        const FfiSeekAdmissionReceiptV1 zero{};
        EXPECT_EQ(std::memcmp(&receipt, &zero, sizeof receipt), 0) << c.what;
    }
    for (double bad : {double(NAN), double(INFINITY), -double(INFINITY), -1.0, 1e13}) {
        EXPECT_EQ(ovra_seek(p.get(), bad), OVRA_ERR_INVALID) << bad;
        EXPECT_EQ(ovra_seek_with_tolerance(p.get(), 1.0, bad), OVRA_ERR_INVALID) << bad;
    }
    EXPECT_TRUE(p.host().snapshot().seek_receipts.empty()) << "a refused request gets no terminal";
}

TEST(SeekRefusals, NullPlayerAndNothingOpenGiveTheNeutralAnswers) {
    const FfiSeekAdmissionRequestV1 rq = request_for(1'000'000);
    FfiSeekAdmissionReceiptV1 receipt;
    const FfiSeekAdmissionReceiptV1 zero{};
    std::memset(&receipt, 0xAB, sizeof receipt);
    EXPECT_EQ(ovra_admit_seek_v1(nullptr, &rq, &receipt), OVRA_ERR_INVALID);
    EXPECT_EQ(std::memcmp(&receipt, &zero, sizeof receipt), 0);
    EXPECT_EQ(ovra_admit_seek_v1(nullptr, &rq, nullptr), OVRA_ERR_INVALID);
    EXPECT_EQ(ovra_seek(nullptr, 1.0), OVRA_ERR_INVALID);
    EXPECT_EQ(ovra_seek_with_tolerance(nullptr, 1.0, 0.5), OVRA_ERR_INVALID);
    EXPECT_EQ(ovra_seek_to_chapter(nullptr, 0), OVRA_ERR_INVALID);
    EXPECT_EQ(ovra_apply_seek_operation(nullptr, nullptr, 0, 1.0), 0);
    EXPECT_EQ(ovra_note_audio_clock_realign_observed(nullptr, 1.0), 0);
    EXPECT_EQ(ovra_get_current_seek_generation(nullptr), 0u);
    double target = 0.0, observed = 0.0;
    uint64_t generation = 7;
    EXPECT_EQ(ovra_get_audio_clock_realign_state(nullptr, &target, &observed, &generation), 0u);
    EXPECT_TRUE(std::isnan(target) && std::isnan(observed));
    EXPECT_EQ(generation, 0u);
    ovra_note_audio_clock_realign_pending(nullptr, 1, 1.0);

    // A player with nothing open refuses every seek; a NULL request or receipt too.
    HostedPlayer p(testing::test_config(), host_never_blocking());
    std::memset(&receipt, 0xAB, sizeof receipt);
    EXPECT_EQ(ovra_admit_seek_v1(p.get(), &rq, &receipt), OVRA_ERR_INVALID);
    EXPECT_EQ(std::memcmp(&receipt, &zero, sizeof receipt), 0);
    std::memset(&receipt, 0xAB, sizeof receipt);
    EXPECT_EQ(ovra_admit_seek_v1(p.get(), nullptr, &receipt), OVRA_ERR_INVALID);
    EXPECT_EQ(std::memcmp(&receipt, &zero, sizeof receipt), 0);
    EXPECT_EQ(ovra_admit_seek_v1(p.get(), &rq, nullptr), OVRA_ERR_INVALID);
    EXPECT_EQ(ovra_seek(p.get(), 1.0), OVRA_ERR_INVALID);
    EXPECT_EQ(ovra_note_audio_clock_realign_observed(p.get(), NAN), 0);
    EXPECT_EQ(ovra_note_audio_clock_realign_observed(p.get(), 1.0), 0) << "nothing pending";
}

// The preroll a Blu-ray transport policy gives a seek: its seek preroll, else its default; a
// tolerant seek over HTTP is capped at 3 s, or 6 s on a clip fallback timeline or HEVC video.
TEST(SeekPreroll, ATolerantRemoteBlurayTransportSeekTakesACappedPreroll) {
    FakeServer server;
    server.serve_file("/h264.ts", shared_media("h264_aac.ts"), "video/mp2t");
    server.serve_file("/hevc.mkv", shared_media("hevc10_hdr10.mkv"), "video/x-matroska");
    HostedPlayer local(testing::test_config(), host_never_blocking());
    HostedPlayer remote(testing::test_config(), host_never_blocking());
    HostedPlayer remote_hevc(testing::test_config(), host_never_blocking());
    ASSERT_EQ(local.open(shared_media("h264_aac.mp4")), OVRA_OK);
    ASSERT_EQ(remote.open(server.url("/h264.ts")), OVRA_OK);
    ASSERT_EQ(remote_hevc.open(server.url("/hevc.mkv")), OVRA_OK);

    auto policy = [](int32_t profile, bool bluray, double seek_preroll, double default_preroll) {
        SyncPolicy sp{};
        sp.profile = profile;
        sp.transport = 1;
        sp.bluray = bluray ? 1 : 0;
        sp.d40 = seek_preroll;
        sp.d32 = default_preroll;
        return sp;
    };
    constexpr int32_t kPlaylist = OVRA_PROFILE_BLURAY_PLAYLIST_TS;
    constexpr int32_t kClip = OVRA_PROFILE_BLURAY_CLIP_FALLBACK_TS;
    struct Case {
        const char* what;
        OvraPlayer* player;
        SyncPolicy policy;
        double tolerance;
        double preroll;
    };
    const Case cases[] = {
        {"remote, tolerance 0.35", remote.get(), policy(kPlaylist, true, 6.0, 3.0), 0.35, 3.0},
        {"remote clip fallback", remote.get(), policy(kClip, true, 12.0, 3.0), 0.35, 6.0},
        {"remote HEVC", remote_hevc.get(), policy(kPlaylist, true, 12.0, 3.0), 0.35, 6.0},
        {"remote, below the cap", remote.get(), policy(kPlaylist, true, 0.5, 3.0), 0.35, 0.5},
        {"remote, default preroll", remote.get(), policy(kPlaylist, true, 0.0, 2.0), 0.35, 2.0},
        {"remote, tolerance 0", remote.get(), policy(kPlaylist, true, 6.0, 3.0), 0.0, 6.0},
        {"remote, tolerance NaN", remote.get(), policy(kPlaylist, true, 6.0, 3.0), NAN, 6.0},
        {"remote, not Blu-ray", remote.get(), policy(OVRA_PROFILE_GENERIC_MPEGTS, false, 6.0, 3.0), 0.35, 6.0},
        {"local", local.get(), policy(kPlaylist, true, 12.0, 3.0), 0.35, 12.0},
        {"NULL player", nullptr, policy(kPlaylist, true, 6.0, 3.0), 0.35, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(
            ovra_compute_remote_bluray_seek_preroll_seconds_for_tolerance(c.player, &c.policy, c.tolerance), c.preroll)
            << c.what;
    EXPECT_DOUBLE_EQ(ovra_compute_remote_bluray_seek_preroll_seconds_for_tolerance(remote.get(), nullptr, 0.35), 0.0);
}

std::size_t audio_frames_of(const Recording& r, uint64_t generation) {
    return static_cast<std::size_t>(std::count_if(r.audio_frames.begin(), r.audio_frames.end(), [&](const auto& f) {
        return static_cast<uint64_t>(f.seek_generation) == generation;
    }));
}

// A host that never shows a picture and plays no sound: nothing it does releases held audio.
RecordingHost::Options host_without_feedback() {
    RecordingHost::Options options;
    options.audio.mode = AudioClockMode::kNone;
    options.present_video = false;
    return options;
}

// A transport stream's policy skips the audio preroll: audio packets ending more than its 2.5 s
// before the target are not decoded. The seek to 6.9 s reads from the keyframe at 4 s; audio
// from 4.4 s on is decoded and trimmed to the target.
TEST(SeekPreroll, OnATransportStreamAudioEndingBeforeTheEmitTargetIsNotDecoded) {
    HostedPlayer p(testing::test_config(), host_never_blocking());
    ASSERT_EQ(p.open(shared_media("h264_aac.ts")), OVRA_OK);
    CoreLogLines lines("seek preroll");
    const FfiSeekAdmissionReceiptV1 a = admit(p.get(), 6.9);
    p.play();
    ASSERT_TRUE(p.host().wait_until([&](const Recording& r) { return has_audio_of(r, a.seek_generation); }, 10s));
    const auto skipped = lines.starting("seek preroll: skip startup audio packet ");
    EXPECT_FALSE(skipped.empty());
    for (const std::string& line : skipped) {
        double pts = 0.0, emit_target = 0.0;
        ASSERT_EQ(std::sscanf(line.c_str(), "seek preroll: skip startup audio packet pts=%lfs emit_target=%lfs", &pts,
                              &emit_target),
                  2)
            << line;
        EXPECT_NEAR(emit_target, 4.4, 1e-9);
        EXPECT_LT(pts, 4.4) << line;
    }
    const auto audio = first_of_generation(p.host().snapshot().audio_frames, a.seek_generation);
    EXPECT_NEAR(audio->pts, 6.9, 0.001) << "the decoded audio is trimmed to the target";
}

// On a transport stream, once audio went out after a seek, the next waits until the host shows a
// picture or hears the sound; a medium without that policy (a local MP4) never waits.
TEST(SeekPreroll, AfterASeekOnATransportStreamAudioWaitsForAPictureOrAudibleSound) {
    struct Case {
        const char* what;
        const char* media;
        void (*release)(OvraPlayer*);
        const char* line;
    };
    const Case cases[] = {
        {"a shown picture", "h264_aac.ts", ovra_note_video_output_presented,
         "seek preroll audio released with platform video output: "},
        {"audible sound", "h264_aac.ts", ovra_note_first_audible_audio_output,
         "seek preroll audio released with audible Apple bridge handoff: "},
        {"not that policy", "h264_aac.mp4", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostedPlayer p(testing::test_config(), host_without_feedback());
        ASSERT_EQ(p.open(shared_media(c.media)), OVRA_OK);
        CoreLogLines lines("seek preroll audio ");
        const FfiSeekAdmissionReceiptV1 a = admit(p.get(), 2.9);
        p.play();
        const uint64_t g = a.seek_generation;
        if (c.release) {
            const auto started = std::chrono::steady_clock::now();
            while (lines.starting("seek preroll audio waiting for video: ").empty()) {
                ASSERT_LT(std::chrono::steady_clock::now() - started, 10s);
                std::this_thread::sleep_for(5ms);
            }
            EXPECT_EQ(audio_frames_of(p.host().snapshot(), g), 1u) << "one frame out, the next held";
            c.release(p.get());
        }
        EXPECT_TRUE(p.host().wait_until([&](const Recording& r) { return audio_frames_of(r, g) >= 10; }, 10s));
        if (c.line) {
            EXPECT_EQ(lines.starting(c.line).size(), 1u);
        } else {
            EXPECT_TRUE(lines.starting("seek preroll audio waiting for video: ").empty());
        }
    }
}

// A seek onto the end of a transport stream shows no picture: the audio it holds goes once the
// video reached the end, and the medium completes though the host gives no sign.
TEST(SeekPreroll, ASeekOntoTheEndOfATransportStreamCompletesWithoutAnyHostFeedback) {
    HostedPlayer p(testing::test_config(), host_without_feedback());
    ASSERT_EQ(p.open(shared_media("h264_aac.ts")), OVRA_OK);
    const FfiSeekAdmissionReceiptV1 a = admit(p.get(), ovra_get_duration(p.get()) - 0.3);
    p.play();
    const bool completed = p.host().wait_for_completion(20s);
    const Recording r = p.host().snapshot();
    ASSERT_TRUE(completed) << (r.errors.empty() ? "" : r.errors.front().message);
    EXPECT_GE(audio_frames_of(r, a.seek_generation), 1u);
}

TEST(SeekStates, ReadySeekLandsBeforeTheAdmissionReturnsAndPlayStartsThere) {
    HostedPlayer p(testing::test_config(), host_never_blocking());
    ASSERT_EQ(p.open(shared_media("h264_aac_subs.mkv")), OVRA_OK);
    const FfiSeekAdmissionReceiptV1 a = admit(p.get(), 6.0);
    const Recording before = p.host().snapshot();
    ASSERT_EQ(before.seek_receipts.size(), 1u);
    EXPECT_TRUE(same_operation(before.seek_receipts[0], a));
    EXPECT_EQ(before.seek_receipts[0].terminal_kind, uint32_t{OVRA_SEEK_LANDED});
    ASSERT_FALSE(before.positions.empty());
    EXPECT_DOUBLE_EQ(before.positions.back().first, 6.0);
    EXPECT_EQ(ovra_get_state(p.get()), uint32_t{OVRA_STATE_READY});

    p.play();
    ASSERT_TRUE(p.host().wait_for_video_frames(1, 10s));
    const Recording r = p.host().snapshot();
    EXPECT_GE(r.video_frames.front().pts, 6.0 - 0.001);
    EXPECT_LE(r.video_frames.front().pts, 6.0 + kFrame + 0.001);
    EXPECT_EQ(static_cast<uint64_t>(r.video_frames.front().seek_generation), a.seek_generation);
}

TEST(SeekStates, PausedSeekLandsAndStaysPausedUntilPlay) {
    HostedPlayer p(testing::test_config(), host_never_blocking());
    ASSERT_EQ(p.open(shared_media("h264_aac.mp4")), OVRA_OK);
    p.play();
    ASSERT_TRUE(p.host().wait_for_video_frames(5, 10s));
    ovra_pause(p.get());
    ASSERT_TRUE(p.host().wait_for_state(OVRA_STATE_PAUSED, 10s));
    const FfiSeekAdmissionReceiptV1 a = admit(p.get(), 3.0);
    p.host().reset_audio();
    const auto terminal = wait_terminal(p.host(), a);
    ASSERT_TRUE(terminal.has_value());
    EXPECT_EQ(terminal->terminal_kind, uint32_t{OVRA_SEEK_LANDED});
    EXPECT_EQ(ovra_get_state(p.get()), uint32_t{OVRA_STATE_PAUSED});
    EXPECT_NEAR(ovra_get_current_time(p.get()), 3.0, 1e-6);

    p.play();
    ASSERT_TRUE(p.host().wait_until([&](const Recording& r) { return has_video_of(r, a.seek_generation); }, 10s));
    const auto video = first_of_generation(p.host().snapshot().video_frames, a.seek_generation);
    EXPECT_GE(video->pts, 3.0 - 0.001);
    EXPECT_LE(video->pts, 3.0 + kFrame + 0.001);
}

// A seek landed while paused leaves the video's recovery outstanding until the pictures run
// again: on a transport stream the host is told so (the Blu-ray range cache sizes its fetches by
// it); a file timeline tracks no recovery.
TEST(SeekStates, VideoRecoveryIsPendingFromAPausedSeekOnATransportStreamUntilItsPictureComes) {
    struct Case {
        std::string media;
        bool transport;
    };
    for (const Case& c :
         {Case{playback_media("bframes_start_0.8s.ts"), true}, Case{shared_media("h264_aac.mp4"), false}}) {
        SCOPED_TRACE(c.media);
        HostedPlayer p(testing::test_config(), host_never_blocking());
        ASSERT_EQ(p.open(c.media), OVRA_OK);
        p.play();
        ASSERT_TRUE(p.host().wait_for_video_frames(5, 10s));
        ovra_pause(p.get());
        ASSERT_TRUE(p.host().wait_for_state(OVRA_STATE_PAUSED, 10s));
        EXPECT_EQ(ovra_is_video_seek_recovery_pending(p.get()), 0) << "no seek yet";
        const FfiSeekAdmissionReceiptV1 a = admit(p.get(), 3.0);
        ASSERT_TRUE(wait_terminal(p.host(), a).has_value());
        EXPECT_EQ(ovra_is_video_seek_recovery_pending(p.get()), c.transport ? 1 : 0);

        p.play();
        ASSERT_TRUE(p.host().wait_until([&](const Recording& r) { return has_video_of(r, a.seek_generation); }, 10s));
        EXPECT_EQ(ovra_is_video_seek_recovery_pending(p.get()), 0) << "the seek's picture came";
    }
    EXPECT_EQ(ovra_is_video_seek_recovery_pending(nullptr), 0);
}

TEST(SeekStates, PlayAfterCompletionReplaysFromTheStart) {
    HostedPlayer p(testing::test_config(), host_never_blocking());
    ASSERT_EQ(p.open(shared_media("h264_aac.mp4")), OVRA_OK);
    p.play();
    ASSERT_TRUE(p.host().wait_for_completion(play_timeout(10.0, 4.0)));
    EXPECT_EQ(ovra_seek(p.get(), 1.0), OVRA_ERR_INVALID) << "a host seek in Completed is refused";
    p.host().reset_audio();
    p.play();
    ASSERT_TRUE(p.host().wait_until([](const Recording& r) { return r.count_state(OVRA_STATE_COMPLETED) == 2; },
                                    play_timeout(10.0, 4.0)));
    const Recording r = p.host().snapshot();
    ASSERT_EQ(r.seek_receipts.size(), 1u);
    EXPECT_EQ(r.seek_receipts[0].terminal_kind, uint32_t{OVRA_SEEK_LANDED});
    EXPECT_EQ(r.seek_receipts[0].target_us, 0);
    const auto replayed = first_of_generation(r.video_frames, r.seek_receipts[0].seek_generation);
    ASSERT_TRUE(replayed.has_value());
    EXPECT_LT(replayed->pts, kFrame);
    const std::vector<int32_t> tail(r.states.end() - 3, r.states.end());
    EXPECT_EQ(tail, (std::vector<int32_t>{OVRA_STATE_COMPLETED, OVRA_STATE_PLAYING, OVRA_STATE_COMPLETED}));
}

TEST(SeekStates, ConfiguredStartPositionIsWherePlaybackBegins) {
    FfiCoreConfig config = testing::test_config();
    config.start_position = 4.0;
    HostedPlayer p(config, host_never_blocking());
    ASSERT_EQ(p.open(shared_media("h264_aac.mp4")), OVRA_OK);
    p.play();
    ASSERT_TRUE(p.host().wait_for_video_frames(1, 10s));
    const Recording r = p.host().snapshot();
    EXPECT_GE(r.video_frames.front().pts, 4.0 - 0.001);
    EXPECT_LE(r.video_frames.front().pts, 4.0 + kFrame + 0.001);
    ASSERT_EQ(r.seek_receipts.size(), 1u);
    EXPECT_EQ(r.seek_receipts[0].terminal_kind, uint32_t{OVRA_SEEK_LANDED});
}

// Played in real time: a host that never blocks lets the 10 s medium finish before the burst on
// a loaded machine, and a Completed player refuses seeks.
TEST(SeekBurst, TwentySeeksWhilePlayingEndInOneTerminalEachAndTheLastLands) {
    HostedPlayer p(testing::test_config(), host_at_speed(1.0));
    ASSERT_EQ(p.open(shared_media("h264_aac.mp4")), OVRA_OK);
    p.play();
    ASSERT_TRUE(p.host().wait_for_video_frames(5, 10s));
    std::vector<FfiSeekAdmissionReceiptV1> admitted;
    for (int i = 0; i < 20; ++i) admitted.push_back(admit(p.get(), 0.4 * i));
    p.host().reset_audio();
    const FfiSeekAdmissionReceiptV1& last = admitted.back();
    const auto terminal = wait_terminal(p.host(), last);
    ASSERT_TRUE(terminal.has_value());
    EXPECT_EQ(terminal->terminal_kind, uint32_t{OVRA_SEEK_LANDED});
    ASSERT_TRUE(p.host().wait_until([&](const Recording& r) { return r.seek_receipts.size() >= 20; }, 10s));

    const Recording r = p.host().snapshot();
    EXPECT_EQ(r.seek_receipts.size(), 20u) << "exactly one terminal per admitted seek";
    int landed = 0;
    for (const auto& a : admitted) {
        int found = 0;
        for (const auto& t : r.seek_receipts) {
            if (!same_operation(t, a)) continue;
            ++found;
            if (t.terminal_kind == OVRA_SEEK_LANDED) {
                ++landed;
            } else {
                EXPECT_EQ(t.terminal_kind, uint32_t{OVRA_SEEK_SUPERSEDED});
                EXPECT_EQ(t.error_code, OVRA_ERR_STALE);
            }
        }
        EXPECT_EQ(found, 1) << a.operation_id;
        EXPECT_TRUE(a.disposition == OVRA_SEEK_DISPOSITION_ACTIVE || a.disposition == OVRA_SEEK_DISPOSITION_QUEUED);
    }
    EXPECT_LT(landed, 20) << "a burst coalesces";
    ASSERT_TRUE(
        p.host().wait_until([&](const Recording& rec) { return has_video_of(rec, last.seek_generation); }, 10s));
    const auto video = first_of_generation(p.host().snapshot().video_frames, last.seek_generation);
    EXPECT_GE(video->pts, 7.6 - 0.001);
    EXPECT_LE(video->pts, 7.6 + kFrame + 0.001);
}

// Paused on a transport stream, a seek every 20 ms back and forth: each newer seek interrupts
// the executing one's IO. The interrupted one fails or is superseded, never the player: no
// error, still Paused, and the last one lands.
TEST(SeekBurst, SeeksTwentyMillisecondsApartWhilePausedOnATransportStreamLeaveThePlayerPaused) {
    HostedPlayer p(testing::test_config(), host_never_blocking());
    ASSERT_EQ(p.open(shared_media("h264_aac.ts")), OVRA_OK);
    p.play();
    ASSERT_TRUE(p.host().wait_for_video_frames(3, 10s));
    ovra_pause(p.get());
    ASSERT_TRUE(p.host().wait_for_state(OVRA_STATE_PAUSED, 10s));
    std::vector<FfiSeekAdmissionReceiptV1> admitted;
    for (int i = 0; i < 24; ++i) {
        admitted.push_back(admit(p.get(), (i % 2 ? 6.0 : 1.0) + 0.1 * i));
        std::this_thread::sleep_for(20ms);
    }
    const FfiSeekAdmissionReceiptV1& last = admitted.back();
    const auto terminal = wait_terminal(p.host(), last);
    ASSERT_TRUE(terminal.has_value());
    EXPECT_EQ(terminal->terminal_kind, uint32_t{OVRA_SEEK_LANDED}) << terminal->error_code;
    ASSERT_TRUE(p.host().wait_until(
        [&](const Recording& r) { return r.seek_receipts.size() >= admitted.size() || !r.errors.empty(); }, 10s));
    const Recording r = p.host().snapshot();
    EXPECT_TRUE(r.errors.empty()) << r.errors.front().message;
    EXPECT_EQ(ovra_get_state(p.get()), uint32_t{OVRA_STATE_PAUSED});
    for (const auto& a : admitted) {
        int found = 0;
        for (const auto& t : r.seek_receipts)
            if (same_operation(t, a)) ++found;
        EXPECT_EQ(found, 1) << a.operation_id;
    }
    EXPECT_NEAR(ovra_get_current_time(p.get()), 6.0 + 0.1 * 23, 1e-6);

    p.play();
    ASSERT_TRUE(
        p.host().wait_until([&](const Recording& rec) { return has_video_of(rec, last.seek_generation); }, 10s));
    EXPECT_TRUE(p.host().snapshot().errors.empty());
}

TEST(SeekFailure, APhysicalSeekThatFailsBeforeAnyIoKeepsPlayingFromWhereItWas) {
    // Real-time output, so that most of the medium is still to play when the seek fails.
    HostedPlayer p(testing::test_config(), host_at_speed(1.0));
    ASSERT_EQ(p.open(shared_media("h264_aac.mp4")), OVRA_OK);
    p.play();
    ASSERT_TRUE(p.host().wait_for_video_frames(5, 10s));
    const uint64_t before = ovra_get_current_seek_generation(p.get());
    ASSERT_EQ(ovra_test_arm_physical_seek_failure(p.get(), before + 1), 1);
    EXPECT_EQ(ovra_test_arm_physical_seek_failure(p.get(), before + 1), 0) << "one fault at a time";
    const FfiSeekAdmissionReceiptV1 a = admit(p.get(), 7.0);
    const auto terminal = wait_terminal(p.host(), a);
    ASSERT_TRUE(terminal.has_value());
    EXPECT_EQ(terminal->terminal_kind, uint32_t{OVRA_SEEK_FAILED});
    EXPECT_EQ(terminal->error_code, OVRA_ERR_FAILED);
    const FfiPhysicalSeekFaultSnapshot faults = ovra_test_get_physical_seek_fault_snapshot(p.get());
    EXPECT_EQ(faults.fired_count, 1u);
    EXPECT_EQ(faults.armed_generation, 0u);
    EXPECT_EQ(faults.last_seek_generation, a.seek_generation);
    EXPECT_EQ(ovra_get_current_seek_generation(p.get()), before) << "the failed seek never became current";

    // The medium plays on in its old generation from where it was, without an error.
    const Recording at_failure = p.host().snapshot();
    ASSERT_TRUE(p.host().wait_for_video_frames(at_failure.video_frames.size() + 10, 10s));
    const Recording r = p.host().snapshot();
    EXPECT_TRUE(r.errors.empty());
    EXPECT_EQ(ovra_get_state(p.get()), uint32_t{OVRA_STATE_PLAYING});
    EXPECT_FALSE(has_video_of(r, a.seek_generation));
    EXPECT_LT(r.video_frames.back().pts, 7.0) << "no jump towards the failed target";
    EXPECT_GE(r.video_frames.back().pts, at_failure.video_frames.back().pts);
}

// Every range starting past the first megabyte of the file gets its headers and then no body:
// each candidate of a Ready-state seek to 8.5 s runs into its deadline, the seek fails within
// the blocking-IO deadline, and the restore (which reads from the start) leaves the medium where
// it was, to play from there.
TEST(SeekFailure, AStalledRemoteReadIsInterruptedAndPlaybackStartsWhereItWas) {
    const std::string path = "/media/h264_aac_subs.mkv";
    FakeServer server;
    server.serve_file(path, shared_media("h264_aac_subs.mkv"), "video/x-matroska");
    HostedPlayer p(testing::test_config(), host_never_blocking());
    ASSERT_EQ(p.open(server.url(path)), OVRA_OK);
    ovidra::testing::Faults stall;
    stall.stall = ovidra::testing::Faults::Stall::kAfterHeaders;
    stall.from_byte = 1'000'000;
    server.set_faults("GET", path, stall);

    CoreLogLines failed("ready-state remote Matroska seek failed ");
    const auto started = std::chrono::steady_clock::now();
    const FfiSeekAdmissionReceiptV1 a = admit(p.get(), 8.5);
    const Recording after = p.host().snapshot();
    const std::vector<std::string> lines = failed.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("target=8.50s demux_start=8.50s rollback_attempted=1 rollback_err=0 "
                            "physical_timeline_restored=1"),
              std::string::npos)
        << lines[0];
    ASSERT_EQ(after.seek_receipts.size(), 1u) << "a Ready-state seek ends before its admission returns";
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "the deadlines end the stalled reads";
    EXPECT_TRUE(same_operation(after.seek_receipts[0], a));
    EXPECT_EQ(after.seek_receipts[0].terminal_kind, uint32_t{OVRA_SEEK_FAILED});
    EXPECT_EQ(after.seek_receipts[0].error_code, OVRA_ERR_FAILED);
    EXPECT_NE(ovra_get_current_seek_generation(p.get()), a.seek_generation);
    EXPECT_EQ(ovra_get_state(p.get()), uint32_t{OVRA_STATE_READY});
    EXPECT_TRUE(after.errors.empty()) << after.errors.front().message;

    p.play();
    ASSERT_TRUE(p.host().wait_for_video_frames(10, 10s));
    const Recording r = p.host().snapshot();
    EXPECT_TRUE(r.errors.empty());
    EXPECT_FALSE(has_video_of(r, a.seek_generation));
    EXPECT_LT(r.video_frames.front().pts, kFrame) << "from the start, where it was";
}

// Polls `done` until it holds; false once `timeout` has passed.
template <typename Done>
bool poll_until(Done done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The first byte a request asked for (0 without a Range).
uint64_t range_start_of(const testing::RecordedRequest& request) {
    const std::string range = request.header("Range");
    return range.rfind("bytes=", 0) == 0 ? std::stoull(range.substr(6)) : 0;
}

// A transport stream whose timestamps start at 10 s, played to past 2 s and sought to 5 s, whose
// preroll (2.5 s) and first look back for a keyframe (2 s) start the search at 0.5 s: the ranges
// the search asks for near the start stall until the blocking-IO deadline, so the seek fails after
// the demuxer moved. The server answers again by then (the stalled request stays stalled), and the
// restore must put the demuxer back at the clock in the stream's own time, so that playback goes
// on from where it was in content time, without an error.
TEST(SeekFailure, ARemoteTransportSeekFailingAfterItMovedIsRestoredToWherePlaybackWas) {
    const std::string path = "/start10.ts";
    FakeServer server;
    server.serve_file(path, playback_media("bframes_start_10s.ts"), "video/mp2t");
    HostedPlayer p(testing::test_config(), host_at_speed(1.0));
    ASSERT_EQ(p.open(server.url(path)), OVRA_OK);
    p.play();
    ASSERT_TRUE(poll_until([&] { return ovra_get_current_time(p.get()) >= 2.0; }, 10s));
    constexpr uint64_t kStallFrom = 20'000;
    constexpr uint64_t kStallTo = 45'000;
    ovidra::testing::Faults stall;
    stall.stall = ovidra::testing::Faults::Stall::kAfterHeaders;
    stall.from_byte = kStallFrom;
    stall.to_byte = kStallTo;
    server.clear_requests();
    server.set_faults("GET", path, stall);

    CoreLogLines restored("seek failure restore");
    const FfiSeekAdmissionReceiptV1 a = admit(p.get(), 5.0);
    const auto stalled = [&] {
        for (const auto& request : server.requests_to(path))
            if (const uint64_t first = range_start_of(request); first >= kStallFrom && first < kStallTo) return true;
        return false;
    };
    ASSERT_TRUE(poll_until(stalled, 10s)) << "the seek reads the span";
    server.set_faults("GET", path, ovidra::testing::Faults{});

    std::optional<FfiSeekLandingTerminalReceiptV1> terminal;
    ASSERT_TRUE(poll_until(
        [&] {
            for (const auto& t : p.host().snapshot().seek_receipts)
                if (same_operation(t, a)) terminal = t;
            return terminal.has_value();
        },
        30s));
    EXPECT_EQ(terminal->terminal_kind, uint32_t{OVRA_SEEK_FAILED});
    EXPECT_EQ(terminal->error_code, OVRA_ERR_FAILED);
    EXPECT_TRUE(restored.starting("seek failure restore failed ").empty()) << restored.lines().front();
    const std::vector<std::string> lines = restored.starting("seek failure restored demuxer position ");
    ASSERT_EQ(lines.size(), 1u);
    const size_t at = lines[0].find("position=");
    ASSERT_NE(at, std::string::npos);
    const double demux_position = std::stod(lines[0].substr(at + 9));
    const double rollback = demux_position - 10.0;
    EXPECT_GE(rollback, 2.0) << "the demuxer goes back in its own time: " << lines[0];

    // The video decoder runs seconds ahead of the clock and its pictures are recorded as they come,
    // so the restored pictures are told from the earlier ones by the step back to the rollback, not
    // by when the test looks: the restored decode may have delivered several already.
    const auto step_back = [](const Recording& rec) -> std::optional<size_t> {
        for (size_t i = 1; i < rec.video_frames.size(); ++i)
            if (rec.video_frames[i].pts < rec.video_frames[i - 1].pts) return i;
        return std::nullopt;
    };
    ASSERT_TRUE(p.host().wait_until([&](const Recording& rec) { return step_back(rec).has_value(); }, 10s))
        << "the restored pictures start behind the ones decoded before the seek";
    const Recording r = p.host().snapshot();
    EXPECT_TRUE(r.errors.empty()) << r.errors.front().message;
    EXPECT_EQ(ovra_get_state(p.get()), uint32_t{OVRA_STATE_PLAYING});
    const double next = r.video_frames[*step_back(r)].pts;
    EXPECT_GE(next, rollback - kFrame) << "playback goes on where it was, in content time";
    EXPECT_LT(next, rollback + 1.0 + kFrame) << "the restore lands at the rollback position";
}

TEST(SeekQueue, ASeekWhileOneExecutesQueuesAndANewerOneReplacesIt) {
    HostedPlayer p(testing::test_config(), host_never_blocking());
    ASSERT_EQ(p.open(shared_media("h264_aac.mp4")), OVRA_OK);
    p.play();
    ASSERT_TRUE(p.host().wait_for_video_frames(5, 10s));
    const uint64_t next = ovra_get_current_seek_generation(p.get()) + 1;
    ASSERT_EQ(ovra_test_set_physical_seek_barrier(p.get(), next), 1);
    const FfiSeekAdmissionReceiptV1 executing = admit(p.get(), 2.0);
    ASSERT_EQ(executing.seek_generation, next);
    ASSERT_TRUE(p.host().wait_until(
        [](const Recording& r) {
            for (const auto& d : r.diagnostics)
                if (d.name == "ovra_test_physical_seek_barrier_entered") return true;
            return false;
        },
        10s));
    const FfiSeekAdmissionReceiptV1 displaced = admit(p.get(), 4.0);
    const FfiSeekAdmissionReceiptV1 queued = admit(p.get(), 6.0);
    EXPECT_EQ(displaced.disposition, uint32_t{OVRA_SEEK_DISPOSITION_QUEUED});
    EXPECT_EQ(queued.disposition, uint32_t{OVRA_SEEK_DISPOSITION_QUEUED});
    const auto superseded = wait_terminal(p.host(), displaced);
    ASSERT_TRUE(superseded.has_value());
    EXPECT_EQ(superseded->terminal_kind, uint32_t{OVRA_SEEK_SUPERSEDED});
    EXPECT_EQ(superseded->error_code, OVRA_ERR_STALE);

    ASSERT_EQ(ovra_test_release_physical_seek_barrier(p.get(), next), 1);
    for (const auto* a : {&executing, &queued}) {
        const auto t = wait_terminal(p.host(), *a);
        ASSERT_TRUE(t.has_value());
        EXPECT_EQ(t->terminal_kind, uint32_t{OVRA_SEEK_LANDED});
    }
    p.host().reset_audio();
    ASSERT_TRUE(p.host().wait_until([&](const Recording& r) { return has_video_of(r, queued.seek_generation); }, 10s));
    const auto video = first_of_generation(p.host().snapshot().video_frames, queued.seek_generation);
    EXPECT_GE(video->pts, 6.0 - 0.001);
    EXPECT_LE(video->pts, 6.0 + kFrame + 0.001);
}

// Seeks hammer the player from a second thread while it opens, plays and stops, round after
// round; every few rounds a second player is destroyed with a seek pending and seeks again from
// the final Stopped callback that the destroy delivers.
TEST(SeekRounds, SeeksDuringOpenPlayStopAndDestroyLeaveEveryOperationOneTerminal) {
    HostedPlayer p(testing::test_config(), host_never_blocking());
    std::atomic<bool> done{false};
    std::thread seeker([&] {
        for (int i = 0; !done.load(); ++i) {
            const FfiSeekAdmissionRequestV1 rq = request_for((i % 90) * 100'000);
            FfiSeekAdmissionReceiptV1 receipt{};
            ovra_admit_seek_v1(p.get(), &rq, &receipt);
            ovra_seek(p.get(), (i % 50) * 0.17);
            std::this_thread::sleep_for(2ms);
        }
    });
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(p.open(shared_media(round % 2 ? "h264_aac.mp4" : "h264_aac_subs.mkv")), OVRA_OK);
        if (round % 3 != 0) {
            p.play();
            ASSERT_TRUE(p.host().wait_for_state(OVRA_STATE_PLAYING, 10s));
        }
        p.stop();
        if (round % 4 == 0) {
            HostedPlayer doomed(testing::test_config(), host_never_blocking());
            ASSERT_EQ(doomed.open(shared_media("h264_aac.mp4")), OVRA_OK);
            doomed.play();
            doomed.host().call_on_state(OVRA_STATE_STOPPED, [](OvraPlayer* player) {
                EXPECT_EQ(ovra_seek(player, 1.0), OVRA_ERR_INVALID) << "no seek is admitted while destroying";
            });
            const FfiSeekAdmissionReceiptV1 a = admit(doomed.get(), 5.0);
            doomed.destroy();
            int terminals = 0;
            for (const auto& t : doomed.host().snapshot().seek_receipts) terminals += same_operation(t, a) ? 1 : 0;
            EXPECT_EQ(terminals, 1);
        }
    }
    done.store(true);
    seeker.join();
    const Recording r = p.host().snapshot();
    for (std::size_t i = 0; i < r.seek_receipts.size(); ++i) {
        for (std::size_t j = i + 1; j < r.seek_receipts.size(); ++j)
            ASSERT_NE(r.seek_receipts[i].operation_id, r.seek_receipts[j].operation_id) << "two terminals for one seek";
    }
    // Nothing is left pending after the last stop: a new open and seek still lands.
    ASSERT_EQ(p.open(shared_media("h264_aac.mp4")), OVRA_OK);
    const FfiSeekAdmissionReceiptV1 a = admit(p.get(), 2.0);
    const auto terminal = wait_terminal(p.host(), a);
    ASSERT_TRUE(terminal.has_value());
    EXPECT_EQ(terminal->terminal_kind, uint32_t{OVRA_SEEK_LANDED});
}

bool barrier_entered(const Recording& r) {
    for (const auto& d : r.diagnostics)
        if (d.name == "ovra_test_physical_seek_barrier_entered") return true;
    return false;
}

// A Ready-state seek whose physical seek fails before any IO says that the committed timeline
// (still the open's, generation 0) stands.
TEST(SeekFailure, AReadyStateSeekFailingBeforeAnyIoKeepsTheCommittedTimeline) {
    HostedPlayer p(testing::test_config(), host_never_blocking());
    ASSERT_EQ(p.open(shared_media("h264_aac.mp4")), OVRA_OK);
    ASSERT_EQ(ovra_get_current_seek_generation(p.get()), 0u);
    ASSERT_EQ(ovra_test_arm_physical_seek_failure(p.get(), 1), 1);
    CoreLogLines ready("");
    const FfiSeekAdmissionReceiptV1 a = admit(p.get(), 4.0);
    const auto terminal = wait_terminal(p.host(), a);
    ASSERT_TRUE(terminal.has_value());
    EXPECT_EQ(terminal->terminal_kind, uint32_t{OVRA_SEEK_FAILED});
    const std::vector<std::string> requested = ready.starting("seek requested to 4.00s ");
    ASSERT_EQ(requested.size(), 1u);
    EXPECT_EQ(requested[0], "seek requested to 4.00s tolerance=0.000s epoch=2 failed during ready-state commit err=-7");
    EXPECT_EQ(ready.starting("ready-state seek failed target=4.00s demux_start=4.00s err=-7").size(), 1u);
    EXPECT_EQ(
        ready.starting("ready-state seek failed before physical mutation; preserving committed timeline generation=0")
            .size(),
        1u);
    EXPECT_TRUE(ready.starting("ready-state seek failure ").empty()) << "nothing was restored";
    EXPECT_TRUE(p.host().snapshot().errors.empty());
}

// A seek in Ready runs on the admitting thread and says so: its begin, its armed preroll and its
// completion, then its request with the method that landed it.
TEST(SeekStates, AReadyStateSeekLogsItsCommitAndPreroll) {
    HostedPlayer p(testing::test_config(), host_never_blocking());
    ASSERT_EQ(p.open(shared_media("h264_aac.mp4")), OVRA_OK);
    CoreLogLines lines("");
    const FfiSeekAdmissionReceiptV1 a = admit(p.get(), 4.0);
    ASSERT_TRUE(wait_terminal(p.host(), a).has_value());
    EXPECT_EQ(lines.starting("ready-state seek ").size(), 3u) << "commit begin, preroll armed, commit complete";
    const std::vector<std::string> requested = lines.starting("seek requested to 4.00s ");
    ASSERT_EQ(requested.size(), 1u);
    EXPECT_NE(requested[0].find(" demux_seek_method=timestamp_unbounded demux_seek_method_consistent=1 "),
              std::string::npos)
        << requested[0];
}

// A tolerant seek on a transport stream: a remote one is a fast seek (it says so with its warm-up
// preroll, five times the tolerance, at least 0.75 s); while playing it flushes the decoder in
// place, keeping its context, with no keyframe wait. A local one, and any seek in Ready, reopens
// the decoder and waits for a keyframe; only the remote Ready one says it keeps both.
TEST(SeekStates, ATolerantTransportSeekKeepsTheDecoderOnlyWhenRemoteAndPlaying) {
    FakeServer server;
    server.serve_file("/h264.ts", shared_media("h264_aac.ts"), "video/mp2t");
    struct Case {
        const char* name;
        bool remote;
        bool playing;
        int fast;
        int reopened;
        int keyframe_waits;
        int keeps_reopen;
        int preserves;
    };
    const Case cases[] = {
        {"remote, playing", true, true, 1, 0, 0, 0, 1},
        {"local, playing", false, true, 0, 1, 1, 0, 0},
        {"remote, ready", true, false, 1, 1, 1, 1, 0},
        {"local, ready", false, false, 0, 1, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostedPlayer p(testing::test_config(), host_never_blocking());
        ASSERT_EQ(p.open(c.remote ? server.url("/h264.ts") : shared_media("h264_aac.ts")), OVRA_OK);
        if (c.playing) {
            p.play();
            ASSERT_TRUE(p.host().wait_for_video_frames(3, 10s));
        }
        CoreLogLines lines("");
        const FfiSeekAdmissionRequestV1 rq = request_for(5'000'000, 100'000);
        FfiSeekAdmissionReceiptV1 a{};
        ASSERT_EQ(ovra_admit_seek_v1(p.get(), &rq, &a), OVRA_OK);
        ASSERT_TRUE(wait_terminal(p.host(), a).has_value());
        if (!c.playing) p.play();
        ASSERT_TRUE(p.host().wait_until([&](const Recording& r) { return has_video_of(r, a.seek_generation); }, 10s));
        const auto count = [&](const char* start) { return static_cast<int>(lines.starting(start).size()); };
        EXPECT_EQ(
            count("seek recovery: low-latency transport fast seek enabled tolerance=0.100s warmup_preroll=0.750s"),
            c.fast);
        EXPECT_EQ(count("video decoder reopened:"), c.reopened);
        EXPECT_EQ(count("seek recovery: found first video keyframe"), c.keyframe_waits);
        EXPECT_EQ(count("seek recovery: ready-state transport initial seek keeps decoder reopen and keyframe gate"),
                  c.keeps_reopen);
        EXPECT_EQ(count("seek recovery: preserving existing HEVC decoder context"), c.preserves);
    }
}

// A fast seek (tolerant, on a remote transport stream) widens the prepared target's acceptance to
// its warm-up plus 6 s and takes its warm-up as the effective preroll, while its own preroll runs;
// one landing at the start has no preroll, and both fall back.
TEST(SeekPreroll, AFastSeekWidensAcceptanceAndPrerollOnlyWhenItArmsAPreroll) {
    FakeServer server;
    server.serve_file("/h264.ts", shared_media("h264_aac.ts"), "video/mp2t");
    HostedPlayer p(testing::test_config(), host_never_blocking());
    ASSERT_EQ(p.open(server.url("/h264.ts")), OVRA_OK);
    p.play();
    ASSERT_TRUE(p.host().wait_for_video_frames(3, 10s));
    const double configured = ovra_compute_effective_seek_preroll_seconds(p.get());
    ASSERT_GT(configured, 0.0);
    ASSERT_NE(configured, 0.75);
    EXPECT_EQ(ovra_compute_prepared_target_acceptance_tolerance_seconds(p.get()), 1.5);
    struct Case {
        int64_t target_us;
        double acceptance;
        double preroll;
    };
    const Case cases[] = {{5'000'000, 0.75 + 6.0, 0.75}, {0, 1.5, configured}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target_us);
        const FfiSeekAdmissionRequestV1 rq = request_for(c.target_us, 100'000);
        FfiSeekAdmissionReceiptV1 a{};
        ASSERT_EQ(ovra_admit_seek_v1(p.get(), &rq, &a), OVRA_OK);
        const auto terminal = wait_terminal(p.host(), a);
        ASSERT_TRUE(terminal.has_value());
        ASSERT_EQ(terminal->terminal_kind, uint32_t{OVRA_SEEK_LANDED});
        EXPECT_DOUBLE_EQ(ovra_compute_prepared_target_acceptance_tolerance_seconds(p.get()), c.acceptance);
        EXPECT_DOUBLE_EQ(ovra_compute_effective_seek_preroll_seconds(p.get()), c.preroll);
    }
}

// The compressed video lane starts from a keyframe as a decoder does: a seek on a transport
// stream lands as far before its target whether the HEVC is decoded or handed to the host
// compressed.
TEST(SeekPreroll, TheCompressedVideoLaneTakesTheDecodersPreroll) {
    HostedPlayer decoded(testing::test_config(), host_never_blocking());
    ASSERT_EQ(decoded.open(playback_media("hevc_pq_aac.ts")), OVRA_OK);
    const double preroll = ovra_compute_effective_seek_preroll_seconds(decoded.get());
    ASSERT_GT(preroll, 0.05);
    ASSERT_LT(preroll, 3.9);

    FfiCoreConfig config = testing::test_config();
    config.host_takes_compressed_dv = 1;
    HostedPlayer bypass(config, host_never_blocking());
    ASSERT_EQ(ovra_test_force_video_bypass(bypass.get(), 1), 0);
    ASSERT_EQ(bypass.open(playback_media("hevc_pq_aac.ts")), OVRA_OK);
    ASSERT_EQ(ovra_has_working_video_decoder(bypass.get()), 0) << "the host takes the video compressed";
    EXPECT_DOUBLE_EQ(ovra_compute_effective_seek_preroll_seconds(bypass.get()), preroll);
    CoreLogLines lines("ready-state seek preroll armed:");
    const FfiSeekAdmissionRequestV1 rq = request_for(4'000'000, 0);
    FfiSeekAdmissionReceiptV1 a{};
    ASSERT_EQ(ovra_admit_seek_v1(bypass.get(), &rq, &a), OVRA_OK);
    const auto terminal = wait_terminal(bypass.host(), a);
    ASSERT_TRUE(terminal.has_value());
    ASSERT_EQ(terminal->terminal_kind, uint32_t{OVRA_SEEK_LANDED});
    char armed[128];
    std::snprintf(armed, sizeof armed, "ready-state seek preroll armed: target=4.00s, demux_start=%.2fs, preroll=%.2fs",
                  4.0 - preroll, preroll);
    EXPECT_EQ(lines.starting(armed).size(), 1u);
}

// The preroll of a seek on a file ends once both its video and its audio reached the target,
// and says so once.
TEST(SeekStates, ThePrerollEndsOnceBothLanesReachTheTarget) {
    HostedPlayer p(testing::test_config(), host_never_blocking());
    ASSERT_EQ(p.open(shared_media("h264_aac.mp4")), OVRA_OK);
    p.play();
    ASSERT_TRUE(p.host().wait_for_video_frames(3, 10s));
    CoreLogLines complete("seek preroll complete: target=5.000s need_video=1 need_audio=1");
    const FfiSeekAdmissionReceiptV1 a = admit(p.get(), 5.0);
    ASSERT_TRUE(p.host().wait_until(
        [&](const Recording& r) { return has_video_of(r, a.seek_generation) && has_audio_of(r, a.seek_generation); },
        10s));
    EXPECT_EQ(complete.count(), 1);
}

// A stop that arrives while the read thread executes the physical seek cancels it: its one
// terminal says cancelled (kind 4, -7), never failed, and no error is published meanwhile.
TEST(SeekRounds, AStopDuringAnExecutingSeekEndsItCancelled) {
    for (const bool remote : {false, true}) {
        SCOPED_TRACE(remote);
        FakeServer server;
        server.serve_file("/media/h264_aac.mp4", shared_media("h264_aac.mp4"), "video/mp4");
        HostedPlayer p(testing::test_config(), host_never_blocking());
        ASSERT_EQ(p.open(remote ? server.url("/media/h264_aac.mp4") : shared_media("h264_aac.mp4")), OVRA_OK);
        p.play();
        ASSERT_TRUE(p.host().wait_for_video_frames(5, 10s));
        const uint64_t next = ovra_get_current_seek_generation(p.get()) + 1;
        ASSERT_EQ(ovra_test_set_physical_seek_barrier(p.get(), next), 1);
        // Back to the start: a forward target may land on the packets a remote file has queued
        // (how far the reading ran ahead varies with the machine) and never touch the demuxer.
        const FfiSeekAdmissionReceiptV1 a = admit(p.get(), 0.0);
        ASSERT_TRUE(p.host().wait_until(barrier_entered, 10s));
        p.stop();
        const Recording r = p.host().snapshot();
        int found = 0;
        for (const auto& t : r.seek_receipts) {
            if (!same_operation(t, a)) continue;
            ++found;
            EXPECT_EQ(t.terminal_kind, uint32_t{OVRA_SEEK_CANCELLED});
            EXPECT_EQ(t.error_code, OVRA_ERR_FAILED);
        }
        EXPECT_EQ(found, 1);
        EXPECT_TRUE(r.errors.empty()) << r.errors.front().message;
        EXPECT_EQ(ovra_get_state(p.get()), uint32_t{OVRA_STATE_STOPPED});
    }
}

TEST(SeekRounds, SeeksAdmittedJustBeforeAStopEachGetOneTerminal) {
    HostedPlayer p(testing::test_config(), host_never_blocking());
    ASSERT_EQ(p.open(shared_media("h264_aac.mp4")), OVRA_OK);
    p.play();
    ASSERT_TRUE(p.host().wait_for_video_frames(1, 10s));
    std::vector<FfiSeekAdmissionReceiptV1> admitted;
    for (int i = 0; i < 3; ++i) admitted.push_back(admit(p.get(), 1.0 + i));
    p.stop();
    const Recording r = p.host().snapshot();
    for (const auto& a : admitted) {
        int found = 0;
        for (const auto& t : r.seek_receipts) {
            if (!same_operation(t, a)) continue;
            ++found;
            if (t.terminal_kind == OVRA_SEEK_CANCELLED) {
                EXPECT_EQ(t.error_code, OVRA_ERR_FAILED);
            }
        }
        EXPECT_EQ(found, 1) << a.operation_id;
    }
}

// The runtime snapshot copies the policy records, the audio contract and the seek transaction
// of the last admitted seek.
TEST(SeekRuntimeSnapshot, CarriesThePolicyTheAudioContractAndTheSeekTransaction) {
    HostedPlayer p(testing::test_config(), host_never_blocking());
    ASSERT_EQ(p.open(shared_media("h264_aac.mp4")), OVRA_OK);
    p.play();
    ASSERT_TRUE(p.host().wait_for_video_frames(3, 10s));
    const FfiSeekAdmissionReceiptV1 a = admit(p.get(), 4.0);
    ASSERT_TRUE(wait_terminal(p.host(), a).has_value());
    FfiPlaybackRuntimeSnapshot s{};
    ovra_core_internal_get_playback_runtime_snapshot(p.get(), &s);
    const auto read = [&](std::size_t offset, auto value) {
        std::memcpy(&value, s.bytes + offset, sizeof value);
        return value;
    };
    const SyncPolicy policy = ovra_core_internal_get_playback_sync_policy(p.get());
    const FfiPlaybackCapabilityMatrix matrix = ovra_get_playback_capability_matrix(p.get());
    EXPECT_EQ(read(0, uint32_t{}), uint32_t{OVRA_PROFILE_GENERIC_FILE});
    EXPECT_EQ(std::memcmp(s.bytes + 8, &policy, sizeof policy), 0);
    EXPECT_EQ(std::memcmp(s.bytes + 408, &matrix, sizeof matrix), 0);
    EXPECT_EQ(read(496, int32_t{}), 1) << "the audio stream";
    EXPECT_EQ(read(500, int32_t{}), 0) << "the first audio stream";
    EXPECT_EQ(read(512, int32_t{}), -1) << "no Blu-ray fallback";
    EXPECT_EQ(read(540, uint8_t{}), 1) << "audio ready";
    EXPECT_EQ(read(548, int32_t{}), -1) << "no subtitle stream";
    EXPECT_EQ(read(564, uint32_t{}), 1u) << "mono source";
    EXPECT_EQ(read(572, uint32_t{}), 48000u);
    EXPECT_EQ(read(696, uint64_t{}), a.seek_transaction_id);
    EXPECT_EQ(read(704, uint64_t{}), a.seek_generation);
    EXPECT_EQ(read(712, uint8_t{}), 0) << "no recovery on a file timeline";
}

}  // namespace
}  // namespace ovidra::playback_tests
