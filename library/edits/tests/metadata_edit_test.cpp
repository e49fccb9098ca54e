/*
 * Exercises the commands that edit library entries by hand: metadata updates, custom artwork and
 * removal. SetUp stores one entry, "e1", and the tests run commands on it through the same store
 * location. Most results are judged by reading the entry back with stored(), so a change has to
 * reach the store to count. Refused calls are told apart by their error code or message.
 */
#include "library/edits/metadata_edit.h"

#include <gtest/gtest.h>

#include "platform/keychain/memory_secret_store.h"
#include "testing/fake_tmdb/fake_tmdb.h"
#include "testing/support/temp_folder.h"
#include "testing/support/test_files.h"

namespace ovidra::library {
namespace {

namespace fs = std::filesystem;

class MetadataEditTest : public ::testing::Test {
 protected:
  // The entry carries state that edits must keep, replace or fall back to: a collection id with
  // its name, three locks, a sidecar poster and a failed scrape with its error. A failed ASSERT
  // here keeps the test body from running on an empty store.
  void SetUp() override {
    LibraryEntry entry;
    entry.id = "e1";
    entry.file_name = "a.mkv";
    entry.title = "a.mkv";
    entry.source_id = "local:/m";
    entry.source_type = "local";
    entry.metadata = default_metadata();
    entry.metadata.collection_id = 5;
    entry.metadata.collection_name = "旧";
    entry.metadata.locked_fields = {"title", "year", "poster"};
    entry.metadata.sidecar_poster = "/m/a-poster.jpg";
    entry.scrape_state = "unmatched";
    entry.scrape_error = "没找到";
    ASSERT_FALSE(LibraryStore(store()).write_entries({entry}));
  }

  StoreLocation store() { return {root_.path() / "data", &secrets_}; }
  // Reads the store anew on each call. at(0) throws when the library is empty, so this is of no
  // use after the entry has been removed.
  LibraryEntry stored() { return std::get<std::vector<LibraryEntry>>(LibraryStore(store()).read_entries()).at(0); }

  // A valid update for tests to alter. Its collection name equals the stored one, so by itself it
  // does not cut the entry's link to collection 5.
  static LibraryMetadataUpdate update() {
    LibraryMetadataUpdate update;
    update.title = "标题";
    update.kind = "电影";
    update.media_role = "main";
    update.collection_name = "旧";
    return update;
  }

