/*
 * Tests the catalog's files and commands against real temporary folders. Fixed texts are written
 * to the data folder, read or changed through the catalog functions, and compared as records,
 * error codes or exact bytes. Reading is also held against a slower reference built here from the
 * strict JSON parser and the per-record readers, and writing against the general JSON writer, so
 * the catalog's own reader and writer must agree with both. The command tests use a second folder
 * for media and a clock moved by hand.
 */
#include "local/catalog/catalog_commands.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/json/strict_reader.h"
#include "common/json/writer.h"
#include "common/runtime/clock.h"
#include "common/text/utf8.h"
#include "local/media/stable_id.h"
#include "testing/support/temp_folder.h"
#include "testing/support/test_files.h"

namespace ovidra::local {
namespace {

namespace fs = std::filesystem;
using ovidra::testing::read_test_file;
using ovidra::testing::TempFolder;
using ovidra::testing::write_test_file;

// Compared byte for byte, so spacing, member order and the missing final line break all matter.
// The two records cover optional members with a value and as null.
constexpr const char* kSourcesGolden = R"([
  {
    "id": "local-source:2ecdf1dc6cc0b4f9",
    "name": "TV",
    "root": "/Users/a/Movies/TV",
    "addedAt": 1700000000,
    "scanState": "error",
    "scanError": "本地目录读取失败，请检查访问权限",
    "lastScanAt": 1700000100,
    "itemCount": 1
  },
  {
    "id": "local-source:0000000000000001",
    "name": "本地目录",
    "root": "/",
    "addedAt": 0,
    "scanState": "idle",
    "scanError": null,
    "lastScanAt": null,
    "itemCount": 0
  }
])";

// The size is 2^64 - 1, the largest unsigned 64-bit value, which a detour through double would not
// bring back exactly.
constexpr const char* kEntriesGolden = R"([
  {
    "id": "local-media:5c6f6e0192d0354c",
    "sourceId": "local-source:2ecdf1dc6cc0b4f9",
    "fileName": "Film.mkv",
    "relativePath": "Film.mkv",
    "path": "/Users/a/Movies/Film.mkv",
    "mediaType": "video",
    "size": 18446744073709551615,
    "modifiedAt": 0,
    "lastSeenAt": 1700000100,
    "isAvailable": true
  }
])";

// On an error the code is reported first, then std::get throws and ends the test. The result
// refers into the outcome, so callers passing a temporary must copy from it within the same
// statement, as the tests here do.
template <class T>
const T& ok(const Outcome<T>& outcome) {
  if (const auto* error = std::get_if<CommandError>(&outcome)) ADD_FAILURE() << error->code;
  return std::get<0>(outcome);
}

// Success gives an empty string, which lets tables and comparisons treat "no error" as one more
// code.
template <class T>
std::string code_of(const Outcome<T>& outcome) {
  const auto* error = std::get_if<CommandError>(&outcome);
  return error ? error->code : "";
}

// GoogleTest builds a new fixture for each test, so no test sees another's folders or clock.
class CatalogTest : public ::testing::Test {
 protected:
  TempFolder data{"local-catalog"};
  TempFolder media{"local-media"};
  runtime::ManualClock clock;
};

TEST_F(CatalogTest, FilesRoundTripByteExact) {
  write_test_file(data / kSourcesFile, kSourcesGolden);
  write_test_file(data / kEntriesFile, kEntriesGolden);
  const LocalCatalog catalog = ok(snapshot(data.path()));
  ASSERT_EQ(catalog.sources.size(), 2u);
  EXPECT_EQ(catalog.sources[0].scan_error, "本地目录读取失败，请检查访问权限");
  EXPECT_FALSE(catalog.sources[1].last_scan_at);
  // The files are rewritten from the parsed records, so the comparison below fails if reading
  // loses a value or writing changes a byte of layout.
  ASSERT_FALSE(write_sources(data.path(), catalog.sources));
  ASSERT_FALSE(write_entries(data.path(), catalog.entries));
  EXPECT_EQ(read_test_file(data / kSourcesFile), kSourcesGolden);
  EXPECT_EQ(read_test_file(data / kEntriesFile), kEntriesGolden);
  ASSERT_FALSE(write_entries(data.path(), {}));
  EXPECT_EQ(read_test_file(data / kEntriesFile), "[]");
}

