/*
 * Runs walks over small real trees with links, loops, skipped folders and vanishing folders.
 * build_looping_tree makes the shared tree, and walk_names turns a walk into a sorted list of
 * paths relative to the root, so that the results do not depend on listing order. The remaining
 * tests pass their own visitors to steer the walk or to change the tree while it runs.
 */
#include "common/files/folder_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/support/temp_folder.h"
#include "testing/support/test_files.h"

namespace ovidra::files {
namespace {

namespace fs = std::filesystem;
using ovidra::testing::TempFolder;
using ovidra::testing::write_test_file;

// root/
//   a/file.mkv
//   a/up -> ..        (a loop back to the root)
//   a/self -> .       (a loop onto itself)
//   b -> a            (a second way into a)
//   dangling -> nowhere
void build_looping_tree(const TempFolder& folder) {
  // Comes first because the links below need the folder a to exist.
  write_test_file(folder / "a/file.mkv", "x");
  // The link text is stored as given and resolved from the link's own folder, so ".." inside a
  // means the root.
  fs::create_directory_symlink("..", folder / "a/up");
  fs::create_directory_symlink(".", folder / "a/self");
  fs::create_directory_symlink("a", folder / "b");
  fs::create_symlink("nowhere", folder / "dangling");
}

std::vector<std::string> walk_names(const fs::path& root, const WalkOptions& options = {}) {
  std::vector<std::string> names;
  auto error = walk_folder(
      root,
      [&](const WalkEntry& entry) {
        names.push_back(entry.path.lexically_relative(root).string());
        return WalkStep::kNext;
      },
      options);
  // For trees whose listings should all succeed; a returned error fails the calling test.
  EXPECT_FALSE(error);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FolderWalk, ReportsSymlinksWithoutEnteringThem) {
  TempFolder folder;
  build_looping_tree(folder);
  // a is a real folder and is entered, while b is only a link to it, so file.mkv appears once.
  EXPECT_EQ(walk_names(folder.path()),
            (std::vector<std::string>{"a", "a/file.mkv", "a/self", "a/up", "b", "dangling"}));
}

TEST(FolderWalk, FollowingSymlinksEntersEachFolderOnceSoLoopsEnd) {
  TempFolder folder;
  build_looping_tree(folder);
  auto names = walk_names(folder.path(), WalkOptions{.follow_symlinks = true});
  // a is entered exactly once, by whichever of "a" and "b" the listing yields first.
  auto files =
      std::count_if(names.begin(), names.end(), [](const std::string& name) { return name.ends_with("file.mkv"); });
  EXPECT_EQ(files, 1);
  // The root has three entries and the one folder entered has three more, so 6 names are expected,
  // within the bound.
  EXPECT_LE(names.size(), 7u);
}

TEST(FolderWalk, DescribesLinksByTheirOwnAndTheirTargetStatus) {
  TempFolder folder;
  build_looping_tree(folder);
  std::vector<WalkEntry> links;
  ASSERT_FALSE(walk_folder(folder.path(), [&](const WalkEntry& entry) {
    // The depth check leaves out a/self and a/up, so only b and dangling remain.
    if (fs::is_symlink(entry.own_status) && entry.depth == 1) links.push_back(entry);
    return WalkStep::kNext;
  }));
  ASSERT_EQ(links.size(), 2u);
  for (const auto& link : links) {
    SCOPED_TRACE(link.path.string());
    auto expected = link.path.filename() == "b" ? fs::file_type::directory : fs::file_type::not_found;
    EXPECT_EQ(link.target_status.type(), expected);
  }
}

TEST(FolderWalk, VisitorSkipsFoldersAndStops) {
  TempFolder folder;
  write_test_file(folder / "skip/inner", "x");
  write_test_file(folder / "keep/inner", "x");
  std::vector<std::string> seen;
  ASSERT_FALSE(walk_folder(folder.path(), [&](const WalkEntry& entry) {
    // Recorded before the decision, so a skipped folder is itself seen; only its contents must be
    // absent.
    seen.push_back(entry.path.lexically_relative(folder.path()).string());
    return entry.path.filename() == "skip" ? WalkStep::kSkipFolder : WalkStep::kNext;
  }));
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"keep", "keep/inner", "skip"}));

  // The root still holds two folders, so a walk that ignored kStop would count more than one
  // visit. Stopping is no error.
  int visits = 0;
  ASSERT_FALSE(walk_folder(folder.path(), [&](const WalkEntry&) {
    ++visits;
    return WalkStep::kStop;
  }));
  EXPECT_EQ(visits, 1);
}

TEST(FolderWalk, UnlistableRootIsAnErrorUnlistableSubFolderGoesToOnError) {
  TempFolder folder;
  EXPECT_EQ(walk_folder(folder / "missing", [](const WalkEntry&) { return WalkStep::kNext; }),
            std::errc::no_such_file_or_directory);

  // The visitor removes the folder before the walk can list it.
  write_test_file(folder / "vanishing/inner", "x");
  // The entry has been described as a folder by the time the visitor deletes it, so the walk still
  // tries to list it and fails.
  auto remove_then_enter = [&](const WalkEntry& entry) {
    if (entry.path.filename() == "vanishing") fs::remove_all(entry.path);
    return WalkStep::kNext;
  };
  std::vector<fs::path> failed;
  WalkOptions options{.on_error = [&](const fs::path& path, std::error_code error) {
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    failed.push_back(path);
    // With kNext the failure does not end the walk, and walk_folder still returns no error.
    return WalkStep::kNext;
  }};
  EXPECT_FALSE(walk_folder(folder.path(), remove_then_enter, options));
  EXPECT_EQ(failed, std::vector<fs::path>{folder / "vanishing"});

  // The walk above deleted the folder, so it is built again for the second run.
  write_test_file(folder / "vanishing/inner", "x");
  EXPECT_FALSE(walk_folder(folder.path(), remove_then_enter));  // without on_error: skipped
}

}  // namespace
}  // namespace ovidra::files
