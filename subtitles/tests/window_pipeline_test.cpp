/*
 * Runs the whole window pipeline against real media, with a shell script standing in for the
 * recognition and translation tool. Each request names a medium and a time window; the pipeline
 * extracts its audio, has it transcribed and translated, merges the cues and stores them for
 * reuse. The tests observe the returned JSON, the recorded progress events, the files left behind
 * and the log the script appends to on each run. Environment variables steer both the pipeline and
 * the script, so they must be set before a request is made.
 */
#include "subtitles/ai/window_pipeline.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "subtitles/ai/ai_cache.h"
#include "testing/support/environment.h"
#include "testing/support/process_watch.h"
#include "testing/support/recording_emitter.h"
#include "testing/support/temp_folder.h"

namespace ovidra::ai_subtitles {
namespace {

namespace fs = std::filesystem;

// Reads the tool's own arguments and writes a valid SRT where --output says; STANDIN_MODE makes
// translation fail or recognition hang (recording the helper's pid in STANDIN_PID_FILE). With
// STANDIN_KEEP set, each recognised audio window is copied into that folder.
constexpr const char* kStandInTool = R"(#!/bin/sh
command="$1"; shift
input="$1"
output=""
while [ $# -gt 0 ]; do
  if [ "$1" = "--output" ]; then output="$2"; shift; fi
  shift
done
echo "$command" >> "$STANDIN_LOG"
if [ "$command" = "transcribe" ] && [ -n "$STANDIN_KEEP" ]; then
  cp "$input" "$STANDIN_KEEP/$(ls "$STANDIN_KEEP" | wc -l).wav"
fi
if [ "$command" = "transcribe" ] && [ "$STANDIN_MODE" = "hang" ]; then
  sleep 60 & echo $! > "$STANDIN_PID_FILE.tmp"; mv "$STANDIN_PID_FILE.tmp" "$STANDIN_PID_FILE"; wait; exit 1
fi
if [ "$command" = "translate" ] && [ "$STANDIN_MODE" = "no-translation" ]; then
  echo "translation refused for https://api.example/v1?key=secret" >&2; exit 3
fi
if [ "$command" = "transcribe" ]; then text="spoken line"; else text="译文"; fi
printf '1\n00:00:01,000 --> 00:00:02,500\n%s\n\n' "$text" > "$output"
)";

class WindowPipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_ = folder_.path() / "bin" / "videocaptioner";
    fs::create_directories(tool_.parent_path());
    // The temporary stream closes at the end of this statement, so the script is complete and no
    // longer open for writing before it is run.
    std::ofstream(tool_) << kStandInTool;
    fs::permissions(tool_, fs::perms::owner_all);
    medium_ = folder_.path() / "films" / "speech.m4a";
    fs::create_directories(medium_.parent_path());
    // The tone lasts 130 seconds, so the default window from 60 to 120 lies wholly inside the
    // medium. Redirecting input keeps ffmpeg from reading the terminal.
    const std::string generate = "/usr/bin/ffmpeg -v error -f lavfi -i sine=frequency=440:duration=130 -c:a aac -y '" +
                                 medium_.string() + "' < /dev/null";
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without its
    // medium.
    ASSERT_EQ(std::system(generate.c_str()), 0);
    testing::set_or_unset_env("OVIDRA_FFMPEG_BIN", "/usr/bin/ffmpeg");
    testing::set_or_unset_env("OVIDRA_VIDEOCAPTIONER_BIN", tool_.c_str());
    testing::set_or_unset_env("STANDIN_LOG", (folder_.path() / "tool.log").c_str());
    testing::set_or_unset_env("STANDIN_PID_FILE", (folder_.path() / "helper.pid").c_str());
    testing::set_or_unset_env("STANDIN_MODE", "");
  }

  AiSubtitleRequest request(std::string id, double start = 60) const {
    // The values are positional and must follow the field order of the struct; the last two are
    // the window's start and its length in seconds.
    return AiSubtitleRequest{std::move(id), medium_.string(), std::nullopt, "bijian", "auto",
                             "zh-cn",       "bing",           start,        60};
  }

  std::variant<json::Value, CommandError> generate(const AiSubtitleRequest& r) {
    // Every call shares the fixture's data folder, emitter and registry, so a later request in the
    // same test sees what an earlier one cached.
    return generate_ai_subtitle_window(PipelineServices{data_.path(), events_, registry_, nullptr, std::nullopt}, r);
  }

