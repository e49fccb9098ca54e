/*
 * Tests the rewriting of legacy paths at two levels: single JSON values in memory, and folders of
 * files on disk. The value tests use fixed example folders and check the returned count as well as
 * the new value. The folder tests work under a temporary home, and where files are compared it is
 * by their exact text, so formatting and key order are covered too.
 */
#include "library/migration/path_rewrite.h"

#include <gtest/gtest.h>

#include "common/json/strict_reader.h"
#include "library/migration/tests/folder_fixture.h"
#include "testing/support/test_files.h"

namespace ovidra::library {
namespace {

namespace fs = std::filesystem;
using ovidra::testing::read_test_file;
using ovidra::testing::write_test_file;
using testing_fixture::FolderFixture;

TEST(RewriteLegacyPathValue, StringsInsideTheLegacyFolderMoveToTheDataFolder) {
  struct Case {
    const char* before;
    const char* after;
  };
  // The legacy folder is /h/Lumivo. /h/Lumivo2 and /h/Lumi differ in their last component,
  // h/Lumivo/a lacks the root, and the https text starts with another component, so these stay as
  // they are. The folder itself gains a trailing slash from joining an empty rest.
  const Case cases[] = {
      {"/h/Lumivo/posters/a.jpg", "/d/app/posters/a.jpg"},
      {"file:///h/Lumivo/posters/a.jpg", "/d/app/posters/a.jpg"},
      {"/h/Lumivo", "/d/app/"},
      {"/h//Lumivo/./x", "/d/app/x"},
      {"/h/Lumivo2/a.jpg", "/h/Lumivo2/a.jpg"},
      {"/h/Lumi", "/h/Lumi"},
      {"h/Lumivo/a", "h/Lumivo/a"},
      {"https://example.com/h/Lumivo/a", "https://example.com/h/Lumivo/a"},
      {"", ""},
  };
  for (const Case& c : cases) {
    json::Value value = c.before;
    // The expected count follows from the case: 1 when the text changes, otherwise 0.
    const bool changes = std::string(c.before) != c.after;
    EXPECT_EQ(rewrite_legacy_path_value(value, "/h/Lumivo", "/d/app"), changes ? 1u : 0u) << c.before;
    EXPECT_EQ(value, c.after) << c.before;
  }
}

TEST(RewriteLegacyPathValue, WalksObjectsAndArraysButNeverKeys) {
  json::Value value =
      json::parse_strict(R"({"/h/Lumivo/key":"/h/Lumivo/a","list":["/h/Lumivo/b",1,true,null,{"p":"/h/Lumivo/c"}]})")
          .value();
  // Three strings lie in the legacy folder: a directly, b in the array and c in the nested object.
  // The key with the same prefix is neither changed nor counted.
  EXPECT_EQ(rewrite_legacy_path_value(value, "/h/Lumivo", "/d/app"), 3u);
  EXPECT_EQ(
      value,
      json::parse_strict(R"({"/h/Lumivo/key":"/d/app/a","list":["/d/app/b",1,true,null,{"p":"/d/app/c"}]})").value());
}

TEST(RewriteMigratedPaths, RewritesJsonFilesWholeWithSortedKeys) {
  FolderFixture folders;
  const std::string legacy = folders.legacy().string();
  const fs::path data = folders.data();
  write_test_file(data / "library.json", R"({"z":")" + legacy + R"(/posters/p.jpg","a":[1,"keep"]})");
  write_test_file(data / "state/deep/recent.json", R"(["file://)" + legacy + R"(/x.mkv"])");
  // No legacy path inside, so even its unsorted keys and compact form must survive.
  write_test_file(data / "untouched.json", R"({"z":1,"a":2})");
  write_test_file(data / "broken.json", "{not json " + legacy);
  // The extension is compared case-sensitively, and temp.json.tmp below has the extension .tmp, so
  // neither file is rewritten.
  write_test_file(data / "upper.JSON", R"(")" + legacy + R"(")");
  write_test_file(data / "temp.json.tmp", R"(")" + legacy + R"(")");

  MigrationReport report;
  ASSERT_FALSE(rewrite_migrated_paths(data, folders.legacy(), data, report));

  EXPECT_EQ(read_test_file(data / "library.json"),
            "{\n  \"a\": [\n    1,\n    \"keep\"\n  ],\n  \"z\": \"" + data.string() + "/posters/p.jpg\"\n}");
  EXPECT_EQ(read_test_file(data / "state/deep/recent.json"), "[\n  \"" + data.string() + "/x.mkv\"\n]");
  EXPECT_EQ(read_test_file(data / "untouched.json"), R"({"z":1,"a":2})");
  EXPECT_EQ(read_test_file(data / "broken.json"), "{not json " + legacy);
  EXPECT_EQ(read_test_file(data / "upper.JSON"), R"(")" + legacy + R"(")");
  EXPECT_EQ(read_test_file(data / "temp.json.tmp"), R"(")" + legacy + R"(")");
  EXPECT_EQ(report.rewritten_files, 2u);
  EXPECT_EQ(report.rewritten_paths, 2u);
}

TEST(RewriteMigratedPaths, FileThatIsNotUtf8IsAnError) {
  FolderFixture folders;
  // The byte 0xff never occurs in UTF-8. Unlike text that merely fails to parse, which is skipped,
  // such a file ends the walk with an error.
  write_test_file(folders.data() / "bad.json", "\"\xff\"");
  MigrationReport report;
  EXPECT_TRUE(rewrite_migrated_paths(folders.data(), folders.legacy(), folders.data(), report));
}

TEST(RewriteMigratedPaths, LinksAreNotEntered) {
  FolderFixture folders;
  const fs::path outside = folders.legacy().parent_path() / "outside";
  write_test_file(outside / "o.json", R"(")" + folders.legacy().string() + R"(/a")");
  fs::create_directories(folders.data());
  fs::create_directory_symlink(outside, folders.data() / "link");
  fs::create_symlink(outside / "o.json", folders.data() / "file-link.json");
  // Points back at the folder being walked, so following it would enter the same files again and
  // again.
  fs::create_directory_symlink(folders.data(), folders.data() / "loop");

  MigrationReport report;
  EXPECT_FALSE(rewrite_migrated_paths(folders.data(), folders.legacy(), folders.data(), report));
  EXPECT_EQ(report.rewritten_files, 0u);
  EXPECT_EQ(read_test_file(outside / "o.json"), R"(")" + folders.legacy().string() + R"(/a")");
}

TEST(RewriteMigratedPaths, MissingFolderIsNoError) {
  FolderFixture folders;
  MigrationReport report;
  EXPECT_FALSE(rewrite_migrated_paths(folders.data() / "none", folders.legacy(), folders.data(), report));
}

}  // namespace
}  // namespace ovidra::library
