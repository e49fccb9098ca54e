/*
 * Lists the media files in the folder of a given path and checks their names, order, types and
 * JSON form, then the failures.
 */
#include "local/siblings/sibling_media.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/support/temp_folder.h"
#include "testing/support/test_files.h"

namespace ovidra::local {
namespace {

namespace fs = std::filesystem;
using ovidra::testing::TempFolder;
using ovidra::testing::write_test_file;

// Turns an error into a one-item list holding its code, so that successes and failures compare as
// plain lists.
std::vector<std::string> names_beside(const std::string& path) {
  const auto outcome = list_local_media_siblings(path);
  if (const auto* error = std::get_if<CommandError>(&outcome)) return {error->code};
  std::vector<std::string> names;
  for (const auto& sibling : std::get<0>(outcome)) names.push_back(sibling.file_name);
  return names;
}

TEST(SiblingMediaTest, ListsMediaBesideTheFileInNameOrder) {
  TempFolder folder("local-siblings");
  for (const char* name : {"b.mkv", "A.mkv", "c.MP3", "notes.txt", "\xC3\x84.mkv", ".trailer.mkv", ".mkv"}) {
    write_test_file(folder / name, "x");
  }
  fs::create_directories(folder / "d.mkv");
  fs::create_symlink(folder / "b.mkv", folder / "link.mkv");
  fs::create_symlink(folder / "gone.mkv", folder / "broken.mkv");
  // Left out are the text file, ".mkv" (a bare dot name has no extension), the folder "d.mkv" and
  // the broken link. Extensions match in either case, and the non-ASCII name sorts last.
  const std::vector<std::string> expected = {".trailer.mkv", "A.mkv", "b.mkv", "c.MP3", "link.mkv", "\xC3\x84.mkv"};
  // The given file need not be media itself; only its folder matters, and spaces around the path
  // are trimmed.
  EXPECT_EQ(names_beside("  " + (folder / "notes.txt").string() + " "), expected);

  const auto outcome = list_local_media_siblings((folder / "link.mkv").string());
  const auto& siblings = std::get<0>(outcome);
  ASSERT_EQ(siblings.size(), expected.size());
  EXPECT_EQ(siblings[3].media_type, "audio");
  // A link is listed under its own path, not its target's.
  EXPECT_EQ(siblings[4].path, (folder / "link.mkv").string());
  EXPECT_EQ(
      to_json(siblings)[0].dump(),
      json::Value({{"path", (folder / ".trailer.mkv").string()}, {"fileName", ".trailer.mkv"}, {"mediaType", "video"}})
          .dump());
}

TEST(SiblingMediaTest, Failures) {
  TempFolder folder("local-siblings");
  fs::create_directories(folder / "empty/sub");
  EXPECT_EQ(names_beside((folder / "missing.mkv").string()), std::vector<std::string>{"local_media_unavailable"});
  EXPECT_EQ(names_beside("/"), std::vector<std::string>{"local_media_parent_missing"});
  // A folder is accepted as the path too, and a parent without media gives an empty list, not an
  // error.
  EXPECT_TRUE(names_beside((folder / "empty/sub").string()).empty());
}

}  // namespace
}  // namespace ovidra::local
