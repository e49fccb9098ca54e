/*
 * Checks the parts that prepare and run the external tools of AI subtitles: option checks,
 * settings from environment and secret store, command lines, error excerpts and the probe for
 * installed tools. Tests that depend on the environment share a fixture that clears the relevant
 * variables first, so each starts from a known state. One test runs a real FFmpeg on a sample
 * video and needs it to be found on the machine.
 */
#include "subtitles/ai/ai_tools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "platform/keychain/memory_secret_store.h"
#include "testing/paths/build_paths.h"
#include "testing/support/environment.h"
#include "testing/support/temp_folder.h"

namespace ovidra::ai_subtitles {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = ovidra::testing::build_path(OVIDRA_FIXTURE_DIR);

// Flattens both outcomes to one string, so a single comparison can expect either a normalised
// value or an error code.
std::string normalized_or_code(const std::variant<std::string, CommandError>& result) {
  if (const auto* error = std::get_if<CommandError>(&result)) return error->code;
  return std::get<std::string>(result);
}

TEST(AiSettingsTest, NormalisesAndRefuses) {
  // Input is trimmed and lowered before it is compared with the accepted values; an empty engine
  // is refused, not replaced by a default.
  EXPECT_EQ(normalized_or_code(normalize_engine(" Whisper-API ")), "whisper-api");
  EXPECT_EQ(normalized_or_code(normalize_engine("")), "ai_subtitle_engine_invalid");
  EXPECT_EQ(normalized_or_code(normalize_language("JA")), "ja");
  EXPECT_EQ(normalized_or_code(normalize_language("fr")), "ai_subtitle_language_invalid");
  EXPECT_EQ(normalized_or_code(normalize_subtitle_language("Bilingual")), "bilingual");
  EXPECT_EQ(normalized_or_code(normalize_translator("deepl")), "ai_subtitle_translator_invalid");
}

class AiEnvironmentTest : public ::testing::Test {
 protected:
  // Names the variables the tests of this fixture may change. A test that sets another one needs
  // to add it here and, if its outside value could matter, to the list in `SetUp`.
  testing::SavedEnvironment saved_{"OVIDRA_TRANSLATION_THREADS",
                                   "OVIDRA_TRANSLATION_API_KEY",
                                   "OVIDRA_TRANSLATION_API_BASE",
                                   "OVIDRA_TRANSLATION_MODEL",
                                   "OPENAI_API_KEY",
                                   "OPENAI_BASE_URL",
                                   "OVIDRA_WHISPER_API_KEY",
                                   "OVIDRA_WHISPER_API_BASE",
                                   "OVIDRA_WHISPER_API_MODEL",
                                   "OVIDRA_FFMPEG_BIN",
                                   "OVIDRA_VIDEOCAPTIONER_BIN",
                                   "PATH"};
  void SetUp() override {
    // A null value unsets the variable. Without this, keys or tool paths set on the developer's
    // machine would change the results. `PATH` is left alone here, and the probe test replaces it
    // itself.
    for (const char* name :
         {"OVIDRA_TRANSLATION_THREADS", "OVIDRA_TRANSLATION_API_KEY", "OVIDRA_TRANSLATION_API_BASE",
          "OVIDRA_TRANSLATION_MODEL", "OPENAI_API_KEY", "OPENAI_BASE_URL", "OVIDRA_WHISPER_API_KEY",
          "OVIDRA_WHISPER_API_BASE", "OVIDRA_WHISPER_API_MODEL", "OVIDRA_FFMPEG_BIN", "OVIDRA_VIDEOCAPTIONER_BIN"}) {
      testing::set_or_unset_env(name, nullptr);
    }
  }
  // Secrets live in memory, so the tests neither read nor change the user's keychain.
  keychain::MemorySecretStore secrets_;
};

TEST_F(AiEnvironmentTest, ThreadCountRule) {
  // Numbers are held to 1..5, and text that is no unsigned number gives the default of 3. The run
  // of nines exceeds 64 bits and still counts as large, giving 5, not the default. Leading zeros
  // do not count towards the size, so the long last entry is simply 2.
  const std::vector<std::pair<const char*, unsigned>> cases = {{nullptr, 3},
                                                               {"0", 1},
                                                               {"+4", 4},
                                                               {"9", 5},
                                                               {"99999999999999999999", 5},
                                                               {"-1", 3},
                                                               {"x", 3},
                                                               {" 2 ", 2},
                                                               {"001", 1},
                                                               {"0004", 4},
                                                               {"000", 1},
                                                               {"+007", 5},
                                                               {"00000000000000000000002", 2}};
  for (const auto& [value, count] : cases) {
    testing::set_or_unset_env("OVIDRA_TRANSLATION_THREADS", value);
    EXPECT_EQ(translation_thread_count(), count) << (value ? value : "unset");
  }
}

TEST_F(AiEnvironmentTest, LlmSettingsOrderAndTheChildEnvironment) {
  EXPECT_FALSE(llm_settings(&secrets_));
  testing::set_or_unset_env("OPENAI_API_KEY", "sk-openai");
  EXPECT_FALSE(llm_settings(&secrets_));  // a key without its base URL does not count
  testing::set_or_unset_env("OPENAI_BASE_URL", "https://llm.example/v1");
  EXPECT_EQ(llm_settings(&secrets_)->provider, "OpenAI 兼容接口");
  // From here a stored key exists next to the complete environment pair, and the stored one wins.
  // The blanks around it are trimmed on reading.
  ASSERT_FALSE(secrets_.write("ai-subtitles-siliconcloud-api-key", "  sk-stored  "));
  const LlmSettings stored = *llm_settings(&secrets_);
  EXPECT_EQ(stored.api_key, "sk-stored");
  EXPECT_EQ(stored.provider, "SiliconCloud");
  EXPECT_EQ(stored.model, "deepseek-ai/DeepSeek-V3");

  process::ProcessCommand command{"/bin/true", {"--x"}, {}};
  ASSERT_FALSE(configure_ai_llm_command(command, &secrets_));
  // The key travels in the child's environment; the argument list must stay as it was.
  EXPECT_EQ(command.arguments, std::vector<std::string>{"--x"});
  EXPECT_EQ(command.environment[0], (std::pair<std::string, std::string>{"OPENAI_API_KEY", "sk-stored"}));

  process::ProcessCommand whisper{"/bin/true", {}, {}};
  // Whisper does not take the stored key: with the same store it uses the `OPENAI_*` pair. The
  // third value is the model used when none is set.
  ASSERT_FALSE(configure_ai_whisper_command(whisper, &secrets_));
  EXPECT_EQ(whisper.environment[0].second, "sk-openai");
  EXPECT_EQ(whisper.environment[1].second, "https://llm.example/v1");
  EXPECT_EQ(whisper.environment[2].second, "medium");
  testing::set_or_unset_env("OPENAI_API_KEY", nullptr);
  process::ProcessCommand none{"/bin/true", {}, {}};
  // The base URL is still set at this point, so it is the missing key that makes the call fail.
  EXPECT_EQ(configure_ai_whisper_command(none, nullptr)->code, "ai_subtitle_whisper_not_configured");
}

TEST(AiProcessErrorTest, CleansAndBoundsTheErrorExcerpt) {
  // A credential header replaces the whole line, while a URL or path is replaced only up to the
  // next blank. Runs of blanks shrink to one.
  EXPECT_EQ(clean_output_line("Authorization: Bearer sk-1"), "<redacted-header>");
  EXPECT_EQ(clean_output_line("open  https://h/x?sig=1   failed in /Users/me/a.wav"),
            "open <redacted-url> failed in <redacted-path>");
  // The lines of stderr are trimmed, empty ones dropped and the rest joined with ` | `. The URL
  // ends at the blank, so the `y` after it survives.
  const auto error = ensure_process_success({2, "", "line one\r\n\n  cookie: a=b \nhttp://x y"}, "c_code", "提取失败");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message,
            "提取失败 [code=c_code; process_exit=2]。stderr：line one | <redacted-header> | <redacted-url> y");
  EXPECT_TRUE(error->retryable);
  // No exit code means the process ended by a signal. With an empty stderr the message itself
  // fills the excerpt.
  EXPECT_EQ(ensure_process_success({std::nullopt, "", ""}, "c", "m")->message,
            "m [code=c; process_exit=signal]。stderr：m");
  // The exit code alone decides: output on stderr with code 0 is no error.
  EXPECT_FALSE(ensure_process_success({0, "", "noise"}, "c", "m"));
  const auto long_error = ensure_process_success({1, "", std::string(5000, 'x')}, "c", "m");
  // Of the 5000 characters, 1600 are kept.
  EXPECT_EQ(long_error->message, "m [code=c; process_exit=1]。stderr：" + std::string(1600, 'x'));
}

