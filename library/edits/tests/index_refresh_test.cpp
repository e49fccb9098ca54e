/*
 * Runs refresh_library_index over entries and real files in a temporary folder and checks both its
 * report and the entries it leaves in the store. The tests put media and sidecar files on disk,
 * build matching or deliberately stale entries with local(), and hand them to refresh(), which
 * stores them before it refreshes. Reading the store back shows what changed. Passing those
 * entries in again shows which changes are not repeated.
 */
#include "library/edits/index_refresh.h"

#include <gtest/gtest.h>

#include "library/names/release_name.h"
#include "platform/keychain/memory_secret_store.h"
#include "testing/fake_tmdb/fake_tmdb.h"
#include "testing/support/temp_folder.h"
#include "testing/support/test_files.h"

namespace ovidra::library {
namespace {

namespace fs = std::filesystem;

class IndexRefreshTest : public ::testing::Test {
 protected:
  // The data folder lies beside Films under one temporary root, so the store's own files do not
  // mix with the media files. The location borrows secrets_ by pointer, which the fixture keeps
  // alive for the test.
  StoreLocation store() { return {root_.path() / "data", &secrets_}; }
  fs::path media() const { return root_.path() / "Films"; }

  // The file need not exist, which lets a test describe a missing one. Metadata starts as inferred
  // from the name and folder, so a test makes an entry stale by overwriting single fields
  // afterwards. The id is the source id, "|" and the path: two entries for one file collide unless
  // the test changes one id.
  LibraryEntry local(const std::string& file) {
    LibraryEntry entry;
    entry.source_id = "local:" + media().string();
    entry.source_type = "local";
    entry.source_path = (media() / file).string();
    entry.id = entry.source_id + "|" + entry.source_path;
    entry.file_name = fs::path(file).filename().string();
    entry.title = entry.file_name;
    entry.directory = (media() / file).parent_path().string();
    entry.metadata = infer_media_metadata(entry.file_name, entry.directory);
    return entry;
  }

  // The entries go through the store because the refresh takes a location, not a list. If the
  // refresh fails, std::get throws, so a report is returned just for a refresh that succeeded.
  LibraryRefreshReport refresh(const std::vector<LibraryEntry>& entries) {
    EXPECT_FALSE(LibraryStore(store()).write_entries(entries));
    auto outcome = refresh_library_index(store());
    EXPECT_TRUE(std::holds_alternative<LibraryRefresh>(outcome));
    return std::get<LibraryRefresh>(outcome).report;
  }

