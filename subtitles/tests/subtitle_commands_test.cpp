/*
 * Runs the subtitle commands through the application's dispatcher, from JSON argument text to
 * answer and emitted events. The fixture registers the command bodies on a shell harness with a
 * temporary data folder, while the fake services take the network calls. An answer is a JSON
 * value, a CommandError from the command, or a plain string when the arguments do not fit. The
 * tests cover search and download, the AI subtitle cache, and generation requests that fail.
 */
#include "subtitles/commands/subtitle_commands.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/tests/shell_harness.h"
#include "subtitles/ai/ai_cache.h"
#include "subtitles/ai/task_registry.h"
#include "subtitles/tests/subtitle_fakes.h"
#include "testing/support/temp_data_folder.h"
#include "testing/support/test_files.h"

namespace ovidra::subtitles {
namespace {

namespace fs = std::filesystem;
using app::testing::Answer;
using app::testing::ShellHarness;
using testing_fakes::json_reply;

app::testing::Registration subtitle_bodies(const fs::path& data_folder) {
  // The folder is captured by value because the lambda outlives the reference passed in.
  return [data_folder](command::CommandBodies& bodies, app::RuntimeState& state) {
    register_subtitle_commands(bodies, state.cloud115, data_folder);
  };
}

json::Value value_of(const Answer& answer) {
  // Both failure forms are logged first, since the std::get below throws for them and the
  // exception alone would not show the code or message.
  if (const auto* error = std::get_if<CommandError>(&answer)) ADD_FAILURE() << error->code << " " << error->message;
  if (const auto* text = std::get_if<std::string>(&answer)) ADD_FAILURE() << *text;
  return std::get<json::Value>(answer);
}

class SubtitleCommandsTest : public ::testing::Test {
 protected:
  ovidra::testing::TempDataFolder home;
  testing_fakes::SubtitleServices services;
  // Members are built in declaration order, so home must stay above shell, whose initializer reads
  // the data folder. Being last, shell is also destroyed before the services it talks to.
  ShellHarness shell{subtitle_bodies(home.app_data_dir())};
};

TEST_F(SubtitleCommandsTest, SearchAndDownloadThroughTheDispatcher) {
  services.server().reply("GET", "/v1/sub/search",
                          json_reply(R"({"status":0,"sub":{"subs":[{"id":7,"native_name":"片名","subtype":"srt"}]}})"));
  services.server().reply("GET", "/v1/sub/detail",
                          json_reply(R"({"status":0,"sub":{"subs":[{"id":7,"filelist":[{"f":"a.srt","url":")" +
                                     services.file_url("/f/a.srt") + R"("}]}]}})"));
  services.server().reply("GET", "/f/a.srt", ovidra::testing::Reply{200, {}, "1\n00:00:01,000 --> 00:00:02,000\nx\n"});

  const json::Value found = value_of(shell.answer("search_assrt", R"({"token":"t","query":"片名啊","language":""})"));
  EXPECT_EQ(found[0]["id"], "assrt-7");
  const json::Value path = value_of(
      shell.answer("download_assrt", R"({"token":"t","subtitleId":7,"fileName":"assrt-7.srt","requestId":"d1"})"));
  EXPECT_EQ(fs::path(path.get<std::string>()).parent_path(), home.path("subtitles"));
  EXPECT_EQ(shell.events.events_named("subtitle-download-progress").back().payload["state"], "saved");
  // A number where text is expected yields the plain string form, not a CommandError.
  EXPECT_TRUE(std::holds_alternative<std::string>(shell.answer("search_assrt", R"({"token":"t","query":1})")));
}

TEST_F(SubtitleCommandsTest, CacheLoadCancelAndClear) {
  // The commands receive just the media path, so this identity has to equal the one they derive
  // from it: "local:" followed by the path. Otherwise the load below would find no cache.
  const std::string identity = "local:/films/a.mkv";
  const fs::path folder =
      ai_subtitles::ai_cache_directory(home.app_data_dir(), identity, "whisper-api", "auto", "zh-cn", "llm");
  ovidra::testing::write_test_file(folder / "window-000000000000.srt", "1\n00:00:01,000 --> 00:00:02,000\n你好\n\n");
  const json::Value loaded =
      value_of(shell.answer("load_ai_subtitle_cache", R"({"mediaPath":"/films/a.mkv","currentSeconds":null})"));
  EXPECT_EQ(loaded["cues"][0]["text"], "你好");
  // Cancelling is harmless when there is nothing to cancel: a blank id and an unknown id both
  // answer null.
  EXPECT_TRUE(value_of(shell.answer("cancel_ai_subtitle", R"({"requestId":"  "})")).is_null());
  EXPECT_TRUE(value_of(shell.answer("cancel_ai_subtitle", R"({"requestId":"nobody"})")).is_null());
  // Clearing does not depend on a running task; the folder goes although no task has this id.
  EXPECT_EQ(value_of(shell.answer("clear_ai_subtitles", R"({"requestId":"nobody","mediaPath":"/films/a.mkv"})")), true);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(value_of(shell.answer("load_ai_subtitle_cache", R"({"mediaPath":"/films/a.mkv"})")).is_null());
}

TEST_F(SubtitleCommandsTest, GenerateReadsItsRequestAndReportsFailures) {
  // The request object lacks most of its fields, so the answer is a string that names the
  // argument.
  const Answer mistyped = shell.answer("generate_ai_subtitle_window", R"({"request":{"requestId":"r"}})");
  ASSERT_TRUE(std::holds_alternative<std::string>(mistyped));
  EXPECT_NE(std::get<std::string>(mistyped).find("invalid args `request`"), std::string::npos);
  // This request has its fields but names no media, so it gets as far as the command, which
  // answers with a typed error and also emits a final "failed" event.
  const Answer missing = shell.answer(
      "generate_ai_subtitle_window",
      R"({"request":{"requestId":"r","engine":"bijian","language":"auto","subtitleLanguage":"zh-cn","translator":"bing","startSeconds":0}})");
  ASSERT_TRUE(std::holds_alternative<CommandError>(missing));
  EXPECT_EQ(std::get<CommandError>(missing).code, "ai_subtitle_media_missing");
  EXPECT_EQ(shell.events.events_named("ai-subtitle-progress").back().payload["state"], "failed");
}

}  // namespace
}  // namespace ovidra::subtitles
