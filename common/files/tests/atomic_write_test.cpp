/*
 * Exercises atomic writes, prepared writes, the clean-up of temporaries and whole-file reads on
 * real files, with a fresh temporary folder for each test. Many tests compare the folder's full
 * listing as well as the file's content, because a stray temporary shows only there. Failures are
 * provoked with injected faults, missing folders and forked children that exit without running
 * destructors. The write calls return an error code, so an expected false means success.
 */
#include "common/files/atomic_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// Sorted because directory_iterator promises no order, and the tests compare with fixed lists.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AtomicWrite, ReplacesTheWholeFileAndLeavesNoTemporary) {
  TempFolder folder;
  // The old text is the longer one, so an overwrite in place without truncation would leave a
  // visible tail.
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
  // The mask drops the file type bits and keeps the permissions. A usual umask such as 022 clears
  // no bit of 0600, so the exact mode can be expected.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(read_test_file(folder / "secret"), "s");
}

TEST(AtomicWrite, InjectedFailureBeforeRenameKeepsTheOldFile) {
  TempFolder folder;
  write_test_file(folder / "tmdb.json", "{\"old\":true}");
  {
    InjectedWriteFault fault(folder / "tmdb.json", std::make_error_code(std::errc::no_space_on_device));
    // Starts at the other value, so finding kCommit below proves that the call set it.
    WriteStep step = WriteStep::kWrite;
    EXPECT_EQ(write_file_atomic(folder / "tmdb.json", "{\"new\":true}", {}, &step), std::errc::no_space_on_device);
    EXPECT_EQ(step, WriteStep::kCommit) << "the rename is the step that failed";
  }
  EXPECT_EQ(read_test_file(folder / "tmdb.json"), "{\"old\":true}");
  // The listing shows that the failed rename also took its temporary away.
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"tmdb.json"});

  // The fault ends with its scope.
  ASSERT_FALSE(write_file_atomic(folder / "tmdb.json", "{\"new\":true}"));
  EXPECT_EQ(read_test_file(folder / "tmdb.json"), "{\"new\":true}");
}

// Prepared writes leave their targets alone until each is committed; one that is dropped, or
// whose commit fails, takes its temporary file with it.
TEST(PreparedWrite, PutsInPlaceOnlyOnCommitAndCleansUpOtherwise) {
  TempFolder folder;
  write_test_file(folder / "a.json", "old a");
  write_test_file(folder / "b.json", "old b");
  std::error_code error;
  {
    PreparedWrite a = PreparedWrite::prepare(folder / "a.json", "new a", error);
    ASSERT_TRUE(a.valid()) << error.message();
    // Never committed: it goes out of scope at the end of this block, and b.json must keep its old
    // content.
    PreparedWrite dropped = PreparedWrite::prepare(folder / "b.json", "never", error);
    ASSERT_TRUE(dropped.valid());
    EXPECT_EQ(read_test_file(folder / "a.json"), "old a");
    // Two targets and two temporaries make 4.
    EXPECT_EQ(names_in(folder.path()).size(), 4u) << "both temporaries are written beside their targets";
    EXPECT_FALSE(a.commit());
    EXPECT_EQ(read_test_file(folder / "a.json"), "new a");
  }
  {
    // No code is given, so commit must report the fault's default, which is io_error.
    InjectedWriteFault fault(folder / "b.json");
    PreparedWrite b = PreparedWrite::prepare(folder / "b.json", "new b", error);
    // The fault leaves prepare alone and strikes only at commit, as in the rename test above.
    ASSERT_TRUE(b.valid());
    EXPECT_EQ(b.commit(), std::errc::io_error);
  }
  EXPECT_FALSE(sync_folder(folder.path()));
  EXPECT_EQ(read_test_file(folder / "b.json"), "old b");
  // Checked after both blocks have ended, so this covers the dropped write as well as the one
  // whose commit failed.
  EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"a.json", "b.json"}));

  // The temporary is written beside its target, so a missing folder already fails in prepare,
  // before there is anything to commit.
  EXPECT_FALSE(PreparedWrite::prepare(folder / "absent/c.json", "x", error).valid());
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