// The folder itself does not exist either, so a read that created it on the way would be caught.
TEST_F(CatalogTest, MissingFilesReadEmptyAndCreateNothing) {
  const fs::path folder = data / "not-yet";
  const LocalCatalog catalog = ok(snapshot(folder));
  EXPECT_TRUE(catalog.sources.empty());
  EXPECT_TRUE(catalog.entries.empty());
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(CatalogTest, InvalidFilesAreRefused) {
  struct Case {
    const char* sources;
    const char* code;
  };
  // One rule is broken at a time: empty file, wrong top-level type, missing itemCount, negative
  // and fractional addedAt, repeated key, second document, invalid UTF-8. The last case is
  // accepted, as unknown members are skipped.
  const Case cases[] = {
      {"", "local_storage_invalid"},
      {"{}", "local_storage_invalid"},
      {R"([{"id":"a","name":"n","root":"/r","addedAt":1,"scanState":"idle"}])", "local_storage_invalid"},
      {R"([{"id":"a","name":"n","root":"/r","addedAt":-1,"scanState":"idle","itemCount":0}])", "local_storage_invalid"},
      {R"([{"id":"a","name":"n","root":"/r","addedAt":1.5,"scanState":"idle","itemCount":0}])",
       "local_storage_invalid"},
      {R"([{"id":"a","id":"b","name":"n","root":"/r","addedAt":1,"scanState":"idle","itemCount":0}])",
       "local_storage_invalid"},
      {"[] []", "local_storage_invalid"},
      {"[\"\xff\"]", "local_storage_read_failed"},
      {R"([{"id":"a","name":"n","root":"/r","addedAt":1,"scanState":"idle","itemCount":0,"extra":[1]}])", ""},
  };
  for (const Case& c : cases) {
    write_test_file(data / kSourcesFile, c.sources);
    EXPECT_EQ(code_of(read_sources(data.path())), c.code) << c.sources;
  }
}

// What reading a catalog file gave through the strict reader's tree and the record reader: the
// error code, or the records.
template <class Record>
Outcome<std::vector<Record>> through_tree(const std::string& text,
                                          std::optional<Record> (*from_json)(const json::Value&)) {
  // UTF-8 is checked over the whole text before parsing, so bad bytes win over any JSON error. The
  // messages stay empty because only the codes are compared.
  if (!text::is_valid_utf8(text)) return local_error("local_storage_read_failed", "", true);
  const auto invalid = [] { return local_error("local_storage_invalid", "", false); };
  const std::optional<json::Value> value = json::parse_strict(text);
  if (!value || !value->is_array()) return invalid();
  std::vector<Record> records;
  for (const json::Value& item : *value) {
    std::optional<Record> record = from_json(item);
    if (!record) return invalid();
    records.push_back(std::move(*record));
  }
  return records;
}

template <class Record>
void expect_same_read(const Outcome<std::vector<Record>>& read, const Outcome<std::vector<Record>>& tree,
                      const std::string& text) {
  // Codes are compared first; records are compared only when both sides succeeded, since std::get
  // on an error would throw.
  EXPECT_EQ(code_of(read), code_of(tree)) << text;
  if (std::holds_alternative<CommandError>(read) || std::holds_alternative<CommandError>(tree)) return;
  EXPECT_EQ(std::get<0>(read), std::get<0>(tree)) << text;
}

TEST_F(CatalogTest, FilesReadAsTheTreePathReadsThem) {
  // Left without braces and without isAvailable, so that cases can leave that member out, give it
  // a wrong type or append others.
  const std::string entry =
      R"("id":"i","sourceId":"s","fileName":"f","relativePath":"r","path":"/p","mediaType":"video","size":1,)"
      R"("modifiedAt":2,"lastSeenAt":3)";
  const std::string full = entry + R"(,"isAvailable":true)";
  // No expected result is written beside a case: both readers must simply agree. Among the cases
  // are repeated and unknown members, escapes, a lone surrogate, a byte order mark, and numbers at
  // the edges, such as -0, 1.0 and 18446744073709551616, which is one more than 64 bits hold.
  const std::vector<std::string> entries = {
      "[]",
      "",
      kEntriesGolden,
      "[{" + full + "},{" + full + "}]",
      "[{" + entry + "}]",
      "[{" + entry + R"(,"isAvailable":"true"}])",
      "[{" + entry + R"(,"isAvailable":null}])",
      "[{" + full + R"(,"size":2}])",
      "[{" + full + R"(,"extra":{"a":[1,2.5,null,"\u00e9"]},"more":-1e300}])",
      "[{" + full + R"(,"extra":1e999}])",
      "[{" + full + R"(,"extra":{"a":1,"a":2}}])",
      R"([{"id":"i","sourceId":"s","fileName":"\"\\\/\b\f\n\r\t\u0000\u4e2d\ud83c\udf0d","relativePath":"r",)"
      R"("path":"/p","mediaType":"audio","size":-0,"modifiedAt":18446744073709551615,"lastSeenAt":0,)"
      R"("isAvailable":false}])",
      R"([{"id":"i","sourceId":"s","fileName":"f","relativePath":"r","path":"/p","mediaType":"video",)"
      R"("size":1.0,"modifiedAt":2,"lastSeenAt":3,"isAvailable":true}])",
      R"([{"id":"i","sourceId":"s","fileName":"f","relativePath":"r","path":"/p","mediaType":"video",)"
      R"("size":-1,"modifiedAt":2,"lastSeenAt":3,"isAvailable":true}])",
      R"([{"id":"i","sourceId":"s","fileName":"f","relativePath":"r","path":"/p","mediaType":"video",)"
      R"("size":18446744073709551616,"modifiedAt":2,"lastSeenAt":3,"isAvailable":true}])",
      R"([{"id":"i","sourceId":"s","fileName":"\ud800","relativePath":"r","path":"/p","mediaType":"video",)"
      R"("size":1,"modifiedAt":2,"lastSeenAt":3,"isAvailable":true}])",
      "[{" + full + ",\"path\":\"a\x01\"}]",
      "[{" + full + "}] x",
      "\xEF\xBB\xBF[{" + full + "}]",
      "[{" + full + ",\"x\":\"\xFF\"}]",
      "[{" + full + "}",
      "[[\"i\",\"s\"]]",
      // Invalid UTF-8 is a read failure wherever it lies, also after what the reader refuses.
      "[{" + full + "}] \xFF",
      "[} \"\xFF\"",
      "\xC0\xAF[]",
  };
  for (const std::string& text : entries) {
    write_test_file(data / kEntriesFile, text);
    expect_same_read(read_entries(data.path()), through_tree<LocalMediaEntry>(text, entry_from_json), text);
  }
  // The optional members scanError and lastScanAt appear absent, null, valid and with a wrong
  // type, and once repeated, to pin down that both readers treat them alike.
  const std::vector<std::string> sources = {
      kSourcesGolden,
      R"([{"id":"a","name":"n","root":"/r","addedAt":1,"scanState":"idle","itemCount":0}])",
      R"([{"id":"a","name":"n","root":"/r","addedAt":1,"scanState":"idle","itemCount":0,"scanError":null,)"
      R"("lastScanAt":null}])",
      R"([{"id":"a","name":"n","root":"/r","addedAt":1,"scanState":"error","itemCount":0,"scanError":"e",)"
      R"("lastScanAt":5}])",
      R"([{"id":"a","name":"n","root":"/r","addedAt":1,"scanState":"idle","itemCount":0,"scanError":1}])",
      R"([{"id":"a","name":"n","root":"/r","addedAt":1,"scanState":"idle","itemCount":0,"lastScanAt":-1}])",
      R"([{"id":"a","name":"n","root":"/r","addedAt":1,"scanState":"idle","itemCount":0,"lastScanAt":"5"}])",
      R"([{"id":"a","name":"n","root":"/r","addedAt":1,"scanState":"idle"}])",
      R"([{"id":"a","name":"n","root":"/r","addedAt":1,"scanState":"idle","itemCount":null}])",
      R"([{"id":"a","name":"n","root":"/r","addedAt":1,"scanState":"idle","itemCount":0,"lastScanAt":1,)"
      R"("lastScanAt":null}])",
  };
  for (const std::string& text : sources) {
    write_test_file(data / kSourcesFile, text);
    expect_same_read(read_sources(data.path()), through_tree<LocalSource>(text, source_from_json), text);
  }
}

