/*
 * Checks writing, reading and updating JSON files against real files in a temporary folder. Round
 * trips come first, then failures told apart by the step they report, then read-modify-write
 * cycles through update_json_file. An error result counts as true when something failed, so
 * EXPECT_FALSE around a call means that it succeeded.
 */
#include "common/files/json_file.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "testing/support/temp_folder.h"
#include "testing/support/test_files.h"

namespace ovidra::files {
namespace {

namespace fs = std::filesystem;
using ovidra::testing::read_test_file;
using ovidra::testing::TempFolder;
using ovidra::testing::write_test_file;

TEST(JsonFile, WritesThePrettyLayoutAndReadsItBack) {
  TempFolder folder;
  json::Value value = {{"version", 1}, {"sources", json::Value::array({"a", "b"})}};

  ASSERT_FALSE(write_json_file(folder / "library.json", value));
  // The keys come out in the order they were given, version before sources, not sorted, and the
  // text ends at the closing brace without a line break.
  EXPECT_EQ(read_test_file(folder / "library.json"),
            "{\n  \"version\": 1,\n  \"sources\": [\n    \"a\",\n    \"b\"\n  ]\n}");
  ASSERT_FALSE(write_json_file(folder / "compact.json", value, JsonLayout::kCompact));
  EXPECT_EQ(read_test_file(folder / "compact.json"), R"({"version":1,"sources":["a","b"]})");

  JsonFileError error;
  EXPECT_EQ(read_json_file(folder / "library.json", error), value);
  EXPECT_FALSE(error);
}

TEST(JsonFile, TellsWhichStepFailed) {
  TempFolder folder;
  write_test_file(folder / "duplicate.json", R"({"a":1,"a":2})");
  fs::create_directory(folder / "a-folder");
  // A missing file gives no value but also no failed step, so a caller can tell it from a file
  // that is there and cannot be read or parsed. A repeated key counts as a parse error.
  const struct {
    const char* name;
    JsonFileStep step;
  } cases[] = {
      {"missing.json", JsonFileStep::kNone},
      {"duplicate.json", JsonFileStep::kParse},
      {"a-folder", JsonFileStep::kRead},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new error object for each file, so that a step left by one case cannot pass for the result
    // of the next.
    JsonFileError error;
    EXPECT_EQ(read_json_file(folder / c.name, error), std::nullopt);
    EXPECT_EQ(error.step, c.step);
  }

  // The byte 0xFF cannot occur in UTF-8, so this string has no JSON text; the failure must come
  // before a file is created.
  auto refused = write_json_file(folder / "bad.json", json::Value("\xFF"));
  EXPECT_EQ(refused.step, JsonFileStep::kSerialise);
  EXPECT_FALSE(fs::exists(folder / "bad.json"));

  write_test_file(folder / "kept.json", "{}");
  InjectedWriteFault fault(folder / "kept.json");
  auto failed = write_json_file(folder / "kept.json", json::Value::object({{"x", 1}}));
  EXPECT_EQ(failed.step, JsonFileStep::kWrite);
  EXPECT_EQ(failed.system, std::errc::io_error);
  EXPECT_EQ(read_test_file(folder / "kept.json"), "{}");
}

TEST(UpdateJsonFile, ConcurrentUpdatesAllLand) {
  TempFolder folder;
  // The first call finds no file and starts from 0, storing 1. Two threads with 200 updates each
  // must reach 400; a lost update would leave the count lower.
  auto add_one = [](const std::optional<json::Value>& current) -> std::optional<json::Value> {
    json::Value next = current.value_or(json::Value{{"count", 0}});
    next["count"] = next["count"].get<int>() + 1;
    return next;
  };
  auto cycle = [&] {
    for (int i = 0; i < 200; ++i) EXPECT_FALSE(update_json_file(folder / "counter.json", add_one));
  };
  std::thread first(cycle), second(cycle);
  first.join();
  second.join();

  JsonFileError error;
  EXPECT_EQ(read_json_file(folder / "counter.json", error), (json::Value{{"count", 400}}));
}

TEST(UpdateJsonFile, AnUnreadableFileIsNeverOverwritten) {
  TempFolder folder;
  write_test_file(folder / "tmdb.json", "{broken");
  bool called = false;
  // Had the callback run, its empty object could have replaced the broken text, so the test checks
  // both the flag and the bytes.
  auto error = update_json_file(folder / "tmdb.json", [&](const auto&) {
    called = true;
    return std::optional<json::Value>(json::Value::object());
  });
  EXPECT_EQ(error.step, JsonFileStep::kParse);
  EXPECT_FALSE(called);
  EXPECT_EQ(read_test_file(folder / "tmdb.json"), "{broken");
}

}  // namespace
}  // namespace ovidra::files
