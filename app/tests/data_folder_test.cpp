/*
 * Pins down how the data folder is derived from HOME and XDG_DATA_HOME and how the cell overrides
 * both. The tests change the environment of the whole process, so each one first creates a
 * TempDataFolder, and they cannot share the process with threads that read the environment.
 */
#include "app/data_folder.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "testing/support/environment.h"
#include "testing/support/temp_data_folder.h"

namespace ovidra::app {
namespace {

namespace fs = std::filesystem;

// Reads the account database, not HOME, so it stays the same while the tests change the
// environment.
fs::path account_home() { return getpwuid(getuid())->pw_dir; }

TEST(DataFolder, FollowsTheDataHomeOfTheEnvironment) {
  struct Case {
    const char* home;
    const char* xdg_data_home;
    fs::path from_environment;
    std::optional<fs::path> resolved;  // nothing: the account database decides
  };
  // A relative or empty XDG_DATA_HOME is ignored in favour of HOME: "/home/u" with "relative/xdg"
  // gives /home/u/.local/share. With neither usable, the environment alone yields a relative path,
  // while resolve_data_folder() turns to the account's home.
  const Case cases[] = {
      {"/home/u", "/data/xdg", "/data/xdg/org.ovidra.desktop", fs::path("/data/xdg/org.ovidra.desktop")},
      {"/home/u", "relative/xdg", "/home/u/.local/share/org.ovidra.desktop",
       fs::path("/home/u/.local/share/org.ovidra.desktop")},
      {"/home/u", nullptr, "/home/u/.local/share/org.ovidra.desktop",
       fs::path("/home/u/.local/share/org.ovidra.desktop")},
      {"/home/u", "", "/home/u/.local/share/org.ovidra.desktop", fs::path("/home/u/.local/share/org.ovidra.desktop")},
      {nullptr, "/data/xdg", "/data/xdg/org.ovidra.desktop", fs::path("/data/xdg/org.ovidra.desktop")},
      {nullptr, nullptr, ".local/share/org.ovidra.desktop", std::nullopt},
      {"", "relative", ".local/share/org.ovidra.desktop", std::nullopt},
  };
  ovidra::testing::TempDataFolder restores_environment;
  for (const Case& c : cases) {
    ovidra::testing::set_or_unset_env("HOME", c.home);
    ovidra::testing::set_or_unset_env("XDG_DATA_HOME", c.xdg_data_home);
    const std::string label =
        std::string(c.home ? c.home : "(unset)") + " " + (c.xdg_data_home ? c.xdg_data_home : "(unset)");
    EXPECT_EQ(data_folder_from_environment(), c.from_environment) << label;
    // Holds while the cell is unset; a stored folder would hide the changes made on each pass.
    EXPECT_EQ(app_data_dir(), c.from_environment) << label;
    EXPECT_EQ(resolve_data_folder(), c.resolved.value_or(account_home() / ".local/share/org.ovidra.desktop")) << label;
  }
}

TEST(DataFolder, TheLegacyFolderLivesBesideItInTheSameDataHome) {
  ovidra::testing::TempDataFolder home;
  EXPECT_EQ(legacy_data_folder(), home.data_home() / "Lumivo");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(legacy_data_folder(), home.home() / ".local/share/Lumivo");
  unsetenv("HOME");
  // Unlike resolve_data_folder(), the legacy lookup does not fall back to the account database.
  EXPECT_EQ(legacy_data_folder(), std::nullopt);
}

TEST(DataFolder, TheCellIsSetOnceAndThenIgnoresTheEnvironment) {
  ovidra::testing::TempDataFolder home;
  EXPECT_TRUE(set_app_data_dir("/first/org.ovidra.desktop"));
  // The second call reports false and changes nothing; the last check still finds /first.
  EXPECT_FALSE(set_app_data_dir("/second/org.ovidra.desktop"));
  setenv("HOME", "/elsewhere", 1);
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(app_data_dir(), fs::path("/first/org.ovidra.desktop"));
}

}  // namespace
}  // namespace ovidra::app
