/*
 * Pins down the JSON form of library entries and sources: the exact text written, the values read
 * back and the input refused. Text passes through the strict parser first and then through the
 * record reader, so a refusal can come from either stage. The remaining tests cover lookup by id,
 * list order, error codes and the clock's unit.
 */
#include "library/records/library_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/json/strict_reader.h"
#include "common/json/writer.h"

namespace ovidra::library {
namespace {

// Gives nullopt both for text the parser refuses and for JSON that is no valid entry list, so
// callers can't tell the two apart.
std::optional<std::vector<LibraryEntry>> read_entries_text(std::string_view text) {
  const auto value = json::parse_strict(text);
  if (!value) return std::nullopt;
  return entries_from_json(*value);
}

// Deliberately lacks its closing brace so that entry_with() can append more members. It has no
// metadata key, which the test of missing metadata relies on.
constexpr std::string_view kMinimalEntry =
    R"({"id":"local:/m|/m/a.mkv","fileName":"a.mkv","title":"a.mkv","genres":[],"cast":[],)"
    R"("sourceId":"local:/m","sourceType":"local","sourcePath":"/m/a.mkv","directory":"m",)"
    R"("scrapeState":"pending","addedAt":7)";

// `extra` must be empty or start with a comma, since it lands right after the last member:
// `,"size":-1` gives `[{..."addedAt":7,"size":-1}]`.
std::string entry_with(std::string_view extra) {
  std::string text(kMinimalEntry);
  text += extra;
  text += "}";
  return "[" + text + "]";
}

TEST(LibraryRecords, NewEntryIsWrittenWithAllKeysInThePrettyLayout) {
  LibraryEntry entry;
  entry.id = "local:/m|/m/影片.mkv";
  entry.file_name = "影片.mkv";
  entry.title = "影片.mkv";
  entry.source_id = "local:/m";
  entry.source_type = "local";
  entry.source_path = "/m/影片.mkv";
  entry.directory = "m";
  // Needed for the "main" role in the expected text; a plain LibraryMetadata has an empty role.
  entry.metadata = default_metadata();
  entry.added_at = 1700000000;
  // Compared byte for byte, so key order, two-space indentation, unescaped Chinese text and the
  // lack of a final newline all count.
  const std::string golden = R"([
  {
    "id": "local:/m|/m/影片.mkv",
    "fileName": "影片.mkv",
    "title": "影片.mkv",
    "matchName": null,
    "episodeTitle": null,
    "originalTitle": null,
    "tmdbId": null,
    "year": null,
    "kind": null,
    "rating": null,
    "genres": [],
    "overview": null,
    "posterUrl": null,
    "backdropUrl": null,
    "director": null,
    "cast": [],
    "sourceId": "local:/m",
    "sourceType": "local",
    "sourcePath": "/m/影片.mkv",
    "directory": "m",
    "size": null,
    "pickCode": null,
    "cloudParentId": null,
    "thumbnail": null,
    "metadata": {
      "certification": null,
      "collectionId": null,
      "collectionName": null,
      "productionCompanies": [],
      "countries": [],
      "originalLanguage": null,
      "languages": [],
      "tags": [],
      "mediaRole": "main",
      "extraType": null,
      "technical": {
        "resolution": null,
        "hdr": null,
        "videoCodec": null,
        "audioCodec": null,
        "edition": null,
        "hasSubtitleHint": false
      },
      "sidecarSubtitles": [],
      "sidecarPoster": null,
      "artworkSource": null,
      "nfoPath": null,
      "lockedFields": []
    },
    "scrapeState": "pending",
    "scrapeError": null,
    "addedAt": 1700000000
  }
])";
  EXPECT_EQ(json::write_pretty(entries_to_json({entry})), golden);
  // Counts top-level keys only; the whole metadata object is one of the 28.
  EXPECT_EQ(to_json(entry).size(), 28u);
  EXPECT_EQ(read_entries_text(golden), std::vector<LibraryEntry>{entry});
  EXPECT_EQ(json::write_pretty(entries_to_json({})), "[]");
}

