// The paths a test is handed by the build: relative on the compile line, resolved from the
// running executable whatever the working folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testing/paths/build_paths.h"

namespace {

namespace fs = std::filesystem;

// Switches the working folder for one scope and restores the old one on exit. The working folder
// belongs to the whole process, so scopes must nest and not overlap between threads.
class WorkingFolder {
 public:
  explicit WorkingFolder(const fs::path& folder) : saved_(fs::current_path()) { fs::current_path(folder); }
  ~WorkingFolder() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

TEST(BuildPaths, TheCompileLineCarriesNoAbsolutePath) {
  for (const char* path : {OVIDRA_PATHS_TEST_SELF, OVIDRA_PATHS_TEST_SOURCE}) {
    EXPECT_FALSE(fs::path(path).is_absolute()) << path;
  }
}

TEST(BuildPaths, ResolveToTheSameFilesFromAnyWorkingFolder) {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  for (const fs::path& folder : {fs::current_path(), fs::path("/"), fs::temp_directory_path()}) {
    SCOPED_TRACE(folder.string());
    WorkingFolder in(folder);
    // Compares file identity rather than spelling, so symbolic links along either path do not
    // matter.
    EXPECT_TRUE(fs::equivalent(ovidra::testing::build_path(OVIDRA_PATHS_TEST_SELF), self));
    std::ifstream header(ovidra::testing::build_path(OVIDRA_PATHS_TEST_SOURCE));
    const std::string text((std::istreambuf_iterator<char>(header)), std::istreambuf_iterator<char>());
    // A header that failed to open leaves the text empty, so this search also proves that the path
    // led to a readable file.
    EXPECT_NE(text.find("std::string build_path(std::string_view relative);"), std::string::npos);
  }
}

TEST(BuildPaths, TheBuildFolderHoldsTheExecutable) {
  const fs::path folder = ovidra::testing::build_folder();
  EXPECT_TRUE(folder.is_absolute());
  EXPECT_TRUE(fs::exists(folder / "CMakeCache.txt"));
  const fs::path self = fs::read_symlink("/proc/self/exe");
  // A path inside the folder starts with a real name, such as bin/test, while one outside starts
  // with .., which rfind at position 0 detects.
  EXPECT_EQ(self.lexically_relative(folder).begin()->string().rfind("..", 0), std::string::npos);
}

}  // namespace
