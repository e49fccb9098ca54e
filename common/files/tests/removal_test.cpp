#include "common/files/removal.h"

#include <gtest/gtest.h>

#include "common/files/tests/scratch_folder.h"

namespace ovidra::files {
namespace {

namespace fs = std::filesystem;

TEST(RemoveTree, RemovesAFolderButNeverWhatItsLinksPointTo) {
  ScratchFolder folder;
  folder.put("outside/precious", "keep");
  folder.put("cache/job/diagnostic.txt", "x");
  folder.put("cache/job/deep/er/file", "x");
  fs::create_directory_symlink(folder / "outside", folder / "cache/job/link-to-outside");
  fs::create_symlink(folder / "outside/precious", folder / "cache/link-to-file");

  ASSERT_FALSE(remove_tree(folder / "cache"));

  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "cache")));
  EXPECT_EQ(folder.get("outside/precious"), "keep");
}

TEST(RemoveTree, ALinkGivenDirectlyIsRemovedItself) {
  ScratchFolder folder;
  folder.put("outside/precious", "keep");
  fs::create_directory_symlink(folder / "outside", folder / "link");

  ASSERT_FALSE(remove_tree(folder / "link"));

  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "link")));
  EXPECT_EQ(folder.get("outside/precious"), "keep");
}

TEST(RemoveTree, SingleFilesMissingPathsAndBadNames) {
  ScratchFolder folder;
  folder.put("file.part", "x");
  EXPECT_FALSE(remove_tree(folder / "file.part"));
  EXPECT_FALSE(fs::exists(folder / "file.part"));
  EXPECT_FALSE(remove_tree(folder / "missing"));
  EXPECT_FALSE(remove_tree(folder / "missing/deeper"));
  EXPECT_EQ(remove_tree(folder / "."), std::errc::invalid_argument);
  EXPECT_EQ(remove_tree("/"), std::errc::invalid_argument);
  EXPECT_TRUE(fs::exists(folder.root()));
}

}  // namespace
}  // namespace ovidra::files