// Forked writers killed mid-write each leave a temporary; they must not all have drawn the same
// names, or the leftovers would use up every name a later writer tries.
TEST(AtomicWrite, WritersForkedFromOneProcessPickDifferentTemporaryNames) {
  TempFolder folder;
  // Write once before forking: any state this leaves in the process is copied into each child,
  // which is the case where children could draw equal names.
  ASSERT_FALSE(write_file_atomic(folder / "entries.json", "first"));
  for (int child = 0; child < 20; ++child) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::error_code error;
      PreparedWrite left = PreparedWrite::prepare(folder / "entries.json", "cut off", error);
      // The exit status carries the result, because a failed expectation in the child would not be
      // counted in the parent.
      _exit(left.valid() ? 0 : 1);  // no destructor runs, as in a killed writer
    }
    int status = 0;
    // Waiting here runs the children one after another, so each finds the leftovers of those
    // before it.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << child;
  }
  // Twenty leftovers and entries.json itself.
  EXPECT_EQ(names_in(folder.path()).size(), 21u);
  // The parent must still find a free name among the leftovers.
  EXPECT_FALSE(write_file_atomic(folder / "entries.json", "last"));
  EXPECT_EQ(read_test_file(folder / "entries.json"), "last");
}

TEST(AtomicWrite, FailsWithoutTouchingAnythingWhenTheFolderIsMissing) {
  TempFolder folder;
  // Starts at kCommit, so the kWrite expected below must come from the call.
  WriteStep step = WriteStep::kCommit;
  EXPECT_EQ(write_file_atomic(folder / "absent/file.json", "x", {}, &step), std::errc::no_such_file_or_directory);
  EXPECT_EQ(step, WriteStep::kWrite);
  // The missing parent folder must not be created as a side effect.
  EXPECT_FALSE(fs::exists(folder / "absent"));
}

TEST(AtomicWrite, ReplacesASymlinkInsteadOfWritingThroughIt) {
  TempFolder folder;
  write_test_file(folder / "outside", "keep");
  // The link's target is an existing file, so writing through the link would change "outside" and
  // be noticed.
  fs::create_symlink(folder / "outside", folder / "link");

  ASSERT_FALSE(write_file_atomic(folder / "link", "new"));

  EXPECT_EQ(read_test_file(folder / "outside"), "keep");
  EXPECT_FALSE(fs::is_symlink(folder / "link"));
  EXPECT_EQ(read_test_file(folder / "link"), "new");
}

TEST(AtomicWrite, RemovesOnlyTheTemporariesOfItsOwnTarget) {
  TempFolder folder;
  // Only the two names made of "a.json.tmp." and a suffix may go. The others are near misses:
  // "a.json.tmpfoo" lacks the second dot, "a.jsonx.tmp.1" has a longer base name, and
  // "b.json.tmp.x1y2" belongs to another target.
  for (auto name : {"a.json", "a.json.tmp.x1y2", "a.json.tmp.z9", "a.json.tmpfoo", "b.json.tmp.x1y2", "a.jsonx.tmp.1"})
    write_test_file(folder / name, "x");

  ASSERT_FALSE(remove_write_temporaries(folder / "a.json"));

  EXPECT_EQ(names_in(folder.path()),
            (std::vector<std::string>{"a.json", "a.json.tmpfoo", "a.jsonx.tmp.1", "b.json.tmp.x1y2"}));
  // A missing folder holds nothing to remove and counts as success.
  EXPECT_FALSE(remove_write_temporaries(folder / "missing/a.json"));
}

// A kill between the temporary's write and its rename leaves "<name>.tmp.<random>" behind; the
// next run's first write of the data file takes such leftovers away.
TEST(AtomicWrite, TheFirstWriteOfADataFileRemovesLeftoversOfAnInterruptedRun) {
  TempFolder folder;
  // Both library.json leftovers must go. The one of other.json stays because that file is not
  // written here, and cover.jpg.tmp.ab stays although cover.jpg is: the clean-up does not extend
  // to that file.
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
  // The length is passed because the plain constructor would stop at the embedded NUL and store
  // only "a".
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
    // Preset to a failure, so a read that succeeds or finds nothing must clear it to pass.
    std::error_code error = std::make_error_code(std::errc::io_error);
    EXPECT_EQ(read_file(folder / c.name, error), c.bytes);
    EXPECT_EQ(static_cast<bool>(error), c.fails);
  }
}

}  // namespace
}  // namespace ovidra::files
