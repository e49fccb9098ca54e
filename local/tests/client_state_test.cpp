/*
 * Tests the client state files against real files in a temporary data folder: reading and writing
 * them by name, and merging one entry into the recent history. Tests plant file contents directly,
 * call the functions, then compare the result with the bytes left on disk. Failures come back as
 * values: a read answers either JSON or a CommandError, while a write or an upsert answers an
 * optional error that is empty on success.
 */
#include "local/state/client_state.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/json/strict_reader.h"
#include "testing/support/temp_folder.h"
#include "testing/support/test_files.h"

namespace ovidra::local {
namespace {

namespace fs = std::filesystem;
using ovidra::testing::read_test_file;
using ovidra::testing::TempFolder;
using ovidra::testing::write_test_file;

json::Value parse(const char* text) { return *json::parse_strict(text); }

class ClientStateTest : public ::testing::Test {
 protected:
  // Parses the stored bytes directly instead of calling read_client_state, so the merge checks do
  // not depend on the reader.
  json::Value history() const { return *json::parse_strict(*read_test_file(data / "state/recent-history.json")); }
  // ASSERT_FALSE returns only from this helper: a failed upsert is recorded, but the calling test
  // carries on.
  void upsert(const char* entry) { ASSERT_FALSE(upsert_recent_history(data.path(), parse(entry))); }
  // Folds the optional error into its code, with "" for success, so one comparison covers both
  // outcomes.
  std::string code_of_upsert(const char* entry) {
    const auto error = upsert_recent_history(data.path(), parse(entry));
    return error ? error->code : "";
  }

