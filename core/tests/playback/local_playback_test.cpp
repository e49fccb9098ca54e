// Local files played from open to completion: the state sequence, the video and audio the host
// receives, and the audio-only completion rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <cmath>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "core/tests/playback/playback_media.h"
#include "testing/host/core_log_lines.h"

namespace ovidra::playback_tests {
namespace {

// Plays `url` to the end; returns the recording after completion (or failure).
Recording play_to_end(HostedPlayer& p, const std::string& url, double media_seconds, double speed) {
    const int32_t opened = p.open(url);
    EXPECT_EQ(opened, OVRA_OK) << url;
    if (opened != OVRA_OK) return p.host().snapshot();
    p.play();
    EXPECT_TRUE(p.host().wait_for_completion(play_timeout(media_seconds, speed))) << url;
    return p.host().snapshot();
}

TEST(LocalPlayback, Mp4PlaysThroughOpeningReadyPlayingToOneCompletion) {
    HostedPlayer p(testing::test_config(), host_at_speed(1.0));
    EXPECT_EQ(ovra_get_state(p.get()), uint32_t{OVRA_STATE_STOPPED});

    play_to_end(p, shared_media("h264_aac.mp4"), 10.0, 1.0);
    std::this_thread::sleep_for(1s);  // a second completion or a late error would show up here

    const Recording r = p.host().snapshot();
    EXPECT_EQ(r.states,
              (std::vector<int32_t>{OVRA_STATE_OPENING, OVRA_STATE_READY, OVRA_STATE_PLAYING, OVRA_STATE_COMPLETED}));
    EXPECT_EQ(ovra_get_state(p.get()), uint32_t{OVRA_STATE_COMPLETED});
    EXPECT_TRUE(r.errors.empty()) << r.errors.front().message;
    EXPECT_NEAR(ovra_get_duration(p.get()), 10.0, 0.1);
}

TEST(LocalPlayback, VideoFramesArriveInTimeOrderWithTheStreamSizeAndFormat) {
    // The host's clock follows the shown pictures: a slow decoder start (as under a sanitizer) must
    // not turn frames late, since every frame is counted.
    HostedPlayer p(testing::test_config(), host_never_blocking());
    const Recording r = play_to_end(p, shared_media("h264_aac.mp4"), 10.0, 4.0);

    ASSERT_FALSE(r.video_frames.empty());
    for (const auto& f : r.video_frames) {
        ASSERT_EQ(f.width, 640);
        ASSERT_EQ(f.height, 360);
        ASSERT_EQ(f.pixel_format, OVRA_PIX_FMT_YUV420P);
    }
    const auto out_of_order = std::adjacent_find(r.video_frames.begin(), r.video_frames.end(),
                                                 [](const auto& a, const auto& b) { return b.pts < a.pts; });
    EXPECT_EQ(out_of_order, r.video_frames.end()) << "pts goes back after " << out_of_order->pts;
    // 25 fps for 10 s; the clock never runs ahead of the pictures, so no frame is late.
    EXPECT_EQ(r.video_frames.size(), 250u);
    EXPECT_LT(r.video_frames.front().pts, 0.05);
    EXPECT_NEAR(r.video_frames.back().pts, 9.96, 0.05);
    EXPECT_NEAR(r.video_frames.front().duration, 0.04, 0.001);
}

TEST(LocalPlayback, AudioArrivesAsInterleavedS16AtTheStreamRateWithAtMostTwoChannels) {
    struct Case {
        std::string url;
        double seconds;
        int32_t rate;
        int32_t channels;
    };
    const Case cases[] = {
        {shared_media("h264_aac.mp4"), 10.0, 48000, 1},
        {playback_media("stereo.mp4"), 4.0, 48000, 2},
        {shared_media("audio_51.m4a"), 5.0, 48000, 2},  // 5.1 from a file is folded to stereo
        {shared_media("audio.flac"), 10.0, 48000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        HostedPlayer p(testing::test_config(), host_at_speed(8.0));
        const Recording r = play_to_end(p, c.url, c.seconds, 8.0);

        ASSERT_FALSE(r.audio_frames.empty());
        double total = 0.0;
        for (const auto& a : r.audio_frames) {
            ASSERT_EQ(a.sample_format, 1);
            ASSERT_EQ(a.sample_rate, c.rate);
            ASSERT_EQ(a.channels, c.channels);
            ASSERT_GT(a.sample_count, 0);
            ASSERT_EQ(a.size_bytes, a.sample_count * a.channels * 2);
            ASSERT_TRUE(std::isfinite(a.pts));
            total += a.duration();
        }
        for (std::size_t i = 1; i < r.audio_frames.size(); ++i) {
            ASSERT_GE(r.audio_frames[i].pts, r.audio_frames[i - 1].pts) << "frame " << i;
        }
        EXPECT_NEAR(total, c.seconds, 0.1);
        EXPECT_EQ(r.audio_frames.front().track_index, 0);
    }
}

// Every frame carries the start-up milestones of the open, each noted once: the first video
// packet, the first keyframe packet and the packets read before it, the first decoded and the
// first delivered frame, in that order, all after the open and the first play.
TEST(LocalPlayback, VideoFramesCarryTheStartupTraceOfTheOpen) {
    struct Case {
        const char* media;
        bool starts_on_keyframe;
    };
    for (const Case& c : {Case{"h264_aac.mp4", true}, Case{"bframes_mid_gop.ts", false}}) {
        SCOPED_TRACE(c.media);
        const std::string url = c.starts_on_keyframe ? shared_media(c.media) : playback_media(c.media);
        HostedPlayer p(testing::test_config(), host_never_blocking());
        ASSERT_EQ(p.open(url), OVRA_OK);
        p.play();
        ASSERT_TRUE(p.host().wait_for_video_frames(10, 20s));
        const Recording r = p.host().snapshot();

        const testing::VideoFrameRecord& first = r.video_frames.front();
        ASSERT_TRUE(first.startup_trace_present);
        const std::array<int64_t, 12>& t = first.startup_trace_ms;
        for (size_t i = 0; i < t.size(); ++i) EXPECT_GE(t[i], 0) << "milestone span " << i;
        // From the open: play <= first packet <= first keyframe <= first decoded <= first output.
        EXPECT_LE(t[0], t[1]);
        EXPECT_LE(t[1], t[2]);
        EXPECT_LE(t[2], t[3]);
        EXPECT_LE(t[3], t[4]);
        if (c.starts_on_keyframe) {
            EXPECT_EQ(first.packets_before_keyframe, 0);
            EXPECT_EQ(t[9], 0) << "the first packet read is the first keyframe";
        } else {
            EXPECT_GT(first.packets_before_keyframe, 0);
            EXPECT_LT(first.packets_before_keyframe, 25) << "one picture group at most";
        }
        EXPECT_EQ(r.video_frames.back().startup_trace_ms, t) << "the first value of each milestone stays";
        EXPECT_EQ(r.video_frames.back().packets_before_keyframe, first.packets_before_keyframe);
    }
}

// A file cut short between two packets, whose sample index names bytes past its end: the
// decoders drain, but the end of the file proves no end of the media, so playback fails with -8 instead of completing, and
// the rejected tail evidence is reported with the line support reads.
TEST(LocalPlayback, FileCutShortOfItsIndexEndsInPrematureEofNotCompletion) {
    HostedPlayer p(testing::test_config(), host_never_blocking());
    std::vector<std::string> lines;
    std::mutex mutex;
    struct Sink {
        std::vector<std::string>* lines;
        std::mutex* mutex;
    } sink{&lines, &mutex};
    ovra_set_log_callback(
        [](int32_t, const char*, const char* message, void* user) {
            auto* s = static_cast<Sink*>(user);
            if (std::strncmp(message, "read_thread: premature EOF", 26) != 0) return;
            std::lock_guard lock(*s->mutex);
            s->lines->emplace_back(message);
        },
        &sink);
    ASSERT_EQ(p.open(playback_media("stereo_cut_at_packet.mp4")), OVRA_OK);
    p.play();
    ASSERT_TRUE(p.host().wait_for_state(OVRA_STATE_ERROR, 60s));
    ASSERT_TRUE(p.host().wait_until([](const Recording& r) { return !r.errors.empty(); }, 5s));
    ovra_log_dispatch_flush();
    ovra_set_log_callback(nullptr, nullptr);

    const Recording r = p.host().snapshot();
    EXPECT_EQ(r.count_state(OVRA_STATE_COMPLETED), 0u);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].code, OVRA_ERR_EOF);
    EXPECT_EQ(r.errors[0].message, "Premature EOF before current-generation media tail");
    const auto rejected = std::find_if(r.diagnostics.begin(), r.diagnostics.end(),
                                       [](const auto& d) { return d.name == "ovra_eof_tail_evidence_rejected"; });
    ASSERT_NE(rejected, r.diagnostics.end());
    EXPECT_EQ(rejected->fields.size(), 17u);
    ASSERT_NE(rejected->field("source_terminal_verified"), nullptr);
    EXPECT_FALSE(rejected->field("source_terminal_verified")->bool_value);
    ASSERT_EQ(lines.size(), 1u);
    for (const char* field : {" source_terminal_verified=0 ", " avio_pos=", " avio_size=", " custom_io=0 ",
                              " source_http=0 ", " first_frame_output=1 ", " last_video_output_us="})
        EXPECT_NE(lines[0].find(field), std::string::npos) << field << " in " << lines[0];
}

TEST(LocalPlayback, AudioOnlyFileCompletesOnlyOnceItsOutputHasPlayedToTheEnd) {
    HostedPlayer p(testing::test_config(), host_at_speed(4.0));
    // The action runs on the core's thread after the state was recorded, so the test waits for it.
    std::promise<std::optional<double>> clock_at_completion;
    p.host().call_on_state(OVRA_STATE_COMPLETED,
                           [&](OvraPlayer*) { clock_at_completion.set_value(p.host().audio().clock()); });
    std::future<std::optional<double>> completion_clock = clock_at_completion.get_future();

    const Recording r = play_to_end(p, shared_media("audio_aac.m4a"), 10.0, 4.0);

    EXPECT_EQ(r.states,
              (std::vector<int32_t>{OVRA_STATE_OPENING, OVRA_STATE_READY, OVRA_STATE_PLAYING, OVRA_STATE_COMPLETED}));
    EXPECT_TRUE(r.video_frames.empty());
    ASSERT_EQ(completion_clock.wait_for(5s), std::future_status::ready);
    const std::optional<double> clock = completion_clock.get();
    ASSERT_TRUE(clock.has_value());
    EXPECT_GE(*clock, 9.5) << "completion waits for the played position to reach duration - 0.5 s";
    EXPECT_FALSE(r.positions.empty()) << "the audio-only wait reports the position while it waits";
}

TEST(LocalPlayback, VideoDecoderThatCannotOpenLeavesAnAudioOnlyPlayback) {
    HostedPlayer p(testing::test_config(), host_at_speed(4.0));
    ASSERT_EQ(p.open(playback_media("broken_video_decoder.mkv")), OVRA_OK);
    EXPECT_EQ(ovra_get_state(p.get()), uint32_t{OVRA_STATE_READY});
    EXPECT_EQ(ovra_get_media_info(p.get()).width, 320) << "the video stream is still described";

    p.play();
    ASSERT_TRUE(p.host().wait_for_audio_frames(5, 10s));
    const FfiCoreDiagnosticsSnapshot workers = ovra_get_core_diagnostics_snapshot(p.get());
    EXPECT_EQ(workers.read_thread_running, 1);
    EXPECT_EQ(workers.audio_thread_running, 1);
    EXPECT_EQ(workers.video_thread_running, 0) << "no video worker without a video decoder";

    // The medium has no working video path: it ends like an audio-only one, not in an error.
    EXPECT_TRUE(p.host().wait_for_completion(play_timeout(4.0, 4.0)));
    const Recording r = p.host().snapshot();
    EXPECT_TRUE(r.video_frames.empty());
    EXPECT_TRUE(r.errors.empty()) << r.errors.front().message;
}

// Counts the core's log lines that begin with one of two prefixes while it lives.
class SuspensionLines {
  public:
    SuspensionLines() {
        ovra_set_log_callback(
            [](int32_t, const char*, const char* message, void* self) {
                auto* lines = static_cast<SuspensionLines*>(self);
                if (std::strncmp(message, kClosed, std::strlen(kClosed)) == 0) ++lines->closed_;
                if (std::strncmp(message, kReopened, std::strlen(kReopened)) == 0) ++lines->reopened_;
            },
            this);
    }
    ~SuspensionLines() { ovra_set_log_callback(nullptr, nullptr); }
    int closed() {
        ovra_log_dispatch_flush();
        return closed_.load();
    }
    int reopened() {
        ovra_log_dispatch_flush();
        return reopened_.load();
    }