TEST(AudioWindowTest, ArgumentsForLocalRemoteAndPlaylistSources) {
  // Start and length stand before `-i`, so FFmpeg applies them to the input and seeks instead of
  // decoding from the beginning. Empty headers add no `-headers` option.
  EXPECT_EQ(
      audio_window_arguments("/m/a.mkv", "", "/t/w.wav", 600, 300),
      (std::vector<std::string>{"-hide_banner", "-loglevel", "error", "-ss",       "600.000", "-t",      "300.000",
                                "-i",           "/m/a.mkv",  "-map",  "0:a:0",     "-vn",     "-ac",     "1",
                                "-ar",          "16000",     "-c:a",  "pcm_s16le", "-y",      "/t/w.wav"}));
  const auto remote = audio_window_arguments("https://h/a.mp4", "Referer: x\r\n", "/t/w.wav", 0, 1.5);
  // The first seven arguments are the same for each kind of source, so the options that depend on
  // the source begin at index 7. A remote one gets reconnect options and its headers, all before
  // `-i`.
  EXPECT_EQ(std::vector<std::string>(remote.begin() + 7, remote.begin() + 17),
            (std::vector<std::string>{"-reconnect", "1", "-reconnect_streamed", "1", "-reconnect_delay_max", "2",
                                      "-headers", "Referer: x\r\n", "-i", "https://h/a.mp4"}));
  // The extension is matched without regard to case. A local playlist gets a protocol list that
  // has no network protocol in it.
  const auto playlist = audio_window_arguments("/c/window.M3U8", "", "/t/w.wav", 0, 1);
  EXPECT_EQ(playlist[7], "-protocol_whitelist");
  EXPECT_EQ(playlist[8], "file,crypto,data");
}

