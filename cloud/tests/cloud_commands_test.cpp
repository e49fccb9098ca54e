/*
 * Runs the cloud commands by name through a shell harness, with JSON text as arguments, and checks
 * which of three kinds of answer comes back: a JSON value, a CommandError from the operation, or a
 * plain string when the arguments cannot be read. No sign-in is set up, so the tests show which
 * checks come before a session is needed and which commands answer quietly without one.
 */
#include "cloud/commands/cloud_commands.h"

#include <gtest/gtest.h>

#include "app/tests/shell_harness.h"
#include "platform/keychain/memory_secret_store.h"
#include "testing/support/temp_data_folder.h"

namespace ovidra::cloud115 {
namespace {

using app::testing::Answer;
using app::testing::ShellHarness;

// Registers only the cloud commands. Tests that need a cloud state give it to the shell after
// building it.
void cloud_bodies(command::CommandBodies& bodies, app::RuntimeState& state) {
  register_cloud_commands(bodies, state.cloud115);
}

// A cloud state over an in-memory secret store: signed out, nothing cached.
void give_signed_out_state(ShellHarness& shell, const ovidra::testing::TempDataFolder& home) {
  CloudSettings settings;
  settings.secrets = std::make_shared<keychain::MemorySecretStore>();
  settings.data_folder = home.app_data_dir();
  shell.state.cloud115 = std::make_shared<Cloud115State>(std::move(settings));
}

TEST(CloudCommands, ReadTheirArgumentsBeforeTheyNeedTheState) {
  ShellHarness shell(cloud_bodies);
  EXPECT_EQ(std::get<CommandError>(shell.answer("get_115_session")).code, "cloud_state_unavailable");
  // There is still no state here, yet the answer is the argument error and not
  // cloud_state_unavailable, so arguments are read first. The text must name the field at fault.
  const Answer wrong = shell.answer("list_115_files", R"({"forceRefresh":"yes"})");
  ASSERT_TRUE(std::holds_alternative<std::string>(wrong));
  EXPECT_NE(std::get<std::string>(wrong).find("forceRefresh"), std::string::npos);
  const Answer missing = shell.answer("copy_115_files", R"({"fileIds":["1"]})");
  ASSERT_TRUE(std::holds_alternative<std::string>(missing));
  EXPECT_NE(std::get<std::string>(missing).find("toCid"), std::string::npos);
}

TEST(CloudCommands, AnswerWithTheStatesSnapshotAndOperationErrors) {
  ovidra::testing::TempDataFolder home;
  ShellHarness shell(cloud_bodies);
  give_signed_out_state(shell, home);

  EXPECT_EQ(std::get<json::Value>(shell.answer("get_115_session"))["state"], "signedOut");
  EXPECT_EQ(std::get<CommandError>(shell.answer("list_115_files", "{}")).code, "cloud_not_signed_in");
  // Blank names and ids are refused before the sign-in check; otherwise these calls would answer
  // cloud_not_signed_in like the listing above.
  EXPECT_EQ(std::get<CommandError>(shell.answer("create_115_folder", R"({"name":"  "})")).code,
            "cloud_folder_name_empty");
  EXPECT_EQ(std::get<CommandError>(shell.answer("set_115_file_star", R"({"fileId":" ","starred":true})")).code,
            "cloud_file_star_invalid");
  // Logging out while signed out succeeds, so deleting items that were never stored is no failure.
  EXPECT_EQ(std::get<json::Value>(shell.answer("logout_115"))["message"], "已退出 115 账号");
}

TEST(CloudCommands, BrowseAndHistoryCommandsReadTheirArgumentsAndAnswer) {
  ovidra::testing::TempDataFolder home;
  ShellHarness shell(cloud_bodies);
  give_signed_out_state(shell, home);

  // The bad value is nested, but the message is only required to name the outer argument, options.
  const Answer wrong = shell.answer("search_115_files_advanced", R"({"query":"a","options":{"fileType":256}})");
  ASSERT_TRUE(std::holds_alternative<std::string>(wrong));
  EXPECT_NE(std::get<std::string>(wrong).find("options"), std::string::npos);
  EXPECT_EQ(std::get<CommandError>(shell.answer("search_115_files", R"({"query":"  "})")).code,
            "cloud_search_query_empty");
  // Asking for the capability gives a plain "not available", whereas trying to change the
  // visibility without a session is an error.
  EXPECT_EQ(std::get<json::Value>(shell.answer("get_115_hidden_content_capability"))["available"], false);
  EXPECT_EQ(std::get<CommandError>(shell.answer("set_115_hidden_visibility", R"({"showHidden":false})")).code,
            "cloud_hidden_session_unavailable");
  EXPECT_EQ(std::get<CommandError>(shell.answer("create_115_share", R"({"fileIds":[" "]})")).code,
            "cloud_file_ids_empty");
  // A blank pickCode means there is nothing to look up or report, so this and the next two
  // commands answer null instead of an error.
  EXPECT_TRUE(
      std::get<json::Value>(shell.answer("report_115_playback_history", R"({"pickCode":" ","kind":"视频","time":3})"))
          .is_null());
  EXPECT_TRUE(
      std::get<json::Value>(shell.answer("get_115_playback_history", R"({"pickCode":"","kind":"视频"})")).is_null());
  EXPECT_TRUE(std::get<json::Value>(
                  shell.answer("get_115_media_thumbnail", R"({"pickCode":"","kind":"视频","posterUrl":null})"))
                  .is_null());
  // For the same blank pickCode this command gives an empty list, so its caller gets an array
  // either way.
  EXPECT_EQ(std::get<json::Value>(shell.answer("prepare_115_matching_subtitles",
                                               R"({"pickCode":" ","parentId":null,"videoFileName":"a.mkv"})")),
            json::Value::array());
  // parentId is left out as well, but the message has to name videoFileName.
  const Answer no_video = shell.answer("prepare_115_matching_subtitles", R"({"pickCode":"a"})");
  ASSERT_TRUE(std::holds_alternative<std::string>(no_video));
  EXPECT_NE(std::get<std::string>(no_video).find("videoFileName"), std::string::npos);
  // A negative time is refused while the arguments are read, so the answer is a string and not a
  // CommandError.
  const Answer negative = shell.answer("report_115_playback_history", R"({"pickCode":"a","kind":"视频","time":-1})");
  ASSERT_TRUE(std::holds_alternative<std::string>(negative));
}

}  // namespace
}  // namespace ovidra::cloud115
