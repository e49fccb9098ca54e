/*
 * Tests the copying of one legacy item into the data folder and the rule that decides which copied
 * files count as restored media. Each copy test builds its folders in a temporary home, makes one
 * call and then checks the files on disk together with the counters of the report. The call
 * returns an error code, so EXPECT_FALSE means success.
 */
#include "library/migration/legacy_copy.h"

#include <gtest/gtest.h>

#include "library/migration/tests/folder_fixture.h"
#include "testing/support/test_files.h"

namespace ovidra::library {
namespace {

namespace fs = std::filesystem;
using ovidra::testing::read_test_file;
using ovidra::testing::write_test_file;
using testing_fixture::FolderFixture;

TEST(RestoredMediaRule, ImagesOfTheArtworkCachesOnly) {
  struct Case {
    const char* relative;
    bool restored;
  };
  // The rule needs both an artwork folder as whole leading components and an image extension in
  // either case; backslashes count as separators. posters/.jpg fails because its leading dot
  // starts a name, not an extension, and postersx is a different folder.
  const Case cases[] = {
      {"posters/poster.JPG", true},
      {"posters/a/b.jpeg", true},
      {"tmdb-cache/x.webp", true},
      {"cache/local-posters/p.png", true},
      {"cache/remote-images\\r.gif", true},
      {"posters\\poster.jpg", true},
      {"state/poster.JPG", false},
      {"posters/poster.bmp", false},
      {"posters/poster", false},
      {"posters/.jpg", false},
      {"cache/other/p.png", false},
      {"postersx/p.png", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_restored_media(c.relative), c.restored) << c.relative;
}

TEST(CopyLegacyStorageItem, CopiesMissingFilesAndKeepsExistingOnes) {
  FolderFixture folders;
  write_test_file(folders.legacy() / "posters/a.jpg", "new-a");
  write_test_file(folders.legacy() / "posters/deep/b.png", "new-b");
  write_test_file(folders.legacy() / "posters/notes.txt", "notes");
  write_test_file(folders.data() / "posters/a.jpg", "kept");

  MigrationReport report;
  EXPECT_FALSE(copy_legacy_storage_item(folders.legacy() / "posters", folders.data() / "posters", "posters", report));

  EXPECT_EQ(read_test_file(folders.data() / "posters/a.jpg"), "kept");
  EXPECT_EQ(read_test_file(folders.data() / "posters/deep/b.png"), "new-b");
  EXPECT_EQ(read_test_file(folders.data() / "posters/notes.txt"), "notes");
  // a.jpg existed already, so only b.png and notes.txt are copied, and of these only b.png is an
  // image.
  EXPECT_EQ(report.copied_files, 2u);
  EXPECT_EQ(report.restored_media, 1u);
}

TEST(CopyLegacyStorageItem, MissingSourceIsNoError) {
  FolderFixture folders;
  MigrationReport report;
  EXPECT_FALSE(
      copy_legacy_storage_item(folders.legacy() / "tmdb.json", folders.data() / "tmdb.json", "tmdb.json", report));
  EXPECT_FALSE(fs::exists(folders.data() / "tmdb.json"));
  EXPECT_EQ(report.copied_files, 0u);
}

TEST(CopyLegacyStorageItem, NeverFollowsSymbolicLinks) {
  FolderFixture folders;
  write_test_file(folders.legacy().parent_path() / "outside/secret.txt", "secret");
  fs::create_directories(folders.legacy() / "state");
  fs::create_directory_symlink(folders.legacy().parent_path() / "outside", folders.legacy() / "state/escape");
  // A link back to its own parent would make a copy that follows links enter the same folder again
  // and again.
  fs::create_directory_symlink(folders.legacy() / "state", folders.legacy() / "state/loop");

  MigrationReport report;
  EXPECT_FALSE(copy_legacy_storage_item(folders.legacy() / "state", folders.data() / "state", "state", report));
  // symlink_status also finds a link whose target is gone, so this rules out a copied link as well
  // as a copied folder.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folders.data() / "state/escape")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(folders.data() / "state/loop")));
  EXPECT_EQ(report.copied_files, 0u);
}

TEST(CopyLegacyStorageItem, TargetThatCannotBeCreatedFails) {
  FolderFixture folders;
  write_test_file(folders.legacy() / "posters/a.jpg", "a");
  // A regular file at the target path keeps the folder from being created.
  write_test_file(folders.data() / "posters", "a file where the folder belongs");
  MigrationReport report;
  EXPECT_TRUE(copy_legacy_storage_item(folders.legacy() / "posters", folders.data() / "posters", "posters", report));
  EXPECT_EQ(report.copied_files, 0u);
}

}  // namespace
}  // namespace ovidra::library