TEST(AudioWindowTest, RealFfmpegCutsAWindowAndReportsFailures) {
  testing::TempFolder folder;
  const auto ffmpeg = resolve_ffmpeg(std::nullopt);
  ASSERT_TRUE(ffmpeg);
  const fs::path wav = folder.path() / "w.wav";
  runtime::SharedFlag cancel;
  // Cuts three seconds starting at second 2. The expected size is 44 + 96000 = 96044 bytes, and
  // the tolerance of 2000 bytes is a sixteenth of a second.
  ASSERT_FALSE(extract_audio_window(*ffmpeg, (kFixtures / "h264_aac.mp4").string(), "", wav, 2, 3, cancel));
  // 16 kHz mono 16-bit: 32000 bytes a second after a 44-byte header, give or take a frame.
  EXPECT_NEAR(static_cast<double>(fs::file_size(wav)), 44 + 3 * 32000, 2000);

  const auto missing = extract_audio_window(*ffmpeg, (folder.path() / "none.mp4").string(), "", wav, 0, 1, cancel);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->code, "ai_subtitle_audio_extract_failed");
  // The message must not reveal where the file was looked for.
  EXPECT_EQ(missing->message.find(folder.path().string()), std::string::npos);

  // The flag stays set once raised, so this check comes last. The same valid source now ends as
  // cancelled.
  cancel.set();
  EXPECT_EQ(extract_audio_window(*ffmpeg, (kFixtures / "h264_aac.mp4").string(), "", wav, 0, 1, cancel)->code,
            "ai_subtitle_cancelled");
}

TEST_F(AiEnvironmentTest, ProbeReportsWhatIsFound) {
  testing::TempFolder folder;
  // The folder is still empty, so a search along `PATH` finds neither tool. The JSON below is
  // compared as text, which fixes the order of its members too; provider and model show their
  // defaults even though no key is configured.
  testing::set_or_unset_env("PATH", folder.path().c_str());
  AiSubtitleCapability none = probe_runtime(std::nullopt, nullptr);
  EXPECT_EQ(to_json(none).dump(),
            R"({"available":false,"ffmpegAvailable":false,"videocaptionerAvailable":false,"llmConfigured":false,)"
            R"("llmProvider":"SiliconCloud","llmModel":"deepseek-ai/DeepSeek-V3","llmThreadNum":3,)"
            R"("message":"缺少 FFmpeg 和 VideoCaptioner 命令行组件"})");
  // With FFmpeg named by its variable, only the other tool is missing, and the message changes to
  // say so.
  testing::set_or_unset_env("OVIDRA_FFMPEG_BIN", "/usr/bin/ffmpeg");
  EXPECT_EQ(probe_runtime(std::nullopt, nullptr).message,
            "缺少 VideoCaptioner，可安装后重试或通过 OVIDRA_VIDEOCAPTIONER_BIN 指定路径");
  std::ofstream(folder.path() / "videocaptioner") << "#!/bin/sh\n";
  const AiSubtitleCapability ready = probe_runtime(std::nullopt, nullptr);
  // Both tools are enough to be available: no key is configured here, and the probe does not
  // require one.
  EXPECT_TRUE(ready.available);
  EXPECT_EQ(ready.message, "AI 字幕组件已就绪");
  fs::create_directories(folder.path() / "res/ai-runtime/bin");
  std::ofstream(folder.path() / "res/ai-runtime/bin/ovidra-videocaptioner") << "#!/bin/sh\n";
  // The copy under the resource folder wins although the one on `PATH` still exists.
  EXPECT_EQ(resolve_videocaptioner(folder.path() / "res"), folder.path() / "res/ai-runtime/bin/ovidra-videocaptioner");
}

}  // namespace
}  // namespace ovidra::ai_subtitles
