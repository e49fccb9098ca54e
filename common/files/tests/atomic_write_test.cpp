#include "common/files/atomic_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/files/read_file.h"
#include "testing/support/temp_folder.h"
#include "testing/support/test_files.h"

namespace ovidra::files {
namespace {

namespace fs = std::filesystem;
using ovidra::testing::read_test_file;
using ovidra::testing::TempFolder;
using ovidra::testing::write_test_file;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AtomicWrite, ReplacesTheWholeFileAndLeavesNoTemporary) {
  TempFolder folder;
  write_test_file(folder / "library.json", "old content that is longer than the new one");

  ASSERT_FALSE(write_file_atomic(folder / "library.json", "new"));

  EXPECT_EQ(read_test_file(folder / "library.json"), "new");
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"library.json"});
}

TEST(AtomicWrite, CreatesAMissingFileWithTheRequestedMode) {
  TempFolder folder;
  ASSERT_FALSE(write_file_atomic(folder / "secret", "s", WriteOptions{.mode = 0600}));

  struct stat info {};
  ASSERT_EQ(::stat((folder / "secret").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(read_test_file(folder / "secret"), "s");
}

TEST(AtomicWrite, InjectedFailureBeforeRenameKeepsTheOldFile) {
  TempFolder folder;
  write_test_file(folder / "tmdb.json", "{\"old\":true}");
  {
    InjectedWriteFault fault(folder / "tmdb.json", std::make_error_code(std::errc::no_space_on_device));
    WriteStep step = WriteStep::kWrite;
    EXPECT_EQ(write_file_atomic(folder / "tmdb.json", "{\"new\":true}", {}, &step), std::errc::no_space_on_device);
    EXPECT_EQ(step, WriteStep::kCommit) << "the rename is the step that failed";
  }
  EXPECT_EQ(read_test_file(folder / "tmdb.json"), "{\"old\":true}");
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"tmdb.json"});

  // The fault ends with its scope.
  ASSERT_FALSE(write_file_atomic(folder / "tmdb.json", "{\"new\":true}"));
  EXPECT_EQ(read_test_file(folder / "tmdb.json"), "{\"new\":true}");
}

TEST(AtomicWrite, FailsWithoutTouchingAnythingWhenTheFolderIsMissing) {
  TempFolder folder;
  WriteStep step = WriteStep::kCommit;
  EXPECT_EQ(write_file_atomic(folder / "absent/file.json", "x", {}, &step), std::errc::no_such_file_or_directory);
  EXPECT_EQ(step, WriteStep::kWrite);
  EXPECT_FALSE(fs::exists(folder / "absent"));
}

TEST(AtomicWrite, ReplacesASymlinkInsteadOfWritingThroughIt) {
  TempFolder folder;
  write_test_file(folder / "outside", "keep");
  fs::create_symlink(folder / "outside", folder / "link");

  ASSERT_FALSE(write_file_atomic(folder / "link", "new"));

  EXPECT_EQ(read_test_file(folder / "outside"), "keep");
  EXPECT_FALSE(fs::is_symlink(folder / "link"));
  EXPECT_EQ(read_test_file(folder / "link"), "new");
}

TEST(AtomicWrite, RemovesOnlyTheTemporariesOfItsOwnTarget) {
  TempFolder folder;
  for (auto name : {"a.json", "a.json.tmp.x1y2", "a.json.tmp.z9", "a.json.tmpfoo", "b.json.tmp.x1y2", "a.jsonx.tmp.1"})
    write_test_file(folder / name, "x");

  ASSERT_FALSE(remove_write_temporaries(folder / "a.json"));

  EXPECT_EQ(names_in(folder.path()),
            (std::vector<std::string>{"a.json", "a.json.tmpfoo", "a.jsonx.tmp.1", "b.json.tmp.x1y2"}));
  EXPECT_FALSE(remove_write_temporaries(folder / "missing/a.json"));
}

// A kill between the temporary's write and its rename leaves "<name>.tmp.<random>" behind; the
// next run's first write of the data file takes such leftovers away.
TEST(AtomicWrite, TheFirstWriteOfADataFileRemovesLeftoversOfAnInterruptedRun) {
  TempFolder folder;
  for (auto name : {"library.json.tmp.k1ll3d00", "library.json.tmp.zz", "other.json.tmp.k1ll3d00", "cover.jpg.tmp.ab"})
    write_test_file(folder / name, "cut off");

  ASSERT_FALSE(write_file_atomic(folder / "library.json", "[]"));
  ASSERT_FALSE(write_file_atomic(folder / "cover.jpg", "jpeg"));

  EXPECT_EQ(names_in(folder.path()),
            (std::vector<std::string>{"cover.jpg", "cover.jpg.tmp.ab", "library.json", "other.json.tmp.k1ll3d00"}));
  EXPECT_EQ(read_test_file(folder / "library.json"), "[]");
}

TEST(ReadFile, MissingIsEmptyOtherFailuresAreReported) {
  TempFolder folder;
  write_test_file(folder / "data.json", std::string("a\0b", 3));
  fs::create_directory(folder / "folder");
  const struct {
    const char* name;
    std::optional<std::string> bytes;
    bool fails;
  } cases[] = {
      {"data.json", std::string("a\0b", 3), false},
      {"missing.json", std::nullopt, false},
      {"missing/deeper.json", std::nullopt, false},
      {"folder", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code error = std::make_error_code(std::errc::io_error);
    EXPECT_EQ(read_file(folder / c.name, error), c.bytes);
    EXPECT_EQ(static_cast<bool>(error), c.fails);
  }
}

}  // namespace
}  // namespace ovidra::files