  testing::TempFolder root_{"library-edit"};
  keychain::MemorySecretStore secrets_;
};

TEST_F(MetadataEditTest, UpdatesAreValidatedBeforeAnythingChanges) {
  // A row changes one thing in a valid update or its ids, so the expected code can come from that
  // change alone.
  struct Case {
    const char* name;
    std::function<void(LibraryMetadataUpdate&)> change;
    std::vector<std::string> ids;
    const char* code;
  };
  // The year must be four ASCII digits: the full-width form of 1999 is refused although it has
  // four characters. Role names are case-sensitive, so "Main" fails. Ratings of 10.5 and -1 lie
  // outside the range, while the next test shows that 10 itself is accepted. An empty id list and
  // an unknown id give different codes.
  const Case cases[] = {
      {"no ids", [](auto&) {}, {}, "library_metadata_invalid"},
      {"blank title", [](auto& u) { u.title = "  "; }, {"e1"}, "library_metadata_invalid"},
      {"two-digit year", [](auto& u) { u.year = "99"; }, {"e1"}, "library_metadata_year_invalid"},
      {"five-digit year", [](auto& u) { u.year = "19999"; }, {"e1"}, "library_metadata_year_invalid"},
      {"full-width year", [](auto& u) { u.year = "１９９９"; }, {"e1"}, "library_metadata_year_invalid"},
      {"unknown kind", [](auto& u) { u.kind = "动漫"; }, {"e1"}, "library_metadata_kind_invalid"},
      {"unknown role", [](auto& u) { u.media_role = "Main"; }, {"e1"}, "library_metadata_role_invalid"},
      {"rating above 10", [](auto& u) { u.rating = 10.5; }, {"e1"}, "library_metadata_rating_invalid"},
      {"negative rating", [](auto& u) { u.rating = -1; }, {"e1"}, "library_metadata_rating_invalid"},
      {"no such entry", [](auto&) {}, {"nope"}, "library_metadata_target_missing"},
  };
  // Taken once before the loop, so the comparison at the end catches a write made by any of the
  // rows.
  const LibraryEntry before = stored();
  for (const Case& c : cases) {
    LibraryMetadataUpdate changed = update();
    c.change(changed);
    const auto outcome = update_library_metadata(store(), c.ids, changed);
    ASSERT_TRUE(std::holds_alternative<CommandError>(outcome)) << c.name;
    EXPECT_EQ(std::get<CommandError>(outcome).code, c.code) << c.name;
  }
  EXPECT_EQ(stored(), before);
}

// Sends untidy input through one accepted update and checks how the texts, lists and locks are
// cleaned before they are stored.
TEST_F(MetadataEditTest, EditWritesTextsListsAndMergedLocks) {
  LibraryMetadataUpdate changed = update();
  changed.title = std::string(300, 'x');
  changed.year = " 1999 ";
  changed.kind = "其他";
  changed.rating = 10;
  // Entries are trimmed, blanks dropped and repeats removed without regard to case, keeping the
  // first spelling: five items become Drama and Crime.
  changed.genres = {"Drama", " drama ", "", "DRAMA", "Crime"};
  changed.cast = {"甲", "乙"};
  changed.director = " 导演 ";
  changed.media_role = "extra";
  // "title " is trimmed to a known field, while "Kind" yields no lock. With the stored locks
  // title, year and poster, the result is three names without repeats, in alphabetical order.
  changed.locked_fields = {"year", "title ", "Kind", "poster"};
  // Naming the same id twice is accepted.
  ASSERT_TRUE(std::holds_alternative<LibrarySnapshot>(update_library_metadata(store(), {"e1", "e1"}, changed)));
  const LibraryEntry entry = stored();
  // 300 characters are cut to 240, and the match name follows the shortened title.
  EXPECT_EQ(entry.title, std::string(240, 'x'));
  EXPECT_EQ(entry.match_name, entry.title);
  EXPECT_EQ(entry.year, "1999");
  EXPECT_EQ(entry.kind, "其他");
  EXPECT_EQ(entry.rating, 10.0);
  EXPECT_EQ(entry.genres, (std::vector<std::string>{"Drama", "Crime"}));
  // Plain names become persons with a fixed role, and the third field stays empty.
  EXPECT_EQ(entry.cast, (std::vector<LibraryPerson>{{"甲", "演员", std::nullopt}, {"乙", "演员", std::nullopt}}));
  EXPECT_EQ(entry.director, (LibraryPerson{"导演", "导演", std::nullopt}));
  // The update names no extra type, so the role "extra" brings in this default.
  EXPECT_EQ(entry.metadata.extra_type, "其他附加内容");
  EXPECT_EQ(entry.metadata.collection_id, 5);  // the same collection name keeps its id
  EXPECT_EQ(entry.metadata.locked_fields, (std::vector<std::string>{"poster", "title", "year"}));
  // A manual edit settles the failed scrape: "unmatched" becomes "matched" and the old error is
  // cleared.
  EXPECT_EQ(entry.scrape_state, "matched");
  EXPECT_EQ(entry.scrape_error, std::nullopt);

  // Id 5 belonged to the old name. Keeping it would tie the new name to the wrong collection.
  changed.collection_name = "新";
  ASSERT_TRUE(std::holds_alternative<LibrarySnapshot>(update_library_metadata(store(), {"e1"}, changed)));
  EXPECT_EQ(stored().metadata.collection_id, std::nullopt);
}

// Covers the size limit on both sides, the refusals with their messages, and the way back from a
// custom poster to the sidecar one.
TEST_F(MetadataEditTest, ArtworkIsBoundedToEightMebibytesOfImage) {
  const fs::path folder = root_.path() / "images";
  const std::string jpeg = testing::FakeTmdb::sample_jpeg(30);
  testing::write_test_file(folder / "poster.jpg", jpeg);
  // A JPEG padded after its end marker to exactly the limit still decodes; one byte more is refused.
  testing::write_test_file(folder / "limit.jpg", jpeg + std::string(kMaxArtworkBytes - jpeg.size(), '\0'));
  testing::write_test_file(folder / "over.jpg", jpeg + std::string(kMaxArtworkBytes - jpeg.size() + 1, '\0'));
  testing::write_test_file(folder / "empty.jpg", "");
  testing::write_test_file(folder / "text.jpg", "not an image");
  // The empty name makes the path the folder itself, so a directory is refused with the same
  // message as a file of the wrong size. gone.jpg is not created at all.
  const std::pair<const char*, const char*> refused[] = {{"over.jpg", "海报必须是小于 8 MB 的有效图片"},
                                                         {"empty.jpg", "海报必须是小于 8 MB 的有效图片"},
                                                         {"", "海报必须是小于 8 MB 的有效图片"},
                                                         {"text.jpg", "所选文件不是受支持的图片格式"},
                                                         {"gone.jpg", "找不到所选图片，请重新选择"}};
  for (const auto& [name, message] : refused) {
    const auto outcome = set_library_artwork(store(), {"e1"}, (folder / name).string(), std::nullopt);
    EXPECT_EQ(std::get<CommandError>(outcome).message, message) << name;
  }
  // The first call leaves the artwork kind out; the second names it and has a space before the
  // path, which must be trimmed.
  ASSERT_TRUE(std::holds_alternative<LibrarySnapshot>(
      set_library_artwork(store(), {"e1"}, (folder / "limit.jpg").string(), std::nullopt)));
  ASSERT_TRUE(std::holds_alternative<LibrarySnapshot>(
      set_library_artwork(store(), {"e1"}, " " + (folder / "poster.jpg").string(), "poster")));
  LibraryEntry entry = stored();
  EXPECT_TRUE(fs::is_regular_file(*entry.poster_url));
  EXPECT_EQ(entry.metadata.artwork_source, "custom");
  // The poster was locked from the start and has been set twice since, yet the lock must be listed
  // once.
  EXPECT_EQ(std::count(entry.metadata.locked_fields.begin(), entry.metadata.locked_fields.end(), "poster"), 1);
  // Artwork kinds are case-sensitive, so "Poster" is refused.
  EXPECT_EQ(
      std::get<CommandError>(set_library_artwork(store(), {"e1"}, (folder / "poster.jpg").string(), "Poster")).code,
      "library_artwork_kind_invalid");

  // Clearing brings back the sidecar poster recorded in SetUp and lifts the lock.
  ASSERT_TRUE(std::holds_alternative<LibrarySnapshot>(clear_library_artwork(store(), {"e1"}, "poster")));
  entry = stored();
  EXPECT_EQ(entry.poster_url, "/m/a-poster.jpg");
  EXPECT_EQ(entry.metadata.artwork_source, "sidecar");
  EXPECT_EQ(std::count(entry.metadata.locked_fields.begin(), entry.metadata.locked_fields.end(), "poster"), 0);
  EXPECT_EQ(std::get<CommandError>(clear_library_artwork(store(), {"nope"}, "backdrop")).code,
            "library_artwork_target_missing");
}

// An empty id list is an error, but an unknown id succeeds, unlike in the update and
// artwork-clearing commands.
TEST_F(MetadataEditTest, RemovingEntriesRecomputesSummaries) {
  EXPECT_EQ(std::get<CommandError>(remove_library_entries(store(), {})).code, "library_entries_missing");
  ASSERT_TRUE(std::holds_alternative<LibrarySnapshot>(remove_library_entries(store(), {"nope"})));
  const auto removed = remove_library_entries(store(), {"e1"});
  EXPECT_TRUE(std::get<LibrarySnapshot>(removed).entries.empty());
}

}  // namespace
}  // namespace ovidra::library
