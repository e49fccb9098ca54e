/*
 * Exercises the cloud branch of AI subtitle generation against a fake of the 115 cloud, from
 * choosing a stream to the cue that comes back. The fixture serves an HLS stream, answers the play
 * request for pick code pc1, seeds the same token on both sides and points the tool variables at a
 * shell script. Tests either call the extraction directly and look at its WAV or error code, or
 * run the whole pipeline through generate() and read its progress messages. The requests recorded
 * by the fake show what was fetched and how often.
 */
#include "subtitles/ai/cloud_audio_window.h"

#include <gtest/gtest.h>

#include <fstream>

#include "cloud/credential_store.h"
#include "common/json/strict_reader.h"
#include "platform/keychain/memory_secret_store.h"
#include "subtitles/ai/window_pipeline.h"
#include "testing/fake_cloud/fake_cloud.h"
#include "testing/paths/build_paths.h"
#include "testing/support/environment.h"
#include "testing/support/recording_emitter.h"
#include "testing/support/temp_folder.h"

namespace ovidra::ai_subtitles {
namespace {

namespace fs = std::filesystem;
using cloud115::ResolvedVideoSource;
using ovidra::testing::RecordedRequest;

// Reads its arguments like the subtitle tool and writes a one-cue SRT where --output says.
constexpr const char* kStandInTool = R"(#!/bin/sh
output=""
while [ $# -gt 0 ]; do
  if [ "$1" = "--output" ]; then output="$2"; shift; fi
  shift
done
printf '1\n00:00:01,000 --> 00:00:02,500\n云端对白\n\n' > "$output"
)";

TEST(CloudAudioSource, SmallestTranscodeWins) {
  const auto source = [](std::string id, std::uint64_t w, std::uint64_t h, bool origin = false) {
    return ResolvedVideoSource{.id = std::move(id), .label = "", .width = w, .height = h, .is_origin = origin};
  };
  struct Case {
    cloud115::VideoSources sources;
    const char* chosen;
  };
  // Sizes compare by pixel area: 1280x720 is 921600 against 2073600 for 1920x1080, so 720 wins,
  // while the origin is passed over although its 230400 is smaller. A 0x0 source loses to a
  // transcode with a known size but is still taken before the origin. Equal areas keep the earlier
  // entry, as with 640x360 and 360x640. The huge case multiplies 2^40 by 2^40, which wraps to 0 in
  // 64 bits and must not make it look smallest.
  const Case cases[] = {
      {{source("1080", 1920, 1080), source("720", 1280, 720), source("origin", 640, 360, true)}, "720"},
      {{source("zero", 0, 0), source("1080", 1920, 1080)}, "1080"},
      {{source("zero", 0, 0), source("origin", 1, 1, true)}, "zero"},
      {{source("a", 640, 360), source("b", 360, 640)}, "a"},
      {{source("huge", 1ull << 40, 1ull << 40), source("720", 1280, 720)}, "720"},
      {{source("origin", 640, 360, true)}, nullptr},
  };
  for (const Case& c : cases) {
    const ResolvedVideoSource* chosen = smallest_transcoded_source(c.sources);
    if (!c.chosen) {
      EXPECT_EQ(chosen, nullptr);
    } else {
      // Stops the test before the dereference below when nothing was chosen.
      ASSERT_NE(chosen, nullptr) << c.chosen;
      EXPECT_EQ(chosen->id, c.chosen);
    }
  }
}

// GoogleTest builds a new fixture for each test, so request counts, cached windows and the cancel
// flag do not carry over from one test to the next.
class CloudAudioWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The transcoded stream: a master playlist over the fixture's media playlist and segments.
    const fs::path fixture = fs::path(ovidra::testing::build_path(OVIDRA_FIXTURE_DIR)) / "hls";
    fs::create_directories(stream_);
    for (const auto& entry : fs::directory_iterator(fixture))
      fs::copy_file(entry.path(), stream_ / entry.path().filename());
    // The variant to follow is the 300000 one, listed last. Taking the first variant would ask for
    // missing-hi.m3u8, and reading the I-frame entry as an ordinary variant would make its 1000
    // the lowest bandwidth.
    std::ofstream(stream_ / "master.m3u8") << "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000\nmissing-hi.m3u8\n"
                                              "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=1000,URI=\"iframes.m3u8\"\n"
                                              "#EXT-X-STREAM-INF:BANDWIDTH=300000\nstream.m3u8\n";
    // The pt-1 given here matches the X-Play-Token in the small source's headers; change both
    // together.
    const std::string base = fake_.serve_hls(stream_, "/hls/v1", "pt-1");
    const json::Value small = {{"url", base + "/master.m3u8?t=9999999999"},
                               {"definition", 1},
                               {"width", 640},
                               {"height", 360},
                               {"headers", {{"X-Play-Token", "pt-1"}}}};
    // Listed before the small source, so a choice by position instead of size would leave the
    // served stream.
    const json::Value large = {
        {"url", "https://cdn.115.com/hls/never/1080.m3u8"}, {"definition", 3}, {"width", 1920}, {"height", 1080}};
    fake_.set_video_answers(
        "pc1",
        {.open_play = json::Value{{"state", true}, {"data", {{"video_url", json::Value::array({large, small})}}}}});

