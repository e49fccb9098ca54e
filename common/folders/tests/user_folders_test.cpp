#include "common/folders/user_folders.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/folders/application_id.h"
#include "testing/support/temp_data_folder.h"

namespace ovidra::folders {
namespace {

namespace fs = std::filesystem;

void set_or_unset(const char* name, const char* value) {
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

std::string shown(const char* value) { return value ? "\"" + std::string(value) + "\"" : "(unset)"; }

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
  testing::TempDataFolder restores_environment;
  for (const Case& c : cases) {
    set_or_unset("HOME", c.home);
    set_or_unset("XDG_DATA_HOME", c.xdg_data_home);
    const std::string label = "HOME=" + shown(c.home) + " XDG_DATA_HOME=" + shown(c.xdg_data_home);
    EXPECT_EQ(data_home(HomeLookup::kEnvironmentOnly), expected(c.from_environment)) << label;
    EXPECT_EQ(data_home(HomeLookup::kEnvironmentThenAccount), expected(c.with_account)) << label;
  }
}

TEST(UserFolders, CacheHomeFollowsTheSameRuleWithItsOwnVariable) {
  testing::TempDataFolder restores_environment;
  const char* saved = std::getenv("XDG_CACHE_HOME");
  const std::optional<std::string> saved_cache = saved ? std::optional<std::string>(saved) : std::nullopt;
  setenv("HOME", "/home/u", 1);
  setenv("XDG_DATA_HOME", "/data/xdg", 1);
  setenv("XDG_CACHE_HOME", "/cache/xdg", 1);
  EXPECT_EQ(cache_home(HomeLookup::kEnvironmentOnly), fs::path("/cache/xdg"));
  setenv("XDG_CACHE_HOME", "relative", 1);
  EXPECT_EQ(cache_home(HomeLookup::kEnvironmentOnly), fs::path("/home/u/.cache"));
  unsetenv("HOME");
  EXPECT_EQ(cache_home(HomeLookup::kEnvironmentOnly), std::nullopt);
  EXPECT_EQ(cache_home(HomeLookup::kEnvironmentThenAccount), account_home() / ".cache");
  set_or_unset("XDG_CACHE_HOME", saved_cache ? saved_cache->c_str() : nullptr);
}

TEST(UserFolders, TheIdentifierIsTheBuildsReverseDomainName) {
  EXPECT_EQ(kApplicationIdentifier, "org.ovidra.desktop");
}

}  // namespace
}  // namespace ovidra::folders
