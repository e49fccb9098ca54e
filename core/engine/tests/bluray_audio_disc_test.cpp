// Blu-ray audio on generated discs, through the public C API: the start-up fallback (the first
// audio track is a DTS track whose every frame fails to decode, the second an AC-3 track; the
// player tries the DTS core first, then the compatible track, and plays the AC-3 track), audio
// that follows its track onto another PID at a clip boundary, and audio that runs dry while the
// video goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/opt.h>
}

#include "core/engine/player.h"
#include "testing/host/core_log_lines.h"
#include "testing/host/hosted_player.h"
#include "testing/paths/build_paths.h"

namespace {

using namespace std::chrono_literals;
using ovidra::testing::AudioClockMode;
using ovidra::testing::AudioFrameRecord;
using ovidra::testing::HostedPlayer;
using ovidra::testing::RecordingHost;
using ovidra::testing::test_config;

// The fallback's warnings, as the log callback delivers them.
struct FallbackLog {
    static void collect(int32_t, const char*, const char* message, void* user) {
        auto* log = static_cast<FallbackLog*>(user);
        const std::string text = message;
        if (text.rfind("bluray audio startup fallback", 0) != 0) return;
        std::lock_guard<std::mutex> lock(log->mutex);
        log->lines.push_back(text);
    }
    std::vector<std::string> with(const std::string& needle) {
        ovra_log_dispatch_flush();
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        for (const std::string& line : lines)
            if (line.find(needle) != std::string::npos) out.push_back(line);
        return out;
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

TEST(BlurayAudioDisc, ScrambledDtsFallsBackToItsCoreThenToTheAc3Track) {
    FallbackLog log;
    ovra_set_log_callback(&FallbackLog::collect, &log);
    {
        // The scrambled track probes without channels, so the automatic choice passes it by; the
        // configuration asks for it (the open still counts as the automatic choice).
        FfiCoreConfig config = test_config();
        config.preferred_audio_stream = 0;  // the first audio track (an order, not a stream index)
        HostedPlayer player(config);
        ASSERT_EQ(player.open(ovidra::testing::build_path(OVIDRA_BLURAY_FIXTURE_DIR) + "/dts_fallback.iso"), OVRA_OK);
        player.play();
        // Stream 1 is the DTS track, stream 2 the AC-3 track (audio track 1).
        ASSERT_TRUE(player.host().wait_until(
            [](const auto& r) {
                std::size_t ac3 = 0;
                for (const auto& frame : r.audio_frames) ac3 += frame.stream_index == 2 ? 1 : 0;
                return ac3 >= 20;
            },
            30s));
        const auto recording = player.host().snapshot();
        for (const auto& frame : recording.audio_frames) EXPECT_EQ(frame.stream_index, 2) << "no DTS frame decoded";
        EXPECT_EQ(recording.audio_frames.front().channels, 2);
        EXPECT_EQ(recording.audio_frames.front().track_index, 1);
        const FfiMediaInfo info = ovra_get_media_info(player.get());
        EXPECT_EQ(info.audioSelectedIndex, 1);
        EXPECT_EQ(info.audioSelectionStatus, OVRA_SELECTION_FALLBACK) << "chosen by the fallback";
        player.stop();
    }
    const auto core = log.with("target_mode=dts_core_only");
    const auto compatible = log.with("target_mode=compatible_fallback");
    ASSERT_EQ(core.size(), 1u);
    ASSERT_EQ(compatible.size(), 1u);
    EXPECT_NE(core[0].find("current_stream=1 current_mode=primary target_stream=1"), std::string::npos) << core[0];
    EXPECT_NE(compatible[0].find("current_mode=dts_core_only target_stream=2"), std::string::npos) << compatible[0];
    EXPECT_EQ(log.with("restoring original audio path").size(), 0u);
    ovra_set_log_callback(nullptr, nullptr);
}

// The tone of decoded frames: the median over frames of each frame's own tone, taken from the
// first and last sign change of its mix (placed between samples), so a frame of decoder start-up
// noise or a cut-off tail does not move it; 0 without samples.
struct Heard {
    double seconds = 0;
    double hertz = 0;
};
Heard heard(const std::vector<AudioFrameRecord>& frames, double from, double to) {
    double seconds = 0;
    std::vector<double> tones;
    for (const AudioFrameRecord& frame : frames) {
        if (frame.pts < from || frame.pts >= to || frame.mix.empty()) continue;
        seconds += frame.duration();
        double first = -1, last = -1;
        std::size_t changes = 0;
        for (std::size_t i = 1; i < frame.mix.size(); ++i) {
            const float a = frame.mix[i - 1], b = frame.mix[i];
            if ((a < 0) == (b < 0)) continue;
            const double at = static_cast<double>(i - 1) + a / (a - b);
            if (changes++ == 0) first = at;
            last = at;
        }
        if (changes >= 3 && last > first)
            tones.push_back(static_cast<double>(changes - 1) * frame.sample_rate / (2 * (last - first)));
    }
    if (tones.empty()) return {seconds, 0};
    std::nth_element(tones.begin(), tones.begin() + tones.size() / 2, tones.end());
    return {seconds, tones[tones.size() / 2]};
}

// A DTS track whose extension the decoder cannot take (no such track can be made here): every
// packet fails unless the decoder runs in core-only mode.
class DtsDecodesOnlyAsCore final : public ovra::decoding::CodecBackend {
  public:
    int send(AVCodecContext* context, const AVPacket* packet) const override {
        int64_t core_only = 0;
        if (context->codec_id == AV_CODEC_ID_DTS && packet &&
            (av_opt_get_int(context, "core_only", AV_OPT_SEARCH_CHILDREN, &core_only) < 0 || core_only == 0))
            return AVERROR_INVALIDDATA;
        return CodecBackend::send(context, packet);
    }
};

TEST(BlurayAudioDisc, DtsThatDecodesOnlyAsCoreFallsBackToItsCoreAndPlaysIt) {
    FallbackLog log;
    ovra_set_log_callback(&FallbackLog::collect, &log);
    const DtsDecodesOnlyAsCore codec;
    {
        FfiCoreConfig config = test_config();
        config.preferred_audio_stream = 1;  // the deu DTS 5.1 track (880 Hz), the disc's second
        RecordingHost::Options options;
        options.keep_audio_mix = true;
        HostedPlayer player(config, options);
        player.get()->lanes.audio_codec_for_testing = &codec;
        ASSERT_EQ(player.open(ovidra::testing::build_path(OVIDRA_BLURAY_FIXTURE_DIR) + "/main.iso"), OVRA_OK);
        player.play();
        // Stream 2 is the DTS track.
        ASSERT_TRUE(player.host().wait_until(
            [](const auto& r) {
                std::size_t dts = 0;
                for (const auto& frame : r.audio_frames) dts += frame.stream_index == 2 ? 1 : 0;
                return dts >= 40;
            },
            30s));
        const auto recording = player.host().snapshot();
        for (const auto& frame : recording.audio_frames) {
            EXPECT_EQ(frame.stream_index, 2) << "the compatible track is never needed";
            EXPECT_EQ(frame.channels, 2) << "the core of a DTS track goes out as stereo";
        }
        EXPECT_NEAR(heard(recording.audio_frames, 0, 1e9).hertz, 880, 20);
        const FfiMediaInfo info = ovra_get_media_info(player.get());
        EXPECT_EQ(info.audioSelectedIndex, 1);
        EXPECT_EQ(info.audioSelectionStatus, OVRA_SELECTION_FALLBACK) << "chosen by the fallback";
        player.stop();
    }
    const auto core = log.with("target_mode=dts_core_only");
    ASSERT_EQ(core.size(), 1u);
    EXPECT_NE(core[0].find("current_mode=primary target_stream=2"), std::string::npos) << core[0];
    EXPECT_NE(core[0].find("reason=decoder_send_failed "), std::string::npos) << core[0];
    EXPECT_EQ(log.with("target_mode=compatible_fallback").size(), 0u);
    EXPECT_EQ(log.with("fallback applied").size(), 1u);
    EXPECT_EQ(log.with("restoring original audio path").size(), 0u);
    ovra_set_log_callback(nullptr, nullptr);
}

// pid_switch: 10 s clips; the eng 440 Hz track is at 0x1100 in the first, at 0x1102 in the
// second (0x1101 is the deu 880 Hz track in both). The title is read to its end long before
// the first clip's audio has been decoded, so the boundary is met with that audio still queued.
// The clock follows the pictures shown: against a wall clock a loaded machine decodes the
// pictures too slowly to show any, and without a shown tail the end is an error.
TEST(BlurayAudioDisc, AudioFollowsItsTrackOntoTheNextClipsPid) {
    RecordingHost::Options options;
    options.keep_audio_mix = true;
    options.audio.mode = AudioClockMode::kFollowVideo;
    HostedPlayer player(test_config(), options);
    ASSERT_EQ(player.open(ovidra::testing::build_path(OVIDRA_BLURAY_FIXTURE_DIR) + "/pid_switch.iso"), OVRA_OK);
    player.play();
    ASSERT_TRUE(player.host().wait_for_completion(90s));
    const auto recording = player.host().snapshot();
    ASSERT_FALSE(recording.audio_frames.empty());
    const int32_t first_stream = recording.audio_frames.front().stream_index;
    int32_t last_stream = first_stream;
    for (const AudioFrameRecord& frame : recording.audio_frames)
        if (frame.pts >= 10.5) last_stream = frame.stream_index;
    EXPECT_NE(last_stream, first_stream) << "the second clip's audio comes from its own PID";
    const Heard before = heard(recording.audio_frames, 1.0, 9.5);
    const Heard after = heard(recording.audio_frames, 10.5, 19.5);
    EXPECT_GT(before.seconds, 8.0);
    EXPECT_NEAR(before.hertz, 440, 20);
    EXPECT_GT(after.seconds, 8.0) << "audio goes on past the clip boundary";
    EXPECT_NEAR(after.hertz, 440, 20) << "the same (eng) track";
    player.stop();
}

// audio_dry: 120 s of video whose AC-3 track ends after 4 s; main: audio all along. The host's
// display takes 60 ms a picture (0.7 x real time), so the reader waits on a full video queue
// while the audio plays out in real time. Where the audio runs dry, non-key video packets that
// do not fit are dropped from 2 s on, and once the audio queue has stood empty beside the full
// video queue for more than 5 s the clock is moved to the newest queued picture.
struct DryAudioCase {
    const char* disc;
    bool runs_dry;
};

void PrintTo(const DryAudioCase& c, std::ostream* os) { *os << c.disc; }

class AudioRunningDry : public ::testing::TestWithParam<DryAudioCase> {};

TEST_P(AudioRunningDry, DropsNonKeyVideoAndMovesTheClockOnlyWhereTheAudioEnds) {
    const DryAudioCase c = GetParam();
    ovidra::testing::CoreLogLines log("");
    RecordingHost::Options options;
    options.video_frame_time = std::chrono::milliseconds(60);
    HostedPlayer player(test_config(), options);
    ASSERT_EQ(player.open(ovidra::testing::build_path(OVIDRA_BLURAY_FIXTURE_DIR) + "/" + c.disc + ".iso"), OVRA_OK);
    player.play();
    // Until the clock was moved, or (audio all along) four queue diagnostics (15 s of reading)
    // went by; pictures keep coming meanwhile.
    const auto done = [&] {
        if (c.runs_dry) return !log.starting("audio starvation recovery:").empty();
        return log.starting("read_thread queue_diag:").size() >= 4;
    };
    for (std::size_t frames = 10; !done(); frames += 10)
        if (!player.host().wait_for_video_frames(frames, 10s)) break;  // the end, or the output stopped
    const auto drops = log.starting("read_thread: dropping non-key compressed video packet after ");
    const auto recoveries = log.starting("audio starvation recovery:");
    if (!c.runs_dry) {
        EXPECT_TRUE(drops.empty()) << drops.front();
        EXPECT_TRUE(recoveries.empty()) << recoveries.front();
        player.stop();
        return;
    }
    ASSERT_FALSE(drops.empty());
    double depleted = 0.0;
    int count = 0, vq = 0, aq = -1;
    ASSERT_EQ(std::sscanf(drops.front().c_str(),
                          "read_thread: dropping non-key compressed video packet after %lfs audio depletion "
                          "(drop_count=%d vq=%d aq=%d)",
                          &depleted, &count, &vq, &aq),
              4)
        << drops.front();
    EXPECT_EQ(count, 1) << "the first drop is logged";
    EXPECT_GE(depleted, 2.0);
    EXPECT_GE(vq, 192);
    EXPECT_LE(aq, 1);
    if (drops.size() > 1) {
        EXPECT_NE(drops[1].find("drop_count=32 "), std::string::npos) << drops[1];
    }
    ASSERT_FALSE(recoveries.empty());
    double forced = 0.0;
    ASSERT_EQ(
        std::sscanf(recoveries.front().c_str(),
                    "audio starvation recovery: aq empty for >5s, forced audio clock to %lf (from video PTS)", &forced),
        1)
        << recoveries.front();
    EXPECT_GT(forced, 10.0) << "a picture queued well after the audio's end";
    EXPECT_LE(forced, 120.0);
    EXPECT_TRUE(player.host().wait_until(
        [&](const auto& r) { return !r.positions.empty() && r.positions.back().first >= forced - 1e-3; }, 10s))
        << "the position reports the moved clock";
    player.stop();
}

INSTANTIATE_TEST_SUITE_P(BlurayAudioDisc, AudioRunningDry,
                         ::testing::Values(DryAudioCase{"audio_dry", true}, DryAudioCase{"main", false}),
                         [](const auto& param) { return std::string(param.param.disc); });

}  // namespace