    // The fake and the secret store below must hold the same token pair.
    fake_.issue_tokens("fake-access-seeded", "fake-refresh-seeded");
    auto secrets = std::make_shared<keychain::MemorySecretStore>();
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    // A returned value is an error, so false means the token was stored. The expiry lies 7200
    // seconds, two hours, ahead, which keeps the token current by the clock; a test that needs it
    // rejected expires it at the fake instead.
    ASSERT_FALSE(cloud115::store_persisted_token(*secrets, {"fake-access-seeded", "fake-refresh-seeded", now + 7200}));
    cloud115::CloudSettings settings;
    settings.endpoints = fake_.endpoints();
    settings.secrets = secrets;
    settings.data_folder = data_.path();
    state_ = std::make_unique<cloud115::Cloud115State>(std::move(settings));

    tool_ = work_ / "videocaptioner";
    // The temporary stream closes at the end of the statement, so the script is complete on disk
    // before it is made executable and run.
    std::ofstream(tool_) << kStandInTool;
    fs::permissions(tool_, fs::perms::owner_all);
    testing::set_or_unset_env("OVIDRA_FFMPEG_BIN", "/usr/bin/ffmpeg");
    testing::set_or_unset_env("OVIDRA_VIDEOCAPTIONER_BIN", tool_.c_str());
  }

  // The spaces around pc1 have to be trimmed before the lookup, since the fake's answer is stored
  // under the bare code. The window starts at 9 s and lasts 10 s.
  CloudAudioInputs inputs() const {
    return {"/usr/bin/ffmpeg", " pc1 ", work_ / "r1-hls", work_ / "r1.wav", 9, 10, cancel_};
  }
  // Counts recorded requests, so a retry or a second read of the same file shows up as a higher
  // number.
  std::size_t fetches(const std::string& name) const { return fake_.requests_to("/hls/v1/" + name).size(); }

  // Asks the pipeline for a 60 s window from 9 s. The id names the working files in the cache
  // folder, such as cloud-1-hls and cloud-1.wav, so a test can look for them afterwards.
  std::variant<json::Value, CommandError> generate(const std::string& id) {
    AiSubtitleRequest request{id, std::nullopt, "pc1", "bijian", "auto", "original", "bing", 9, 60};
    PipelineServices services{data_.path(), events_, registry_, nullptr, std::nullopt};
    services.cloud_audio = cloud_audio_attempt(*state_);
    return generate_ai_subtitle_window(services, request);
  }

  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& event : events_.events_named("ai-subtitle-progress")) out.push_back(event.payload["message"]);
    return out;
  }

  // Must stay declared before stream_, whose initializer uses it; members are built in declaration
  // order.
  ovidra::testing::TempFolder work_;
  ovidra::testing::TempFolder data_;
  fs::path stream_ = work_ / "stream";
  fs::path tool_;
  ovidra::testing::FakeCloud fake_;
  // Declared after fake_, so it is destroyed first and the fake outlives the state that talks to
  // it. It is a pointer because its settings are complete only in SetUp.
  std::unique_ptr<cloud115::Cloud115State> state_;
  runtime::SharedFlag cancel_;
  ovidra::testing::RecordingEmitter events_;
  AiTaskRegistry registry_;
};