  TempFolder data{"local-client-state"};
};

TEST_F(ClientStateTest, NamesAndSizeBound) {
  // Names must match exactly: a leading space, another letter case, an unknown name and a path out
  // of the folder all get the same error.
  for (const char* name : {" recent-history.json", "Recent-history.json", "other.json", "../x"}) {
    const auto outcome = read_client_state(data.path(), name);
    EXPECT_EQ(std::get<CommandError>(outcome),
              CommandError({"client_state_name_invalid", "不支持的客户端状态文件", false}));
  }
  // A state file that does not exist yet reads as null, not as an error.
  EXPECT_TRUE(std::get<json::Value>(read_client_state(data.path(), "search-history.json")).is_null());

  // The bound counts the bytes of the file, quotes included: 2097150 letters and 2 quotes make
  // exactly 2097152, which still reads. One trailing space makes 2097153 and is refused, although
  // the JSON value would be the same.
  std::string exact = "\"" + std::string(2097152 - 2, 'a') + "\"";
  write_test_file(data / "state/search-history.json", exact);
  EXPECT_TRUE(std::get<json::Value>(read_client_state(data.path(), "search-history.json")).is_string());
  write_test_file(data / "state/search-history.json", exact + " ");
  EXPECT_EQ(std::get<CommandError>(read_client_state(data.path(), "search-history.json")).code,
            "client_state_too_large");
  // A write is measured by its serialised text: 2097151 letters and two quotes are one byte over.
  EXPECT_EQ(write_client_state(data.path(), "search-history.json", json::Value(std::string(2097152 - 1, 'a')))->code,
            "client_state_too_large");
  write_test_file(data / "state/search-history.json", "[1,");
  EXPECT_EQ(std::get<CommandError>(read_client_state(data.path(), "search-history.json")).message,
            "客户端状态格式无法识别");
}

TEST_F(ClientStateTest, WritesCompactlyWithSortedKeys) {
  ASSERT_FALSE(write_client_state(data.path(), "recent-history.json",
                                  parse(R"([{"title":"甲","kind":"movie","n":{"z":1,"a":2.5}}])")));
  // Keys are sorted at both levels ("kind", "n", "title" and inside "n" "a", "z"), and there is no
  // white space.
  EXPECT_EQ(read_test_file(data / "state/recent-history.json"),
            R"([{"kind":"movie","n":{"a":2.5,"z":1},"title":"甲"}])");
  EXPECT_FALSE(fs::exists(data / "state/recent-history.json.part"));
  const json::Value back = std::get<json::Value>(read_client_state(data.path(), "recent-history.json"));
  EXPECT_EQ(back[0].begin().key(), "kind");
}

// A write killed between its temporary and the rename leaves "<name>.part" behind; the next read
// of that file, which no write can overlap, removes it and reads the whole old file.
TEST_F(ClientStateTest, AKilledWritesTemporaryGoesAtTheNextRead) {
  upsert(R"({"path":"/media/a.mkv","updatedAt":1})");
  write_test_file(data / "state/recent-history.json.part", R"([{"path":"/media/b.mk)");
  // No finished search history exists beside this temporary, so its read must answer null rather
  // than try to parse the lone "[".
  write_test_file(data / "state/search-history.json.part", "[");
  const json::Value items = std::get<json::Value>(read_client_state(data.path(), "recent-history.json"));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["path"], "/media/a.mkv");
  EXPECT_FALSE(fs::exists(data / "state/recent-history.json.part"));
  EXPECT_TRUE(std::get<json::Value>(read_client_state(data.path(), "search-history.json")).is_null());
  EXPECT_FALSE(fs::exists(data / "state/search-history.json.part"));
}

TEST_F(ClientStateTest, IdentityKeys) {
  struct Case {
    const char* entry;
    std::optional<std::string> key;
  };
  // The first usable identity wins: the trimmed pick code, then the trimmed path, then kind,
  // source and title. In the second row a blank code falls through to the path; in the third the
  // number 5 is passed over, and an empty source still gives "movie::T". Without a title, or for a
  // value that is not an object, there is no key.
  const Case cases[] = {
      {R"({"cloudPickCode":" abc ","path":"/x"})", "cloud:abc"},
      {R"({"cloudPickCode":"  ","path":" /m/a.mkv "})", "local:/m/a.mkv"},
      {R"({"cloudPickCode":5,"kind":"movie","source":"","title":"T"})", "movie::T"},
      {R"({"kind":"movie","source":"tmdb"})", std::nullopt},
      {R"([1])", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(recent_history_key(parse(c.entry)), c.key) << c.entry;
  EXPECT_EQ(code_of_upsert(R"({"kind":"movie","source":"tmdb"})"), "recent_entry_invalid");
}

TEST_F(ClientStateTest, MergeKeepsPosterAndPosition) {
  upsert(
      R"({"cloudPickCode":"pc","poster":"/real.jpg","posterOrigin":"tmdb","position":1200,"duration":5400,"updatedAt":1})");
  // " pc " trims to the same key as "pc", so this merges into the first entry. The icon poster,
  // the empty origin and position 0 do not replace the stored values, and the duration survives
  // because the new entry has none. The code itself is stored as sent, spaces included.
  upsert(R"({"cloudPickCode":" pc ","poster":"/assets/icon-music.svg","position":0,"posterOrigin":"","updatedAt":2})");
  json::Value items = history();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["poster"], "/real.jpg");
  EXPECT_EQ(items[0]["posterOrigin"], "tmdb");
  EXPECT_EQ(items[0]["position"], 1200);
  EXPECT_EQ(items[0]["duration"], 5400);
  EXPECT_EQ(items[0]["cloudPickCode"], " pc ");

  // Two stored entries share one key and must collapse into one. "first" is carried over from the
  // older one, but position becomes 0: the 1200 held only by the first duplicate is not restored,
  // unlike in the single-entry case above.
  write_test_file(
      data / "state/recent-history.json",
      R"([{"path":"/a","position":1200,"duration":5400,"updatedAt":1,"first":true},{"path":"/a","updatedAt":3}])");
  upsert(R"({"path":"/a","position":0,"updatedAt":2})");
  items = history();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["position"], 0);
  EXPECT_EQ(items[0]["first"], true);
}

TEST_F(ClientStateTest, OrderAndHundredItemLimit) {
  // Neither planted item survives. The 101 upserts leave 100 entries, newest first, from 101 down
  // to 2, so the oldest numbered entry is dropped as well.
  write_test_file(data / "state/recent-history.json", R"([7,{"path":"/text","updatedAt":"late"}])");
  for (int i = 1; i <= 101; ++i) {
    const std::string entry = R"({"path":"/m/)" + std::to_string(i) + R"(","updatedAt":)" + std::to_string(i) + "}";
    ASSERT_FALSE(upsert_recent_history(data.path(), parse(entry.c_str())));
  }
  const json::Value items = history();
  ASSERT_EQ(items.size(), 100u);
  EXPECT_EQ(items[0]["updatedAt"], 101);
  EXPECT_EQ(items[99]["updatedAt"], 2);
}

TEST_F(ClientStateTest, UpsertRefusesNonArraysAndFailedWrites) {
  // The upsert refuses anything but a list and leaves the file as it was, while read_client_state
  // still returns the object, as it does not check the shape.
  write_test_file(data / "state/recent-history.json", R"({"not":"a list"})");
  const auto error = upsert_recent_history(data.path(), parse(R"({"path":"/a"})"));
  EXPECT_EQ(*error, CommandError({"client_state_invalid", "播放记录格式无法识别", false}));
  EXPECT_TRUE(std::get<json::Value>(read_client_state(data.path(), "recent-history.json")).is_object());
  // Empty is not the same as missing: with no file the upsert starts a new list, but a file of
  // zero bytes is an error.
  write_test_file(data / "state/recent-history.json", "");
  EXPECT_EQ(code_of_upsert(R"({"path":"/a"})"), "client_state_invalid");
  write_test_file(data / "state/recent-history.json", "[]");
  // The title alone fills the bound, so the keys and quotes push the list over it. The refused
  // write must leave "[]" in place.
  const json::Value huge = {{"path", "/big"}, {"title", std::string(2097152, 't')}};
  EXPECT_EQ(upsert_recent_history(data.path(), huge)->code, "client_state_too_large");
  EXPECT_EQ(read_test_file(data / "state/recent-history.json"), "[]");
  // The stored file itself is read without the bound.
  write_test_file(data / "state/recent-history.json", std::string(2097200, ' ') + "[]");
  // The 2097202 bytes on disk are over the bound, yet this succeeds because the list written back
  // is small.
  EXPECT_EQ(code_of_upsert(R"({"path":"/a"})"), "");
}

}  // namespace
}  // namespace ovidra::local