// The catalog reply and files are written from the records: the bytes the JSON writer gives for
// the records' values.
TEST_F(CatalogTest, TextsAreTheWriterTextsOfTheValues) {
  LocalCatalog catalog;
  // The texts hold what a writer must escape or pass through: a quote, a line break, a tab, a
  // control byte, 0x7F, backslashes and characters outside ASCII. Empty optionals and the largest
  // 64-bit value are covered too.
  catalog.sources = {{"local-source:1", "名\"称", "/r", 1, kScanError, "失败\n", 18446744073709551615u, 2},
                     {"local-source:2", "b", "/", 0, kScanIdle, std::nullopt, std::nullopt, 0}};
  catalog.entries = {
      {"local-media:1", "local-source:1", "tab\t\x01\x7F.mkv", "a\\b", "/r/a\\b", "video", 0, 1, 2, true},
      {"local-media:2", "local-source:2", "流浪地球 🌍.flac", "x/y", "/x/y", "audio", 18446744073709551615u, 0, 0,
       false}};
  json::Value entries = json::Value::array();
  for (const LocalMediaEntry& e : catalog.entries) entries.push_back(to_json(e));
  json::Value sources = json::Value::array();
  for (const LocalSource& s : catalog.sources) sources.push_back(to_json(s));
  EXPECT_EQ(to_text(catalog, json::Layout::kCompact), json::write_compact(to_json(catalog)));
  EXPECT_EQ(to_text(catalog.entries, json::Layout::kPretty), json::write_pretty(entries));
  EXPECT_EQ(to_text(catalog.sources, json::Layout::kPretty), json::write_pretty(sources));
  EXPECT_EQ(to_text(LocalCatalog{}, json::Layout::kCompact), R"({"sources":[],"entries":[]})");
}