  json::Value result_of(const std::variant<json::Value, CommandError>& outcome) {
    if (const auto* error = std::get_if<CommandError>(&outcome)) {
      // ASSERT macros need a void function, so the error is recorded here and a null value
      // returned.
      ADD_FAILURE() << error->code << ": " << error->message;
      return nullptr;
    }
    return std::get<json::Value>(outcome);
  }

  std::vector<std::string> states() const {
    std::vector<std::string> names;
    for (const auto& event : events_.events_named("ai-subtitle-progress")) names.push_back(event.payload["state"]);
    return names;
  }

  // Declared first, so it is built before SetUp changes anything. STANDIN_KEEP and PATH are listed
  // because single tests change them.
  testing::SavedEnvironment saved_{"OVIDRA_FFMPEG_BIN",
                                   "OVIDRA_VIDEOCAPTIONER_BIN",
                                   "STANDIN_LOG",
                                   "STANDIN_PID_FILE",
                                   "STANDIN_MODE",
                                   "STANDIN_KEEP",
                                   "PATH"};
  testing::TempFolder folder_;
  testing::TempFolder data_;
  testing::RecordingEmitter events_;
  AiTaskRegistry registry_;
  fs::path tool_;
  fs::path medium_;
};

TEST_F(WindowPipelineTest, GeneratesAWindowThenServesItFromTheCacheWithoutRunningTools) {
  // The spaces around the id are deliberate: it must come back trimmed as "w1".
  const json::Value first = result_of(generate(request(" w1 ")));
  EXPECT_EQ(first["requestId"], "w1");
  EXPECT_EQ(first["cached"], false);
  EXPECT_EQ(first["windowStart"], 60.0);
  EXPECT_EQ(first["windowEnd"], 120.0);
  EXPECT_EQ(first["message"], "当前片段已生成，播放时会自动续段");
  // The script writes a cue from 1.0 to 2.5 seconds, relative to the extracted audio; adding the
  // window start of 60 gives 61.0 to 62.5.
  EXPECT_EQ(first["cues"].dump(), R"([{"startSeconds":61.0,"endSeconds":62.5,"text":"译文"}])");
  EXPECT_EQ(states(), (std::vector<std::string>{"resolving", "extracting", "transcribing", "translating", "merging",
                                                "completed"}));
  const fs::path folder = window_length_directory(
      ai_cache_directory(data_.path(), "local:" + medium_.string(), "bijian", "auto", "zh-cn", "bing"), 60);
  // The window start names the file in milliseconds, padded to twelve digits: 60 s becomes
  // 000000060000. The untranslated recognition is kept beside the translation.
  EXPECT_TRUE(fs::exists(folder / "window-000000060000.srt"));
  EXPECT_TRUE(fs::exists(folder / "original-window-000000060000.srt"));
  EXPECT_TRUE(fs::is_empty(data_.path() / "cache" / "ai-subtitles"));
  EXPECT_EQ(registry_.is_registered("w1"), false);

  // A stand-in FFmpeg that only logs: the cache hit must run neither tool.
  const fs::path ffmpeg = folder_.path() / "bin" / "ffmpeg";
  std::ofstream(ffmpeg) << "#!/bin/sh\necho ffmpeg >> \"$STANDIN_LOG\"\nexit 1\n";
  fs::permissions(ffmpeg, fs::perms::owner_all);
  testing::set_or_unset_env("OVIDRA_FFMPEG_BIN", ffmpeg.c_str());
  const auto log_size = fs::file_size(folder_.path() / "tool.log");
  // Without clearing, states() would also list the six events of the first request.
  events_.clear();
  const json::Value second = result_of(generate(request("w2")));
  EXPECT_EQ(second["cached"], true);
  EXPECT_EQ(second["message"], "已加载缓存字幕，播放时会自动续段");
  EXPECT_EQ(second["cues"], first["cues"]);
  EXPECT_EQ(states(), (std::vector<std::string>{"resolving", "completed"}));
  EXPECT_EQ(fs::file_size(folder_.path() / "tool.log"), log_size);

  // The tools are looked up before the cache: without FFmpeg even a cached window is refused.
  testing::set_or_unset_env("OVIDRA_FFMPEG_BIN", nullptr);
  // PATH is emptied as well, so an installed FFmpeg cannot be found there.
  testing::set_or_unset_env("PATH", "");
  const auto refused = generate(request("w3"));
  ASSERT_TRUE(std::holds_alternative<CommandError>(refused));
  EXPECT_EQ(std::get<CommandError>(refused).code, "ai_subtitle_ffmpeg_missing");
}