  private:
    static constexpr const char* kClosed = "video decoder closed for background";
    static constexpr const char* kReopened = "video decoder reopened:";
    std::atomic<int> closed_{0};
    std::atomic<int> reopened_{0};
};

// In the background the video decoder is closed and no picture is made while the sound plays
// on; back in the foreground the decoder opens again and the pictures go on from the queue.
TEST(LocalPlayback, SuspendedVideoClosesItsDecoderAndResumesWithPicturesWhileAudioPlaysOn) {
    SuspensionLines lines;
    HostedPlayer p(testing::test_config(), host_at_speed(1.0));
    ASSERT_EQ(p.open(shared_media("h264_aac.mp4")), OVRA_OK);
    p.play();
    ASSERT_TRUE(p.host().wait_for_video_frames(5, 10s));

    ovra_set_video_suspended(p.get(), 1);
    ovra_set_video_suspended(p.get(), 1);  // no change: nothing more happens
    ASSERT_TRUE(p.host().wait_until([&](const Recording&) { return lines.closed() == 1; }, 10s));
    const Recording suspended = p.host().snapshot();
    ASSERT_TRUE(p.host().wait_for_audio_frames(suspended.audio_frames.size() + 3, 10s))
        << "the sound plays on while the video is suspended";
    EXPECT_EQ(p.host().snapshot().video_frames.size(), suspended.video_frames.size())
        << "no picture is made with the decoder closed";
    EXPECT_EQ(lines.reopened(), 0);

    ovra_set_video_suspended(p.get(), 0);
    ASSERT_TRUE(p.host().wait_for_video_frames(suspended.video_frames.size() + 3, 10s));
    EXPECT_EQ(lines.reopened(), 1);
    EXPECT_EQ(lines.closed(), 1);
    const Recording r = p.host().snapshot();
    EXPECT_GT(r.video_frames.back().pts, suspended.video_frames.back().pts);
    EXPECT_TRUE(r.errors.empty()) << r.errors.front().message;
    EXPECT_EQ(ovra_get_state(p.get()), uint32_t{OVRA_STATE_PLAYING});
}

// A hardware decoder renders into the host's output surface: a new surface opens the video decoder
// again (from the next keyframe) and the pictures go on; the same surface again changes nothing,
// and a player that may not decode in hardware only notes the surface.
TEST(LocalPlayback, ANewVideoSurfaceReopensAHardwareAllowedDecoder) {
    testing::CoreLogLines log("");
    FfiCoreConfig hardware = testing::test_config();
    hardware.hwaccel = 1;
    HostedPlayer p(hardware, host_at_speed(1.0));
    ASSERT_EQ(p.open(shared_media("h264_aac.mp4")), OVRA_OK);
    p.play();
    ASSERT_TRUE(p.host().wait_for_video_frames(5, 10s));
    int surface = 0;
    ovra_set_android_video_surface(p.get(), &surface);
    ovra_set_android_video_surface(p.get(), &surface);
    const std::size_t shown = p.host().snapshot().video_frames.size();
    ASSERT_TRUE(p.host().wait_for_video_frames(shown + 10, 10s)) << "pictures go on";
    EXPECT_EQ(log.starting("android MediaCodec surface updated present=1").size(), 1u);
    EXPECT_EQ(log.starting("android MediaCodec surface change video decoder reopen accepted=1").size(), 1u);
    EXPECT_EQ(log.starting("video decoder reopened:").size(), 1u);
    ovra_set_android_video_surface(p.get(), nullptr);
    EXPECT_EQ(log.starting("android MediaCodec surface updated present=0").size(), 1u);
    EXPECT_TRUE(p.host().snapshot().errors.empty());
    p.stop();
    const std::size_t reopens = log.starting("android MediaCodec surface change").size();

    HostedPlayer software(testing::test_config(), host_at_speed(1.0));
    ASSERT_EQ(software.open(shared_media("h264_aac.mp4")), OVRA_OK);
    ovra_set_android_video_surface(software.get(), &surface);
    EXPECT_EQ(log.starting("android MediaCodec surface updated present=1").size(), 2u);
    EXPECT_EQ(log.starting("android MediaCodec surface change").size(), reopens)
        << "no reopen without hardware decoding";
}

// A decoder transition for the video thread names the decoder generation it was made for. One
// made before a seek is overtaken: the thread skips it and leaves the decoder alone; one made for
// the current generation is carried out. Either way the pictures go on.
TEST(LocalPlayback, AVideoDecoderTransitionOvertakenByASeekIsSkipped) {
    for (const bool overtaken : {false, true}) {
        SCOPED_TRACE(overtaken ? "made before the seek" : "made for the current generation");
        testing::CoreLogLines log("");
        HostedPlayer p(testing::test_config(), host_at_speed(1.0));
        ASSERT_EQ(p.open(shared_media("h264_aac.mp4")), OVRA_OK);
        p.play();
        ASSERT_TRUE(p.host().wait_for_video_frames(5, 10s));
        const OvraVideoTsBinding before = ovra_video_ts_authority_capture_binding(p.get());
        ASSERT_EQ(ovra_seek(p.get(), 4.0), OVRA_OK);
        ASSERT_TRUE(p.host().wait_until(
            [&](const Recording& r) {
                const int64_t generation = int64_t(ovra_get_current_seek_generation(p.get()));
                return generation > 0 && !r.video_frames.empty() && r.video_frames.back().seek_generation == generation;
            },
            10s))
            << "the seek's pictures (its own flush done)";
        OvraVideoFlushCommand command{};
        command.action = 2;  // reopen, which logs
        command.mode = 3;
        command.binding = overtaken ? before : ovra_video_ts_authority_capture_binding(p.get());
        const std::size_t reopened = log.starting("video decoder reopened:").size();
        ASSERT_EQ(ovra_publish_nonseek_video_flush_command(p.get(), &command, 0, 0), 1);
        const std::size_t shown = p.host().snapshot().video_frames.size();
        ASSERT_TRUE(p.host().wait_for_video_frames(shown + 10, 10s)) << "pictures go on";
        EXPECT_EQ(log.starting("stale video decoder transition skipped before physical flush").size(),
                  overtaken ? 1u : 0u);
        EXPECT_EQ(log.starting("video decoder reopened:").size(), reopened + (overtaken ? 0u : 1u));
        EXPECT_TRUE(p.host().snapshot().errors.empty());
    }
}

}  // namespace
}  // namespace ovidra::playback_tests