TEST_F(CloudAudioWindowTest, TheSmallestStreamsWindowIsCopiedAndCut) {
  ASSERT_EQ(extract_cloud_audio_window(*state_, inputs()), std::nullopt);
  EXPECT_EQ(fetches("master.m3u8"), 1u);
  EXPECT_EQ(fetches("stream.m3u8"), 2u);  // followed once, read again for the window
  // With 2 s segments the window from 9 s to 19 s starts inside seg004 (8 to 10 s) and ends inside
  // seg009 (18 to 20 s), so the neighbours on either side must not be downloaded.
  EXPECT_EQ(fetches("seg003.ts") + fetches("seg010.ts"), 0u);
  for (const char* segment : {"seg004.ts", "seg009.ts"}) EXPECT_EQ(fetches(segment), 1u) << segment;
  // A direct extraction leaves its folder in place; in the pipeline tests it is gone after
  // success.
  EXPECT_TRUE(fs::is_regular_file(work_ / "r1-hls" / "window.m3u8"));
  // 16 kHz mono 16-bit PCM: about 10 s of audio.
  const auto bytes = fs::file_size(work_ / "r1.wav");
  // 16000 samples of 2 bytes make 32000 bytes a second, after a 44-byte WAV header. Ten seconds
  // are 320000 bytes, and the tolerance of 0.2 s allows 6400 either way.
  EXPECT_NEAR(static_cast<double>(bytes - 44) / 32000.0, 10.0, 0.2);
}