// The standard output of a shell command line.
std::string command_output(const std::string& line) {
  // Only standard output is collected and the exit status is dropped; if the shell cannot be
  // started the result is empty.
  std::string out;
  FILE* pipe = ::popen(line.c_str(), "r");
  if (!pipe) return out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  ::pclose(pipe);
  return out;
}

TEST_F(WindowPipelineTest, AFiveMinuteSpokenFilmIsSubtitledWindowByWindow) {
  // An espeak-ng voice, repeated under a small test picture for five minutes.
  const fs::path speech = folder_.path() / "speech.wav";
  const fs::path film = folder_.path() / "films" / "spoken.mkv";
  const std::string voice = "/usr/bin/espeak-ng -w '" + speech.string() +
                            "' 'This film speaks. Every window of it holds a few spoken words.' < /dev/null";
  ASSERT_EQ(std::system(voice.c_str()), 0);
  // The voice clip is looped without end, so -t 300 is what stops the output at five minutes.
  const std::string mux =
      "/usr/bin/ffmpeg -v error -f lavfi -i testsrc2=size=160x90:rate=5:duration=300 "
      "-stream_loop -1 -i '" +
      speech.string() + "' -t 300 -c:v libx264 -preset ultrafast -c:a aac -y '" + film.string() + "' < /dev/null";
  ASSERT_EQ(std::system(mux.c_str()), 0);
  const fs::path kept = folder_.path() / "windows";
  fs::create_directories(kept);
  // The script names each copy after the number of files already there. Windows are requested in
  // order, so 0.wav is the first minute and 4.wav the fifth.
  testing::set_or_unset_env("STANDIN_KEEP", kept.c_str());

  for (int window = 0; window < 5; ++window) {
    const double start = 60.0 * window;
    AiSubtitleRequest r = request("film-" + std::to_string(window), start);
    r.media_path = film.string();
    const json::Value result = result_of(generate(r));
    EXPECT_EQ(result["cached"], false) << window;
    EXPECT_EQ(result["windowStart"], start);
    EXPECT_EQ(result["windowEnd"], start + 60.0);
    // The answer holds the merged cues of every window made so far, in time order.
    ASSERT_EQ(result["cues"].size(), static_cast<std::size_t>(window + 1));
    // Each window's cue starts one second into it, so the third window (made = 2) must give 121.0.
    // This catches both a missing offset and one applied twice on merging.
    for (int made = 0; made <= window; ++made) EXPECT_EQ(result["cues"][made]["startSeconds"], 60.0 * made + 1.0);
  }
  const auto progress = events_.events_named("ai-subtitle-progress");
  EXPECT_EQ(std::count_if(progress.begin(), progress.end(),
                          [](const auto& event) { return event.payload["state"] == "completed"; }),
            5);
  EXPECT_EQ(progress.back().payload["requestId"], "film-4");

  // Each window the tool heard is a minute of the voice, not silence.
  for (int window = 0; window < 5; ++window) {
    const std::string wav = (kept / (std::to_string(window) + ".wav")).string();
    const double seconds = std::stod(command_output(
        "/usr/bin/ffprobe -v error -show_entries format=duration -of csv=p=0 '" + wav + "' < /dev/null"));
    EXPECT_NEAR(seconds, 60.0, 0.1) << window;
    // FFmpeg prints the volumedetect figures to standard error, hence the 2>&1.
    const std::string levels =
        command_output("/usr/bin/ffmpeg -hide_banner -i '" + wav + "' -af volumedetect -f null - 2>&1 < /dev/null");
    const auto at = levels.find("max_volume: ");
    ASSERT_NE(at, std::string::npos) << levels;
    // 12 is the length of "max_volume: "; the number after it is in decibels, and stod stops at
    // the unit.
    EXPECT_GT(std::stod(levels.substr(at + 12)), -30.0) << window;
  }
}

