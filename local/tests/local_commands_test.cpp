/*
 * Runs the local commands by name through a test shell, with JSON text as arguments and real files
 * in a temporary home. An answer is a JSON value, a CommandError or a plain string; the string
 * appears when an argument is missing or has the wrong type. The command bodies are registered on
 * the fixture's data folder and its view of AI work, so a test can change either between calls and
 * see the next command react.
 */
#include "local/commands/local_commands.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/tests/shell_harness.h"
#include "testing/paths/build_paths.h"
#include "testing/support/temp_data_folder.h"
#include "testing/support/test_files.h"

namespace ovidra::local {
namespace {

namespace fs = std::filesystem;
using app::testing::Answer;
using app::testing::ShellHarness;

const fs::path kClips = ovidra::testing::build_path(OVIDRA_STILLS_FIXTURE_DIR);

// Whether AI subtitle work holds the temporary folders, as the test sets it.
class SettableAiTasks final : public cache::AiTaskRegistryView {
 public:
  bool busy = false;
  bool blocks_clearing() const override { return busy; }
};

// `ai_tasks` has to outlive the returned bodies: a test changes `busy` after registration and
// expects later commands to see it.
command::CommandBodies local_bodies(const fs::path& data_folder, const cache::AiTaskRegistryView& ai_tasks) {
  command::CommandBodies bodies;
  register_local_commands(bodies, data_folder, runtime::system_clock(), ai_tasks);
  return bodies;
}

// Reports the error code or the text before std::get throws on the wrong alternative, so a failure
// names its cause and not just a bad variant access.
json::Value value_of(const Answer& answer) {
  if (const auto* error = std::get_if<CommandError>(&answer)) ADD_FAILURE() << error->code;
  if (const auto* text = std::get_if<std::string>(&answer)) ADD_FAILURE() << *text;
  return std::get<json::Value>(answer);
}

// Gives the path as a JSON string, quotes and escapes included, ready to be spliced into an
// argument text.
std::string quoted(const fs::path& path) { return json::Value(path.string()).dump(); }

class LocalCommandsTest : public ::testing::Test {
 protected:
  // Declaration order matters here: members are built top to bottom and destroyed in reverse, so
  // the folder and the task view exist before the shell registers its bodies and outlast it.
  ovidra::testing::TempDataFolder home;
  SettableAiTasks ai_tasks;
  ShellHarness shell{local_bodies(home.app_data_dir(), ai_tasks)};
};

TEST_F(LocalCommandsTest, AddScanAndReadTheCatalog) {
  ovidra::testing::write_test_file(home.home() / "Movies/a.mkv", "x");
  const json::Value added =
      value_of(shell.answer("add_local_source", R"({"path":)" + quoted(home.home() / "Movies") + "}"));
  const std::string id = added["sources"][0]["id"];
  const json::Value scanned = value_of(shell.answer("scan_local_source", R"({"sourceId":")" + id + "\"}"));
  EXPECT_EQ(scanned["entries"].size(), 1u);
  EXPECT_EQ(scanned["sources"][0]["scanState"], "ready");
  EXPECT_EQ(shell.events.events_named("local:scan-progress").back().payload["state"], "completed");
  EXPECT_TRUE(home.exists("local-media.json"));
  // The catalog read back afterwards must equal the scan's own reply in full, which ties the reply
  // to what was stored.
  EXPECT_EQ(value_of(shell.answer("get_local_catalog")), scanned);
  EXPECT_EQ(value_of(shell.answer("is_local_playback_media_available",
                                  R"({"path":)" + quoted(home.home() / "Movies/a.mkv") + "}")),
            true);
  const json::Value siblings =
      value_of(shell.answer("list_local_media_siblings", R"({"path":)" + quoted(home.home() / "Movies/a.mkv") + "}"));
  EXPECT_EQ(siblings[0]["fileName"], "a.mkv");
  // Removing the source also drops the entry that was found in it.
  EXPECT_EQ(value_of(shell.answer("remove_local_sources", R"({"sourceIds":[")" + id + "\"]}"))["entries"].size(), 0u);
}

