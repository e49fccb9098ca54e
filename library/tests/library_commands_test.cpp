/*
 * Calls library commands by name through a shell harness and checks their JSON answers, errors and
 * event count. The command bodies are bound to a temporary data folder, and gtest builds a new
 * fixture for each test, so state carries over only between calls within one test. Those calls
 * form a chain: an id taken from one answer feeds the next command, and a file written by one is
 * found by a later scan.
 */
#include "library/commands/library_commands.h"

#include <gtest/gtest.h>

#include "app/tests/shell_harness.h"
#include "common/json/writer.h"
#include "library/records/library_records.h"
#include "testing/support/temp_data_folder.h"
#include "testing/support/test_files.h"

namespace ovidra::library {
namespace {

using app::testing::Answer;
using app::testing::ShellHarness;

// The lambda captures the path by value, so it stays valid after the argument passed in here is
// gone.
app::testing::Registration library_bodies(const std::filesystem::path& data_folder) {
  return [data_folder](command::CommandBodies& bodies, app::RuntimeState& state) {
    register_library_commands(bodies, state.library, state.cloud115, data_folder);
  };
}

// A failed or text answer is recorded without stopping the test, and the caller then gets a
// default Value.
json::Value value_of(const Answer& answer) {
  if (const auto* failure = std::get_if<CommandError>(&answer)) ADD_FAILURE() << failure->code;
  if (const auto* text = std::get_if<std::string>(&answer)) ADD_FAILURE() << *text;
  return std::holds_alternative<json::Value>(answer) ? std::get<json::Value>(answer) : json::Value();
}

class LibraryCommandsTest : public ::testing::Test {
 protected:
  // Must stay above `shell`, whose initializer reads it; members are built in declaration order
  // and destroyed in reverse.
  ovidra::testing::TempDataFolder home;
  ShellHarness shell{library_bodies(home.app_data_dir())};
};

TEST_F(LibraryCommandsTest, SnapshotGroupOrderAndPreview) {
  EXPECT_EQ(json::write_compact(value_of(shell.answer("get_library_snapshot"))),
            R"({"sources":[],"entries":[],"tmdb":{"configured":false,"verified":false,"message":"未配置"},)"
            R"("groupOrder":[]})");
  // Reading a snapshot must not create the library file.
  EXPECT_FALSE(home.exists("library.json"));
  // " b " is trimmed to "b", the second "b" and the blank key are dropped, and first-seen order
  // stays.
  EXPECT_EQ(value_of(shell.answer("save_library_group_order", R"({"groupKeys":[" b ","a","b",""]})")),
            json::Value::parse(R"(["b","a"])"));
  EXPECT_EQ(value_of(shell.answer("get_library_snapshot"))["groupOrder"], json::Value::parse(R"(["b","a"])"));
  EXPECT_EQ(value_of(shell.answer("preview_library_file_name", R"({"fileName":"Show.S01E02.mkv"})"))["episode"], 2);
  const Answer empty = shell.answer("preview_library_file_name", R"({"fileName":"  "})");
  ASSERT_TRUE(std::holds_alternative<CommandError>(empty));
  EXPECT_EQ(std::get<CommandError>(empty), error("library_parse_name_empty", "文件名不能为空", false));
}

TEST_F(LibraryCommandsTest, AddAndScanALocalFolder) {
  const auto folder = home.home() / "Films";
  ovidra::testing::write_test_file(folder / "a.mkv", "x");
  const json::Value added =
      value_of(shell.answer("add_local_library_source", R"({"path":)" + json::Value(folder.string()).dump() + "}"));
  ASSERT_EQ(added["sources"].size(), 1u);
  const std::string id = added["sources"][0]["id"];
  const json::Value scanned =
      value_of(shell.answer("scan_library_source", R"({"sourceId":)" + json::Value(id).dump() + "}"));
  ASSERT_EQ(scanned["entries"].size(), 1u);
  EXPECT_EQ(scanned["entries"][0]["fileName"], "a.mkv");
  EXPECT_EQ(shell.events.events().size(), 2u);

  // dump() already adds the quotes, so the id is spliced into the arguments below without any.
  const std::string entry = json::Value(scanned["entries"][0]["id"].get<std::string>()).dump();
  EXPECT_EQ(value_of(shell.answer("export_library_nfo", R"({"entryId":)" + entry + R"(,"overwrite":false})")),
            (folder / "a.nfo").string());
  // The same call now meets the a.nfo it wrote before, and overwrite is false.
  const Answer again = shell.answer("export_library_nfo", R"({"entryId":)" + entry + R"(,"overwrite":false})");
  ASSERT_TRUE(std::holds_alternative<CommandError>(again));
  EXPECT_EQ(std::get<CommandError>(again).code, "library_nfo_exists");
  // The all-sources scan picks up the exported NFO beside the file it already knows.
  const json::Value all = value_of(shell.answer("scan_library"));
  EXPECT_EQ(all["entries"][0]["metadata"]["nfoPath"], (folder / "a.nfo").string());
  EXPECT_EQ(shell.events.events().size(), 2u);  // the all-sources scan sends none
}

}  // namespace
}  // namespace ovidra::library