TEST_F(WindowPipelineTest, AFailedFreeTranslationShowsTheOriginalAndIsRetriedFromTheStoredRecognition) {
  // The script now fails on translate but still transcribes, so the result must carry the
  // recognised text and be marked degraded.
  testing::set_or_unset_env("STANDIN_MODE", "no-translation");
  const json::Value degraded = result_of(generate(request("d1")));
  EXPECT_EQ(degraded["degraded"], true);
  EXPECT_EQ(degraded["fallbackStart"], 60.0);
  EXPECT_EQ(degraded["message"], "免费翻译服务暂不可用，已显示原文；可稍后重试翻译");
  EXPECT_EQ(degraded["cues"][0]["text"], "spoken line");

  testing::set_or_unset_env("STANDIN_MODE", "");
  // Removing the log makes its first line belong to the retry. Had recognition run again, that
  // line would be "transcribe", since it comes before translation.
  fs::remove(folder_.path() / "tool.log");
  const json::Value retried = result_of(generate(request("d2")));
  EXPECT_EQ(retried["degraded"], false);
  EXPECT_EQ(retried["cues"][0]["text"], "译文");
  std::ifstream log(folder_.path() / "tool.log");
  std::string line;
  std::getline(log, line);
  EXPECT_EQ(line, "translate");  // the stored recognition was reused
}

TEST_F(WindowPipelineTest, CancelKillsTheToolsProcessGroup) {
  testing::set_or_unset_env("STANDIN_MODE", "hang");
  const fs::path pid_file = folder_.path() / "helper.pid";
  std::thread canceller([&] {
    // Waits up to 30 seconds (1500 × 20 ms) so that the cancel lands while the tool is running.
    // The script writes the pid to a temporary name and renames it, so once the file exists its
    // content is complete.
    for (int i = 0; i < 1500 && !fs::exists(pid_file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(registry_.cancel("c1"));
  });
  const auto outcome = generate(request("c1"));
  // Joined before any assertion: a failing ASSERT returns from the test, and destroying a joinable
  // thread would terminate the process.
  canceller.join();
  ASSERT_TRUE(std::holds_alternative<CommandError>(outcome));
  EXPECT_EQ(std::get<CommandError>(outcome), (CommandError{"ai_subtitle_cancelled", "AI 字幕生成已取消", false}));
  EXPECT_EQ(states().back(), "cancelled");
  std::ifstream in(pid_file);
  pid_t helper = 0;
  in >> helper;
  ASSERT_GT(helper, 0);
  // The helper is the script's background sleep, not the script itself. Ending only the shell
  // would leave it running for up to a minute.
  EXPECT_TRUE(ovidra::testing::process_ended(helper));
  EXPECT_EQ(registry_.is_registered("c1"), false);
}

TEST_F(WindowPipelineTest, RefusedRequestsTouchNothing) {
  const auto traversal = generate(request("../x"));
  EXPECT_EQ(std::get<CommandError>(traversal).code, "ai_subtitle_request_invalid");
  // An id of spaces is trimmed to nothing and has its own message.
  EXPECT_EQ(std::get<CommandError>(generate(request("  "))).message, "AI 字幕任务标识为空");
  AiSubtitleRequest bad_engine = request("e1");
  bad_engine.engine = "other";
  EXPECT_EQ(std::get<CommandError>(generate(bad_engine)).code, "ai_subtitle_engine_invalid");
  AiSubtitleRequest missing = request("m1");
  missing.media_path = (folder_.path() / "none.mkv").string();
  const CommandError unavailable = std::get<CommandError>(generate(missing));
  EXPECT_EQ(unavailable.code, "ai_subtitle_media_unavailable");
  // The diagnostic text is matched in full, so changing a field, its order or the window format
  // (60-120s) breaks this check.
  EXPECT_EQ(unavailable.message,
            "诊断：code=ai_subtitle_media_unavailable; request=m1; source=local; engine=bijian; window=60-120s; "
            "retryable=false\n原因：当前本地媒体文件不可读取");
  // Checked after all four refusals, so none of them may have created the subtitle folder.
  EXPECT_FALSE(fs::exists(data_.path() / "subtitles"));
}

}  // namespace
}  // namespace ovidra::ai_subtitles
