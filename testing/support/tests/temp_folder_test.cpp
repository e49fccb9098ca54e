/*
 * Checks the life of a TempFolder and the round trip of the file helpers that other tests build
 * on.
 */
#include "testing/support/temp_folder.h"

#include <gtest/gtest.h>

#include "testing/support/test_files.h"

namespace ovidra::testing {
namespace {

namespace fs = std::filesystem;

TEST(TempFolder, IsAFreshCanonicalFolderRemovedWithItsContents) {
  fs::path kept;
  {
    TempFolder folder("ovidra-temp-folder");
    kept = folder.path();
    EXPECT_TRUE(fs::is_empty(kept));
    EXPECT_EQ(kept, fs::canonical(kept));
    EXPECT_TRUE(kept.filename().string().starts_with("ovidra-temp-folder-"));
    // The second folder lives until the end of this statement, so two folders with the same prefix
    // exist at once and must differ in name.
    EXPECT_NE(kept, TempFolder("ovidra-temp-folder").path());
    write_test_file(folder / "deep/inside/file", "x");
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(TestFiles, WriteCreatesFoldersAndReadGivesTheBytesBack) {
  TempFolder folder;
  EXPECT_EQ(read_test_file(folder / "absent"), std::nullopt);
  write_test_file(folder / "a/b.bin", std::string("x\0y", 3));
  EXPECT_EQ(read_test_file(folder / "a/b.bin"), std::string("x\0y", 3));
  write_test_file(folder / "a/b.bin", "");
  EXPECT_EQ(read_test_file(folder / "a/b.bin"), "");
  // b.bin is a regular file, so it cannot become the parent folder, and creating the directories
  // throws.
  EXPECT_THROW(write_test_file(folder / "a/b.bin/under-a-file", "x"), std::exception);
}

}  // namespace
}  // namespace ovidra::testing
