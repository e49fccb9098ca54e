/*
 * Checks that remove_tree deletes files, folders and links, and leaves alone whatever the links
 * lead to. Each test builds its tree in a temporary folder, removes part of it, then looks at both
 * the removed path and what had to survive.
 */
#include "common/files/removal.h"

#include <gtest/gtest.h>

#include "testing/support/temp_folder.h"
#include "testing/support/test_files.h"

namespace ovidra::files {
namespace {

namespace fs = std::filesystem;
using ovidra::testing::read_test_file;
using ovidra::testing::TempFolder;
using ovidra::testing::write_test_file;

TEST(RemoveTree, RemovesAFolderButNeverWhatItsLinksPointTo) {
  TempFolder folder;
  write_test_file(folder / "outside/precious", "keep");
  write_test_file(folder / "cache/job/diagnostic.txt", "x");
  write_test_file(folder / "cache/job/deep/er/file", "x");
  // One link to a folder lies deep in the tree and one to a file near its top, so both kinds are
  // met during the descent.
  fs::create_directory_symlink(folder / "outside", folder / "cache/job/link-to-outside");
  fs::create_symlink(folder / "outside/precious", folder / "cache/link-to-file");

  ASSERT_FALSE(remove_tree(folder / "cache"));

  // symlink_status looks at the path itself. Plain exists follows links and would report a
  // leftover dangling link as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "cache")));
  EXPECT_EQ(read_test_file(folder / "outside/precious"), "keep");
}

TEST(RemoveTree, ALinkGivenDirectlyIsRemovedItself) {
  TempFolder folder;
  write_test_file(folder / "outside/precious", "keep");
  // Here the link is the argument itself, so following it would empty the outside folder.
  fs::create_directory_symlink(folder / "outside", folder / "link");

  ASSERT_FALSE(remove_tree(folder / "link"));

  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "link")));
  EXPECT_EQ(read_test_file(folder / "outside/precious"), "keep");
}

TEST(RemoveTree, SingleFilesMissingPathsAndBadNames) {
  TempFolder folder;
  write_test_file(folder / "file.part", "x");
  EXPECT_FALSE(remove_tree(folder / "file.part"));
  EXPECT_FALSE(fs::exists(folder / "file.part"));
  // A path that is already gone counts as success, even when its parent is missing too.
  EXPECT_FALSE(remove_tree(folder / "missing"));
  EXPECT_FALSE(remove_tree(folder / "missing/deeper"));
  // Paths ending in "." and the root name no entry that could be removed from a parent, and are
  // refused before anything is deleted.
  EXPECT_EQ(remove_tree(folder / "."), std::errc::invalid_argument);
  EXPECT_EQ(remove_tree("/"), std::errc::invalid_argument);
  EXPECT_TRUE(fs::exists(folder.path()));
}

}  // namespace
}  // namespace ovidra::files
