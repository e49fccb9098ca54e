#include "common/files/atomic_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/files/read_file.h"
#include "common/files/tests/scratch_folder.h"

namespace ovidra::files {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AtomicWrite, ReplacesTheWholeFileAndLeavesNoTemporary) {
  ScratchFolder folder;
  folder.put("library.json", "old content that is longer than the new one");

  ASSERT_FALSE(write_file_atomic(folder / "library.json", "new"));

  EXPECT_EQ(folder.get("library.json"), "new");
  EXPECT_EQ(names_in(folder.root()), std::vector<std::string>{"library.json"});
}

TEST(AtomicWrite, CreatesAMissingFileWithTheRequestedMode) {
  ScratchFolder folder;
  ASSERT_FALSE(write_file_atomic(folder / "secret", "s", WriteOptions{.mode = 0600}));

  struct stat info {};
  ASSERT_EQ(::stat((folder / "secret").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(folder.get("secret"), "s");
}

TEST(AtomicWrite, InjectedFailureBeforeRenameKeepsTheOldFile) {
  ScratchFolder folder;
  folder.put("tmdb.json", "{\"old\":true}");
  {
    InjectedWriteFault fault(folder / "tmdb.json", std::make_error_code(std::errc::no_space_on_device));
    EXPECT_EQ(write_file_atomic(folder / "tmdb.json", "{\"new\":true}"), std::errc::no_space_on_device);
  }
  EXPECT_EQ(folder.get("tmdb.json"), "{\"old\":true}");
  EXPECT_EQ(names_in(folder.root()), std::vector<std::string>{"tmdb.json"});

  // The fault ends with its scope.
  ASSERT_FALSE(write_file_atomic(folder / "tmdb.json", "{\"new\":true}"));
  EXPECT_EQ(folder.get("tmdb.json"), "{\"new\":true}");
}

TEST(AtomicWrite, FailsWithoutTouchingAnythingWhenTheFolderIsMissing) {
  ScratchFolder folder;
  EXPECT_EQ(write_file_atomic(folder / "absent/file.json", "x"), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(fs::exists(folder / "absent"));
}

TEST(AtomicWrite, ReplacesASymlinkInsteadOfWritingThroughIt) {
  ScratchFolder folder;
  folder.put("outside", "keep");
  fs::create_symlink(folder / "outside", folder / "link");

  ASSERT_FALSE(write_file_atomic(folder / "link", "new"));

  EXPECT_EQ(folder.get("outside"), "keep");
  EXPECT_FALSE(fs::is_symlink(folder / "link"));
  EXPECT_EQ(folder.get("link"), "new");
}

TEST(AtomicWrite, RemovesOnlyTheTemporariesOfItsOwnTarget) {
  ScratchFolder folder;
  for (auto name : {"a.json", "a.json.tmp.x1y2", "a.json.tmp.z9", "a.json.tmpfoo", "b.json.tmp.x1y2", "a.jsonx.tmp.1"})
    folder.put(name, "x");

  ASSERT_FALSE(remove_write_temporaries(folder / "a.json"));

  EXPECT_EQ(names_in(folder.root()),
            (std::vector<std::string>{"a.json", "a.json.tmpfoo", "a.jsonx.tmp.1", "b.json.tmp.x1y2"}));
  EXPECT_FALSE(remove_write_temporaries(folder / "missing/a.json"));
}

TEST(ReadFile, MissingIsEmptyOtherFailuresAreReported) {
  ScratchFolder folder;
  folder.put("data.json", std::string("a\0b", 3));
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