TEST(LibraryRecords, SourceListIsWrittenWithFifteenKeys) {
  // Five keys go in and fifteen come out: the ten unset ones are written as null instead of being
  // left out.
  const auto value = json::parse_strict(
      R"([{"id":"cloud115:root","name":"115生活根目录","sourceType":"cloud115","root":"115生活根目录","addedAt":5}])");
  ASSERT_TRUE(value);
  const auto sources = sources_from_json(*value);
  ASSERT_TRUE(sources);
  EXPECT_EQ(json::write_pretty(sources_to_json(*sources)), R"([
  {
    "id": "cloud115:root",
    "name": "115生活根目录",
    "sourceType": "cloud115",
    "root": "115生活根目录",
    "rootId": null,
    "addedAt": 5,
    "scanState": null,
    "scanError": null,
    "lastScanAt": null,
    "scrapeState": null,
    "scrapeError": null,
    "scrapeTotal": null,
    "scrapedCount": null,
    "matchedCount": null,
    "lastScrapeAt": null
  }
])");
}

// Without a metadata key the role stays empty, but a metadata object that merely omits mediaRole
// gets "main". Filling in the default in both cases would break the first half.
TEST(LibraryRecords, MissingMetadataAndMissingRoleReadDifferently) {
  const auto bare = read_entries_text(entry_with(""));
  ASSERT_TRUE(bare);
  EXPECT_EQ((*bare)[0].metadata.media_role, "");
  EXPECT_EQ((*bare)[0].metadata, LibraryMetadata{});
  const auto partial = read_entries_text(entry_with(R"(,"metadata":{"tags":["x"]})"));
  ASSERT_TRUE(partial);
  EXPECT_EQ((*partial)[0].metadata.media_role, "main");
  EXPECT_EQ((*partial)[0].metadata.technical, LibraryTechnicalInfo{});
  EXPECT_EQ((*partial)[0].metadata.tags, std::vector<std::string>{"x"});
}

TEST(LibraryRecords, ReadsSignedIdsRatingsAndSkipsUnknownKeys) {
  const auto entries = read_entries_text(
      entry_with(R"(,"tmdbId":-12,"rating":8,"future":{"a":[1]},"director":{"name":"某导演"},"size":3)"));
  ASSERT_TRUE(entries);
  const LibraryEntry& entry = (*entries)[0];
  EXPECT_EQ(entry.tmdb_id, -12);
  // The JSON holds the integer 8; a rating accepts it and keeps it as a double.
  EXPECT_EQ(entry.rating, 8.0);
  EXPECT_EQ(entry.size, 3u);
  ASSERT_TRUE(entry.director);
  EXPECT_EQ(entry.director->name, "某导演");
  EXPECT_FALSE(entry.director->role);
  // Unknown keys are skipped on reading and not kept, so writing the entry again loses them.
  EXPECT_FALSE(to_json(entry).contains("future"));
}

// JSON has no notation for NaN, so the rating becomes null. 7.25 is exact in binary and therefore
// prints without rounding digits.
TEST(LibraryRecords, NonFiniteRatingIsWrittenAsNull) {
  LibraryEntry entry;
  entry.rating = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(to_json(entry)["rating"].is_null());
  entry.rating = 7.25;
  EXPECT_EQ(json::write_compact(to_json(entry)["rating"]), "7.25");
}