// Lists long enough to be written and read in runs on several threads give the texts and records
// one pass gives, also where the runs' cuts land on boundaries of a nested list or near a refusal.
TEST_F(CatalogTest, LongFilesAreWrittenAndReadAsInOnePass) {
  LocalCatalog catalog;
  catalog.sources = {{"local-source:1", "名", "/r", 1, kScanReady, std::nullopt, 2, 5000}};
  json::Value values = json::Value::array();
  // Names vary in length and content, so records differ in size: 0 gives Ep "0.flac with a quote
  // to escape, 1 gives 第1.mkv. The values are collected alongside for the one-pass writer.
  for (std::size_t i = 0; i < 5000; ++i) {
    const std::string name = (i % 3 ? "第" : "Ep \"") + std::to_string(i) + (i % 2 ? ".mkv" : ".flac");
    catalog.entries.push_back(
        {media_id("/r/" + name), "local-source:1", name, name, "/r/" + name, i % 2 ? "video" : "audio", i, i, 2, true});
    values.push_back(to_json(catalog.entries.back()));
  }
  const std::string pretty = to_text(catalog.entries, json::Layout::kPretty);
  EXPECT_EQ(pretty, json::write_pretty(values));
  EXPECT_EQ(to_text(catalog.entries, json::Layout::kCompact), json::write_compact(values));
  EXPECT_EQ(to_text(catalog, json::Layout::kCompact), json::write_compact(to_json(catalog)));

  // The first entry holds the whole list again in an unknown member, so cuts land on boundaries of
  // the inner list, whose runs read as well-formed records.
  std::string nested = to_text(std::vector{catalog.entries[0]}, json::Layout::kPretty);
  // The match is 19 characters long; the 20 also passes the line break after it, so the comma
  // starts a new line, which JSON allows. The inner list goes in with its indentation unchanged,
  // so its record boundaries look exactly like those of an outer list.
  nested.insert(nested.find("\"isAvailable\": true") + 20, ",\n    \"x\": " + pretty);
  std::string duplicate_last = pretty;
  // Adds a second size to the last record only, so the refusal comes at the very end of a long,
  // otherwise valid list.
  duplicate_last.insert(duplicate_last.rfind("\n  }"), ",\n    \"size\": 1");
  std::string missing_comma = pretty;
  // The first edit removes the brace and comma between two records near the middle; the second
  // puts back only the brace. Both records are whole again, but no comma separates them.
  missing_comma.erase(missing_comma.find("},\n  {", pretty.size() / 2), 2);
  missing_comma.insert(missing_comma.find("  {", pretty.size() / 2), "}");
  // Besides the edited texts there is a second list after the first, two empty records before it
  // with a comma missing, and the compact layout, which has no line breaks between records.
  const std::string texts[] = {
      pretty,
      nested,
      duplicate_last,
      missing_comma,
      pretty + " [\n  {},\n  {}\n]",
      "[\n  {},\n  {}\n" + pretty.substr(1),
      to_text(catalog.entries, json::Layout::kCompact),
  };
  for (const std::string& text : texts) {
    write_test_file(data / kEntriesFile, text);
    expect_same_read(read_entries(data.path()), through_tree<LocalMediaEntry>(text, entry_from_json),
                     text.substr(0, 200));
  }
}

