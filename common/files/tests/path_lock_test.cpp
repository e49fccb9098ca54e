/*
 * Checks update_file, which reads a file, passes its text to a modification and writes back what
 * that returns, under a lock for the path. The tests cover competing threads, a missing file, a
 * modification that declines to write, read and write failures, and an exception thrown halfway. A
 * returned error counts as true, so EXPECT_FALSE means success.
 */
#include "common/files/path_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/files/read_file.h"
#include "testing/support/temp_folder.h"
#include "testing/support/test_files.h"

namespace ovidra::files {
namespace {

namespace fs = std::filesystem;
using ovidra::testing::read_test_file;
using ovidra::testing::TempFolder;
using ovidra::testing::write_test_file;

// Treats a missing file as 0, so the first update writes "1". Text that does not start with a
// number makes std::stoi throw.
std::optional<std::string> increment(const std::optional<std::string>& current) {
  return std::to_string((current ? std::stoi(*current) : 0) + 1);
}

TEST(UpdateFile, TwoThreadsLoseNoUpdate) {
  TempFolder folder;
  // The folder has to exist, because the system resolves "sub/../counter" by going through sub.
  fs::create_directory(folder / "sub");
  // The two threads spell the path differently; the lock is still the same one.
  const fs::path spellings[] = {folder / "counter", folder / "sub/../counter"};

  // Both threads count into this, hence the atomic; it is read only after both joins. With 1000
  // rounds each the file must end at 2000, and an update lost between read and write would leave
  // it lower.
  std::atomic<int> failures{0};
  auto cycle = [&](const fs::path& path) {
    for (int i = 0; i < 1000; ++i)
      if (update_file(path, increment)) ++failures;
  };
  std::thread first(cycle, spellings[0]);
  std::thread second(cycle, spellings[1]);
  first.join();
  second.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(read_test_file(folder / "counter"), "2000");
}

TEST(UpdateFile, SeesMissingFileAsNothingAndCanLeaveTheFileAlone) {
  TempFolder folder;
  bool saw_missing = false;
  ASSERT_FALSE(update_file(folder / "state.json", [&](const std::optional<std::string>& current) {
    saw_missing = !current.has_value();
    // This is an empty optional, not an empty string: it asks for no write at all, so the missing
    // file stays missing.
    return std::optional<std::string>();
  }));
  EXPECT_TRUE(saw_missing);
  EXPECT_FALSE(fs::exists(folder / "state.json"));
}

TEST(UpdateFile, ReportsReadAndWriteFailuresWithoutChangingTheFile) {
  TempFolder folder;
  fs::create_directory(folder / "a-folder");
  bool called = false;
  // A folder exists but has no text to read, so this must be reported as an error and not passed
  // to the modification as a missing file.
  EXPECT_TRUE(update_file(folder / "a-folder", [&](const auto&) {
    called = true;
    return std::optional<std::string>("x");
  }));
  EXPECT_FALSE(called);

  write_test_file(folder / "state.json", "1");
  InjectedWriteFault fault(folder / "state.json");
  EXPECT_EQ(update_file(folder / "state.json", increment), std::errc::io_error);
  EXPECT_EQ(read_test_file(folder / "state.json"), "1");
}

TEST(UpdateFile, AnExceptionFromTheModificationReleasesTheLock) {
  TempFolder folder;
  write_test_file(folder / "state.json", "1");
  EXPECT_THROW(update_file(folder / "state.json",
                           [](const auto&) -> std::optional<std::string> { throw std::runtime_error("bad"); }),
               std::runtime_error);
  EXPECT_EQ(read_test_file(folder / "state.json"), "1");
  // This second update takes the same lock again, so it can only succeed if the exception let go
  // of it. It also shows that the "1" was still intact, since the result is "2".
  EXPECT_FALSE(update_file(folder / "state.json", increment));
  EXPECT_EQ(read_test_file(folder / "state.json"), "2");
}

}  // namespace
}  // namespace ovidra::files
