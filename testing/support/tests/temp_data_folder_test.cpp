/*
 * Checks that a TempDataFolder redirects HOME and XDG_DATA_HOME while it lives, and that files go
 * through it unchanged. The environment belongs to the whole process, so the first test saves the
 * outer values before it sets its own.
 */
#include "testing/support/temp_data_folder.h"

#include <gtest/gtest.h>

#include <stdlib.h>

namespace ovidra::testing {
namespace {

// Copies the value, since a later setenv may invalidate the pointer getenv returned; an unset
// variable stays distinct from an empty one.
std::optional<std::string> env(const char* name) {
  const char* value = getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(TempDataFolder, PointsHomeAndDataHomeAtAFreshFolderAndRestoresThem) {
  const auto outer_home = env("HOME");
  const auto outer_data_home = env("XDG_DATA_HOME");
  // One variable set and the other unset covers both cases: putting an old value back and removing
  // a variable that was not there.
  setenv("HOME", "/original/home", 1);
  unsetenv("XDG_DATA_HOME");
  std::filesystem::path root;
  {
    TempDataFolder folder;
    root = folder.home();
    EXPECT_TRUE(std::filesystem::is_directory(root));
    EXPECT_EQ(env("HOME"), root.string());
    EXPECT_EQ(env("XDG_DATA_HOME"), (root / ".local/share").string());
    EXPECT_EQ(folder.app_data_dir(), root / ".local/share/org.ovidra.desktop");
    EXPECT_FALSE(std::filesystem::exists(folder.app_data_dir()));
  }
  EXPECT_FALSE(std::filesystem::exists(root));
  EXPECT_EQ(env("HOME"), "/original/home");
  EXPECT_EQ(env("XDG_DATA_HOME"), std::nullopt);

  if (outer_home) setenv("HOME", outer_home->c_str(), 1);
  if (outer_data_home) setenv("XDG_DATA_HOME", outer_data_home->c_str(), 1);
}

TEST(TempDataFolder, WritesAndReadsFilesBelowTheDataFolder) {
  TempDataFolder folder;
  EXPECT_EQ(folder.read_file("state/settings.json"), std::nullopt);
  // The length is explicit because the text holds a zero byte: eight bytes up to the newline, the
  // zero and the x make 10.
  folder.write_file("state/settings.json", std::string("{\"a\":1}\n\0x", 10));
  EXPECT_TRUE(folder.exists("state/settings.json"));
  EXPECT_EQ(folder.read_file("state/settings.json"), std::string("{\"a\":1}\n\0x", 10));
  EXPECT_EQ(folder.path("state/settings.json"), folder.app_data_dir() / "state/settings.json");
  folder.write_file("state/settings.json", "");
  EXPECT_EQ(folder.read_file("state/settings.json"), "");
}

}  // namespace
}  // namespace ovidra::testing