TEST(LibraryRecords, RejectionTable) {
  struct Case {
    const char* name;
    std::string text;
  };
  // Cases built with entry_with() add one key to an entry that reads well by itself, so that key
  // causes the refusal. "duplicate key" works because the minimal entry already has a title. The
  // null genres and missing addedAt cases are spelled out because they change members the minimal
  // entry already contains. A null metadata or technical object is refused even though leaving the
  // key out is accepted.
  const Case cases[] = {
      {"not an array", R"({"id":"x"})"},
      {"element not an object", "[1]"},
      {"duplicate key", entry_with(R"(,"title":"again")")},
      {"null genres", R"([{"id":"a","fileName":"a","title":"a","genres":null,"cast":[],"sourceId":"s",)"
                      R"("sourceType":"local","sourcePath":"p","directory":"d","scrapeState":"pending","addedAt":1}])"},
      {"missing addedAt", R"([{"id":"a","fileName":"a","title":"a","genres":[],"cast":[],"sourceId":"s",)"
                          R"("sourceType":"local","sourcePath":"p","directory":"d","scrapeState":"pending"}])"},
      {"year as number", entry_with(R"(,"year":2021)")},
      {"negative size", entry_with(R"(,"size":-1)")},
      {"fractional size", entry_with(R"(,"size":1.5)")},
      {"null metadata", entry_with(R"(,"metadata":null)")},
      {"null technical", entry_with(R"(,"metadata":{"technical":null})")},
      {"null subtitle flag", entry_with(R"(,"metadata":{"technical":{"hasSubtitleHint":null}})")},
      {"person without name", entry_with(R"(,"director":{"role":"导演"})")},
      {"null tag list", entry_with(R"(,"metadata":{"tags":null})")},
      {"rating as text", entry_with(R"(,"rating":"8")")},
  };
  for (const Case& c : cases) EXPECT_FALSE(read_entries_text(c.text)) << c.name;

  const auto negative_counter =
      json::parse_strict(R"([{"id":"s","name":"n","sourceType":"local","root":"/r","addedAt":1,"scrapeTotal":-2}])");
  // Shows that the text is valid JSON, so the refusal below comes from the source reader and its
  // check of the negative counter.
  ASSERT_TRUE(negative_counter);
  EXPECT_FALSE(sources_from_json(*negative_counter));
  const auto no_root = json::parse_strict(R"([{"id":"s","name":"n","sourceType":"local","addedAt":1}])");
  ASSERT_TRUE(no_root);
  EXPECT_FALSE(sources_from_json(*no_root));
}

TEST(LibraryRecords, LookupsAreExactAndLibraryOrderIsStable) {
  std::vector<LibraryEntry> entries(4);
  const char* names[] = {"b.mkv", "A.mkv", "a.mkv", "Élan.mkv"};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries[i].id = std::string("id") + names[i];
    entries[i].file_name = names[i];
  }
  // Compares addresses inside the vector, so it has to run before the sort moves entries to other
  // slots.
  EXPECT_EQ(find_entry(entries, "idA.mkv"), &entries[1]);
  // An id differing only in letter case is not found, and the result is null.
  EXPECT_EQ(find_entry(entries, "ida.MKV"), nullptr);
  sort_in_library_order(entries);
  std::vector<std::string> order;
  for (const LibraryEntry& entry : entries) order.push_back(entry.file_name);
  // A.mkv stays ahead of a.mkv, as in the input, and Élan.mkv goes last; its first UTF-8 byte,
  // 0xC3, is above every ASCII letter.
  EXPECT_EQ(order, (std::vector<std::string>{"A.mkv", "a.mkv", "b.mkv", "Élan.mkv"}));
}

TEST(LibraryRecords, ErrorKeepsTheWholeCodeAndClockIsInSeconds) {
  EXPECT_EQ(error("tmdb_key_missing", "未配置", false).code, "tmdb_key_missing");
  // The two bounds fix the unit: a present-day Unix time is about 1.7 billion in seconds, but
  // about 1.7 trillion in milliseconds, which would exceed the upper bound of 100 billion.
  EXPECT_GT(now(), 1600000000u);
  EXPECT_LT(now(), 100000000000u);
  EXPECT_EQ(default_media_role(), "main");
}

}  // namespace
}  // namespace ovidra::library