  testing::TempFolder root_{"library-refresh"};
  keychain::MemorySecretStore secrets_;
};

// An empty library is a success with a default report, not an error.
TEST_F(IndexRefreshTest, EmptyLibraryCountsNothing) { EXPECT_EQ(refresh({}), LibraryRefreshReport{}); }

// Six entries go through one refresh, set up so that the totals tell apart the cases that must
// count from those that must not.
TEST_F(IndexRefreshTest, CountersOfATreeOfChanges) {
  for (const char* file : {"Harbor.2019.mkv", "Harbor.2019.srt", "Harbor.2019-poster.jpg", "Trailer.Film.mkv",
                           "Locked.Trailer.mkv", "Plain.2160p.mkv"}) {
    testing::write_test_file(media() / file, "x");
  }
  // Replaces the one-byte poster written by the loop with real JPEG data.
  testing::write_test_file(media() / "Harbor.2019-poster.jpg", testing::FakeTmdb::sample_jpeg(20));

  LibraryEntry restored = local("Harbor.2019.mkv");  // gains a subtitle and a poster, its poster is restored
  restored.scrape_state = "matched";
  // Nothing creates gone.jpg, so the stored poster points to a missing file and the sidecar has to
  // take its place.
  restored.poster_url = (root_.path() / "data/tmdb-cache/gone.jpg").string();
  LibraryEntry gone = local("Deleted.mkv");  // matched without a poster, but missing on disk
  gone.scrape_state = "matched";
  LibraryEntry trailer = local("Trailer.Film.mkv");  // stored as main, the name says extra
  trailer.metadata.media_role = "main";
  trailer.metadata.extra_type.reset();
  // Has the same mismatch as the trailer, but its role is locked. It must stay "main", which keeps
  // extras_classified at 1.
  LibraryEntry role_locked = local("Locked.Trailer.mkv");
  role_locked.metadata.media_role = "main";
  role_locked.metadata.extra_type.reset();
  role_locked.metadata.locked_fields = {"mediaRole"};
  LibraryEntry technical = local("Plain.2160p.mkv");  // stale technical details
  technical.metadata.technical.resolution = "720p";
  // Shares its file with the entry above, so the suffix is needed to keep the ids distinct. Its
  // poster is a web address with no local file behind it, yet it must not count as missing
  // artwork.
  LibraryEntry web = local("Plain.2160p.mkv");
  web.id += "#web";
  web.source_type = "cloud115";
  web.scrape_state = "matched";
  web.poster_url = "https://image.example/p.jpg";

  const LibraryRefreshReport report = refresh({restored, gone, trailer, role_locked, technical, web});
  // The three matched entries are restored, gone and web. Missing artwork stays 0 because the
  // first gets its sidecar poster, the second has no media file and the third keeps its address.
  LibraryRefreshReport expected;
  expected.checked_entries = 6;
  expected.matched_entries = 3;
  expected.missing_local_files = 1;
  expected.missing_artwork = 0;
  expected.restored_sidecars = 3;  // subtitles, sidecar poster, poster restored
  expected.migrated_entries = 2;
  expected.technical_updated = 1;
  expected.extras_classified = 1;
  EXPECT_EQ(report, expected);

  const auto entries = std::get<std::vector<LibraryEntry>>(LibraryStore(store()).read_entries());
  const LibraryEntry* harbor = find_entry(entries, restored.id);
  EXPECT_EQ(harbor->poster_url, (media() / "Harbor.2019-poster.jpg").string());
  // Taking the sidecar poster also locks the field.
  EXPECT_EQ(harbor->metadata.locked_fields, std::vector<std::string>{"poster"});
  EXPECT_EQ(find_entry(entries, role_locked.id)->metadata.media_role, "main");

  // A second refresh finds nothing more to restore.
  const LibraryRefreshReport again = refresh(entries);
  EXPECT_EQ(again.restored_sidecars, 0u);
  EXPECT_EQ(again.migrated_entries, 0u);
}

// Follows one NFO through three refreshes: imported, left alone while its path is unchanged, then
// dropped once the file is deleted.
TEST_F(IndexRefreshTest, ANewNfoIsImportedOnceAndAGoneOneIsForgotten) {
  testing::write_test_file(media() / "Harbor.2019.mkv", "x");
  testing::write_test_file(media() / "Harbor.2019.nfo", "<movie><title>港湾</title><year>2019</year></movie>");
  const LibraryRefreshReport first = refresh({local("Harbor.2019.mkv")});
  EXPECT_EQ(first.restored_sidecars, 1u);
  EXPECT_EQ(first.matched_entries, 1u);
  auto entries = std::get<std::vector<LibraryEntry>>(LibraryStore(store()).read_entries());
  ASSERT_EQ(entries.size(), 1u);
  // The NFO title replaces the file name that local() had set as the title, and the import alone
  // makes the entry matched.
  EXPECT_EQ(entries[0].title, "港湾");
  EXPECT_EQ(entries[0].scrape_state, "matched");
  EXPECT_EQ(entries[0].metadata.nfo_path, (media() / "Harbor.2019.nfo").string());

  // An NFO whose path is unchanged is not read again: an edit of the title survives.
  entries[0].title = "改过的名字";
  EXPECT_EQ(refresh(entries).restored_sidecars, 0u);
  entries = std::get<std::vector<LibraryEntry>>(LibraryStore(store()).read_entries());
  EXPECT_EQ(entries[0].title, "改过的名字");

  fs::remove(media() / "Harbor.2019.nfo");
  // The counter also moves when a sidecar disappears: clearing nfo_path counts as one change.
  EXPECT_EQ(refresh(entries).restored_sidecars, 1u);
  entries = std::get<std::vector<LibraryEntry>>(LibraryStore(store()).read_entries());
  EXPECT_FALSE(entries[0].metadata.nfo_path);
}

}  // namespace
}  // namespace ovidra::library