TEST_F(LocalCommandsTest, CachesAndClientState) {
  home.write_file("cache/remote-images/a.png", "12345");
  // The size is the sum of file bytes: the one planted file holds "12345", so 5.
  EXPECT_EQ(value_of(shell.answer("get_cache_info"))["imageCacheBytes"], 5);
  // The category is trimmed but its case counts: " image " clears the images, while "Image" below
  // is refused.
  EXPECT_EQ(value_of(shell.answer("clear_cache_category", R"({"category":" image "})"))["imageCacheBytes"], 0);
  EXPECT_EQ(std::get<CommandError>(shell.answer("clear_cache_category", R"({"category":"Image"})")).code,
            "cache_category_invalid");
  // A missing argument answers with the plain string form, not with a CommandError, so callers
  // have to tell the two apart.
  EXPECT_TRUE(std::holds_alternative<std::string>(shell.answer("clear_cache_category", "{}")));
  EXPECT_TRUE(value_of(shell.answer("clear_media_cache")).is_object());
  // While AI subtitle work holds the temporary folders they are left alone.
  home.write_file("cache/ai-subtitles/job/window.m3u8", "#EXTM3U");
  // Only the view changes here. The same kind of call that would clear a category now answers an
  // error, and the planted window file must still exist.
  ai_tasks.busy = true;
  EXPECT_EQ(std::get<CommandError>(shell.answer("clear_cache_category", R"({"category":"temporary"})")).code,
            "cache_clear_ai_subtitle_busy");
  EXPECT_TRUE(home.exists("cache/ai-subtitles/job/window.m3u8"));
  ai_tasks.busy = false;
  EXPECT_TRUE(value_of(shell.answer("cache_poster_data", R"({"dataUrl":"data:image/png;base64,aGk="})")).is_null());

  // A successful write has nothing to return and answers null; the read then gives the array in
  // its stored order, "b" before "a", as only object keys are sorted.
  EXPECT_TRUE(
      value_of(shell.answer("write_client_state", R"({"name":"search-history.json","value":["b","a"]})")).is_null());
  EXPECT_EQ(value_of(shell.answer("read_client_state", R"({"name":"search-history.json"})")),
            json::Value::array({"b", "a"}));
  EXPECT_TRUE(
      value_of(shell.answer("upsert_recent_history", R"({"entry":{"path":"/m/a.mkv","updatedAt":1}})")).is_null());
  // An entry with no code, path or title has no identity key, so it cannot be merged.
  EXPECT_EQ(std::get<CommandError>(shell.answer("upsert_recent_history", R"({"entry":{}})")).code,
            "recent_entry_invalid");
}

TEST_F(LocalCommandsTest, StillsCommands) {
  // A blank path and a bare file name answer null rather than an error, and neither creates the
  // poster folder.
  EXPECT_TRUE(value_of(shell.answer("get_local_media_poster", R"({"path":"  "})")).is_null());
  EXPECT_TRUE(value_of(shell.answer("get_local_media_poster", R"({"path":"clip.mp4"})")).is_null());
  EXPECT_FALSE(home.exists("cache/local-posters"));
  const json::Value poster =
      value_of(shell.answer("get_local_media_poster", R"({"path":)" + quoted(kClips / "segments_1s.mp4") + "}"));
  ASSERT_TRUE(poster.is_string());
  EXPECT_TRUE(fs::exists(poster.get<std::string>()));
  // The poster command answers a file path, which can be passed straight on to the colour command
  // because it lies inside the cache. `dump` adds the JSON quotes.
  const json::Value colour = value_of(shell.answer("get_cached_image_color", R"({"path":)" + poster.dump() + "}"));
  EXPECT_GT(colour["r"].get<int>(), 200);
  // A negative position is not an error: a frame still comes back. Unlike the poster, it is
  // returned inline as a data URL.
  const json::Value frame = value_of(shell.answer(
      "get_local_media_thumbnail", R"({"path":)" + quoted(kClips / "segments_1s.mp4") + R"(,"position":-5})"));
  EXPECT_TRUE(frame.get<std::string>().starts_with("data:image/jpeg;base64,"));
  // A position sent as text is an argument of the wrong type, hence the string form.
  EXPECT_TRUE(std::holds_alternative<std::string>(
      shell.answer("get_local_media_thumbnail", R"({"path":"/a.mp4","position":"1"})")));
}

}  // namespace
}  // namespace ovidra::local
