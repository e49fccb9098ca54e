#include "common/folders/user_folders.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>

#include "common/folders/application_id.h"
#include "testing/support/environment.h"

namespace ovidra::folders {
namespace {

namespace fs = std::filesystem;

// Keeps an unset variable apart from an empty one in failure messages; the table below contains
// both.
std::string shown(const char* value) { return value ? "\"" + std::string(value) + "\"" : "(unset)"; }

// Asks the account database directly, so the answer does not move when a test changes HOME.
fs::path account_home() { return getpwuid(getuid())->pw_dir; }

// "~" in an expectation stands for the account database's home.
std::optional<fs::path> expected(const char* path) {
  if (path == nullptr) return std::nullopt;
  const std::string text = path;
  if (text.starts_with("~/")) return account_home() / text.substr(2);
  return fs::path(text);
}

TEST(UserFolders, DataHomeIsAbsoluteXdgElseHomeElseTheAccountDatabase) {
  struct Case {
    const char* home;
    const char* xdg_data_home;
    const char* from_environment;  // HomeLookup::kEnvironmentOnly; null: nothing
    const char* with_account;      // HomeLookup::kEnvironmentThenAccount
  };
  // The rows run from an absolute XDG value, which wins even without HOME, to cases where nothing
  // usable is set. In the last row HOME is empty and XDG_DATA_HOME is relative, so neither counts:
  // the environment-only lookup gives nothing and the other falls back to the account's home.
  const Case cases[] = {
      {"/home/u", "/data/xdg", "/data/xdg", "/data/xdg"},
      {"/home/u", "relative/xdg", "/home/u/.local/share", "/home/u/.local/share"},
      {"/home/u", "", "/home/u/.local/share", "/home/u/.local/share"},
      {"/home/u", nullptr, "/home/u/.local/share", "/home/u/.local/share"},
      {nullptr, "/data/xdg", "/data/xdg", "/data/xdg"},
      {"", "/data/xdg", "/data/xdg", "/data/xdg"},
      {nullptr, nullptr, nullptr, "~/.local/share"},
      {"", "relative", nullptr, "~/.local/share"},
  };
  testing::SavedEnvironment restores_environment{"HOME", "XDG_DATA_HOME"};
  for (const Case& c : cases) {
    // A null entry unsets the variable, while "" sets it to empty, so each row fixes both
    // variables whatever the row before left behind.
    testing::set_or_unset_env("HOME", c.home);
    testing::set_or_unset_env("XDG_DATA_HOME", c.xdg_data_home);
    const std::string label = "HOME=" + shown(c.home) + " XDG_DATA_HOME=" + shown(c.xdg_data_home);
    EXPECT_EQ(data_home(HomeLookup::kEnvironmentOnly), expected(c.from_environment)) << label;
    EXPECT_EQ(data_home(HomeLookup::kEnvironmentThenAccount), expected(c.with_account)) << label;
  }
}

TEST(UserFolders, CacheHomeFollowsTheSameRuleWithItsOwnVariable) {
  testing::SavedEnvironment restores_environment{"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"};
  setenv("HOME", "/home/u", 1);
  // Stays absolute through the whole test: if cache_home looked at this variable by mistake, the
  // results would show /data/xdg.
  setenv("XDG_DATA_HOME", "/data/xdg", 1);
  setenv("XDG_CACHE_HOME", "/cache/xdg", 1);
  EXPECT_EQ(cache_home(HomeLookup::kEnvironmentOnly), fs::path("/cache/xdg"));
  // A relative value is passed over and not joined to anything, so the answer comes from HOME.
  setenv("XDG_CACHE_HOME", "relative", 1);
  EXPECT_EQ(cache_home(HomeLookup::kEnvironmentOnly), fs::path("/home/u/.cache"));
  // With the relative cache value still in place, removing HOME leaves only the account database
  // to answer.
  unsetenv("HOME");
  EXPECT_EQ(cache_home(HomeLookup::kEnvironmentOnly), std::nullopt);
  EXPECT_EQ(cache_home(HomeLookup::kEnvironmentThenAccount), account_home() / ".cache");
}

TEST(UserFolders, TheRuntimeFolderIsAnAbsoluteXdgRuntimeDirOnly) {
  testing::SavedEnvironment restores_environment{"XDG_RUNTIME_DIR"};
  setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  EXPECT_EQ(runtime_folder(), fs::path("/run/user/1000"));
  // The missing leading slash makes this relative; no HOME-based folder takes its place.
  setenv("XDG_RUNTIME_DIR", "run/user", 1);
  EXPECT_EQ(runtime_folder(), std::nullopt);
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(runtime_folder(), std::nullopt);
}

TEST(UserFolders, TheIdentifierIsTheBuildsReverseDomainName) {
  EXPECT_EQ(kApplicationIdentifier, "org.ovidra.desktop");
}

}  // namespace
}  // namespace ovidra::folders