TEST_F(CloudAudioWindowTest, AttemptFailuresKeepTheirCodes) {
  struct Case {
    const char* pick;
    const char* code;
  };
  fake_.set_video_answers("origin-only",
                          {.open_play = json::Value{{"state", true}, {"data", {{"video_url", json::Value::array()}}}}});
  fake_.set_video_answers(
      "mp4", {.open_play = *json::parse_strict(
                  R"({"state":true,"data":{"video_url":[{"url":"https://cdn.115.com/v.mp4","definition":1}]}})")});
  // Two spaces must count as no pick code at all. The other two codes get an answer from the cloud
  // and fail on what it contains: an empty source list, and a source that is not HLS.
  for (const Case& c : {Case{"  ", "cloud_file_missing_pick_code"}, Case{"origin-only", "cloud_video_sources_empty"},
                        Case{"mp4", "cloud_ai_stream_not_hls"}}) {
    CloudAudioInputs in = inputs();
    in.pick_code = c.pick;
    const std::optional<CommandError> error = extract_cloud_audio_window(*state_, in);
    ASSERT_TRUE(error) << c.pick;
    EXPECT_EQ(error->code, c.code) << c.pick;
  }
  // The source is refused without a single request for the file itself.
  EXPECT_TRUE(fake_.requests_to("/v.mp4").empty());

  // A master playlist that names itself: three fetches, then the nesting error.
  fake_.server().reply("GET", "/hls/v1/nest.m3u8",
                       {.status = 200, .headers = {}, .body = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nnest.m3u8\n"});
  fake_.set_video_answers(
      "nested", {.open_play = *json::parse_strict(
                     R"({"state":true,"data":{"video_url":[{"url":"https://cdn.115.com/hls/v1/nest.m3u8"}]}})")});
  CloudAudioInputs nested = inputs();
  nested.pick_code = "nested";
  const std::optional<CommandError> error = extract_cloud_audio_window(*state_, nested);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, "cloud_ai_playlist_nested");
  EXPECT_EQ(error->message, "115 返回的 AI 音频清单嵌套层级异常");
  // The first fetch and two followed variants make three. Only the nesting limit ends this, since
  // each reply names the same playlist again.
  EXPECT_EQ(fetches("nest.m3u8"), 3u);

  // Done last because the inputs() built from here on carry the set flag.
  cancel_.set();
  EXPECT_EQ(extract_cloud_audio_window(*state_, inputs())->code, "ai_subtitle_cancelled");
}

TEST_F(CloudAudioWindowTest, TheRefreshedTokenIsTriedOnce) {
  // The token expires at the fake only; the stored expiry is still two hours ahead, so the
  // rejection comes with the first play request.
  fake_.expire_access_token();
  ASSERT_EQ(extract_cloud_audio_window(*state_, inputs()), std::nullopt);
  EXPECT_EQ(fake_.renewals(), 1);
  // One refused request, one renewal and one repeat make two play requests; a higher count would
  // mean the retry loops.
  EXPECT_EQ(fake_.requests_to("/open/video/play").size(), 2u);
}

TEST_F(CloudAudioWindowTest, PipelineTranscribesACloudWindow) {
  const auto outcome = generate("cloud-1");
  ASSERT_TRUE(std::holds_alternative<json::Value>(outcome)) << std::get<CommandError>(outcome).message;
  const json::Value& result = std::get<json::Value>(outcome);
  EXPECT_EQ(result["cached"], false);
  ASSERT_EQ(result["cues"].size(), 1u);
  // The tool's cue starts 1 s into the window and the window starts at 9 s, so on the film's
  // timeline it is 9 + 1 = 10 s.
  EXPECT_EQ(result["cues"][0]["startSeconds"], 10.0);
  EXPECT_EQ(result["cues"][0]["text"], "云端对白");
  EXPECT_EQ(messages(),
            (std::vector<std::string>{"正在准备媒体音频流", "正在读取当前云端音频片段", "正在通过 必剪云 识别语音",
                                      "正在合并 AI 字幕时间轴", "当前片段已生成，播放时会自动续段"}));
  EXPECT_FALSE(fs::exists(data_ / "cache" / "ai-subtitles" / "cloud-1-hls"));
  EXPECT_FALSE(fs::exists(data_ / "cache" / "ai-subtitles" / "cloud-1.wav"));

  // The window is cached now: served again without the stream.
  fake_.server().clear_requests();
  // A new id for the same video and window must still hit the cache, so the id may not be part of
  // what identifies a cached window.
  const auto again = generate("cloud-2");
  ASSERT_TRUE(std::holds_alternative<json::Value>(again));
  EXPECT_EQ(std::get<json::Value>(again)["cached"], true);
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(CloudAudioWindowTest, ASecondAttemptMayStillSucceed) {
  // These 404 replies make the first attempt fail; the second gets through once they are used up,
  // so the retry message appears exactly once.
  fake_.server().fail_next("GET", "/hls/v1/master.m3u8", {.status = 404}, 3);
  const auto outcome = generate("retried");
  ASSERT_TRUE(std::holds_alternative<json::Value>(outcome)) << std::get<CommandError>(outcome).message;
  const std::vector<std::string> sent = messages();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "云端音频地址暂时不可读，正在刷新后重试"), 1);
  EXPECT_EQ(sent.back(), "当前片段已生成，播放时会自动续段");
  EXPECT_FALSE(fs::exists(data_ / "cache" / "ai-subtitles" / "retried-hls"));
}

TEST_F(CloudAudioWindowTest, TwoFailedAttemptsLeaveADiagnosticFolder) {
  // Segments that are no media: the window downloads, FFmpeg cannot cut it.
  for (int i = 0; i < 15; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "seg%03d.ts", i);
    // Overwrites the served files under their own names, so the playlist still matches and the
    // downloads succeed. Each file is 22 bytes, which the total below depends on.
    std::ofstream(stream_ / name, std::ios::trunc) << "<html>not media</html>";
  }
  const auto outcome = generate("broken");
  ASSERT_TRUE(std::holds_alternative<CommandError>(outcome));
  const CommandError& error = std::get<CommandError>(outcome);
  EXPECT_EQ(error.code, "ai_subtitle_cloud_audio_extract_failed");
  EXPECT_TRUE(error.retryable);
  EXPECT_NE(
      error.message.find("first_code=ai_subtitle_audio_extract_failed; retry_code=ai_subtitle_audio_extract_failed"),
      std::string::npos)
      << error.message;
  // The 60 s window from 9 s runs past the end of the stream, so it covers seg004 to seg014: 11
  // segments of 22 bytes, 242 in total.
  EXPECT_NE(error.message.find("HLS 本地化统计：segments=11; total_bytes=242;"), std::string::npos) << error.message;
  EXPECT_NE(error.message.find("payloads=html"), std::string::npos);
  const std::vector<std::string> sent = messages();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "云端音频地址暂时不可读，正在刷新后重试"), 1);
  // One download per attempt: the second starts over and does not reuse the first one's segments.
  EXPECT_EQ(fetches("seg004.ts"), 2u);

  const fs::path kept = data_ / "cache" / "ai-subtitles" / "broken-hls";
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(kept)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"diagnostic-window.m3u8", "diagnostic.txt", "first-segment-head.bin"}));
  EXPECT_FALSE(fs::exists(data_ / "cache" / "ai-subtitles" / "broken.wav"));
}

}  // namespace
}  // namespace ovidra::ai_subtitles