// The spellings are a trailing slash, a symbolic link and surrounding white space. The clock moves
// on 5 seconds before each repeat, so a source that was added again or given a new time would
// change the file.
TEST_F(CatalogTest, AddingOneFolderSpelledThreeWaysGivesOneSource) {
  fs::create_directories(media / "TV");
  fs::create_directory_symlink(media / "TV", media / "link");
  ok(add_local_source(data.path(), (media / "TV").string(), clock));
  const std::string before = *read_test_file(data / kSourcesFile);
  for (const std::string& spelling :
       {(media / "TV").string() + "/", (media / "link").string(), "  " + (media / "TV").string() + "\t"}) {
    clock.advance(std::chrono::seconds(5));
    const LocalCatalog catalog = ok(add_local_source(data.path(), spelling, clock));
    ASSERT_EQ(catalog.sources.size(), 1u) << spelling;
  }
  EXPECT_EQ(read_test_file(data / kSourcesFile), before);
  const LocalSource source = ok(snapshot(data.path())).sources[0];
  EXPECT_EQ(source.name, "TV");
  EXPECT_EQ(source.root, (media / "TV").string());
  EXPECT_EQ(source.id, source_id(source.root));
  // Still the time of the first add, although the clock has moved on 15 seconds since.
  EXPECT_EQ(source.added_at, 1'700'000'000u);
  EXPECT_EQ(source.scan_state, "idle");
}

TEST_F(CatalogTest, AddRefusesFilesAndMissingPaths) {
  write_test_file(media / "file.mkv", "x");
  EXPECT_EQ(code_of(add_local_source(data.path(), (media / "file.mkv").string(), clock)), "local_source_not_directory");
  EXPECT_EQ(code_of(add_local_source(data.path(), (media / "gone").string(), clock)), "local_source_missing");
  // The root has no last path component to take a name from, so the fixed name is used.
  EXPECT_EQ(ok(add_local_source(data.path(), "/", clock)).sources.at(0).name, "本地目录");
}

// A NUL would cut the path short at the system call and add another folder (its parent, or the
// working directory).
TEST_F(CatalogTest, AddRefusesPathsWithANul) {
  fs::create_directories(media / "outside");
  // The lengths are passed explicitly because a std::string built from a literal alone stops at
  // the first NUL. The cases put it inside a path, alone, between spaces that trimming would
  // remove, and at the end of an existing folder's path.
  const std::string hostile[] = {(media / "outside").string() + std::string("\0/etc", 5), std::string("\0", 1),
                                 std::string(" \0 ", 3), (media / "outside").string() + std::string("\0", 1)};
  for (const std::string& path : hostile) {
    EXPECT_EQ(code_of(add_local_source(data.path(), path, clock)), "local_source_missing") << path;
  }
  EXPECT_TRUE(ok(snapshot(data.path())).sources.empty());
}

TEST_F(CatalogTest, RemovalsKeepOrderAndRecountItems) {
  write_test_file(data / kSourcesFile, kSourcesGolden);
  write_test_file(data / kEntriesFile, kEntriesGolden);
  const std::string sources_before = *read_test_file(data / kSourcesFile);

  // An empty list and ids that match nothing must succeed and leave the sources file with the same
  // bytes.
  ok(remove_sources(data.path(), {}));
  ok(remove_sources(data.path(), {"local-source:ffffffffffffffff"}));
  ok(remove_local_entry(data.path(), "local-media:0000000000000000"));
  EXPECT_EQ(read_test_file(data / kSourcesFile), sources_before);

  const LocalCatalog after_entry = ok(remove_local_entry(data.path(), "local-media:5c6f6e0192d0354c"));
  EXPECT_TRUE(after_entry.entries.empty());
  // The count was 1 and its only entry is gone, so it must be recomputed and not left as stored.
  EXPECT_EQ(after_entry.sources[0].item_count, 0u);

  // The removal above emptied the entries file, so it is filled again to show that a source's
  // entries go with it. The id is given twice and must still remove just that one source.
  write_test_file(data / kEntriesFile, kEntriesGolden);
  const LocalCatalog after =
      ok(remove_sources(data.path(), {"local-source:2ecdf1dc6cc0b4f9", "local-source:2ecdf1dc6cc0b4f9"}));
  ASSERT_EQ(after.sources.size(), 1u);
  EXPECT_EQ(after.sources[0].root, "/");
  EXPECT_TRUE(after.entries.empty());
}

// Surrounding white space is trimmed and a link to a file is followed. A folder, a missing file, a
// relative name and blank text all answer false.
TEST_F(CatalogTest, PlaybackAvailability) {
  write_test_file(media / "a.mkv", "x");
  fs::create_symlink(media / "a.mkv", media / "link.mkv");
  EXPECT_TRUE(is_local_playback_media_available((media / "a.mkv").string()));
  EXPECT_TRUE(is_local_playback_media_available(" " + (media / "link.mkv").string() + " "));
  EXPECT_FALSE(is_local_playback_media_available(media.path().string()));
  EXPECT_FALSE(is_local_playback_media_available((media / "missing.mkv").string()));
  EXPECT_FALSE(is_local_playback_media_available("a.mkv"));
  EXPECT_FALSE(is_local_playback_media_available("   "));
}

}  // namespace
}  // namespace ovidra::local
