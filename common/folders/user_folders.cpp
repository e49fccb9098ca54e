/*
 * Works out the user's base folders from environment variables, with the account database as an
 * optional last resort. The data and cache lookups share base_folder, which tries an absolute XDG
 * variable first and asks home_folder only when that fails. The runtime lookup uses the variable
 * alone.
 */
#include "common/folders/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace ovidra::folders {

namespace fs = std::filesystem;

namespace {

// Used when the system gives no hint of how large an account entry may be.
constexpr std::size_t kAccountBufferFallbackBytes = 16384;

std::optional<fs::path> account_home() {
  const long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no limit to suggest, so only a positive hint is used as the
  // size.
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : kAccountBufferFallbackBytes);
  passwd entry{};
  passwd* found = nullptr;
  // A return of 0 with found still null means that the user has no entry, so both have to be
  // checked.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return std::nullopt;
  if (found->pw_dir == nullptr || found->pw_dir[0] == '\0') return std::nullopt;
  // pw_dir points into the local buffer; the path copies the text before that buffer is freed.
  return fs::path(found->pw_dir);
}

std::optional<fs::path> absolute_variable(const char* name) {
  const char* value = std::getenv(name);
  // Testing the first character covers empty values too, as that character is then the terminator.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

std::optional<fs::path> base_folder(const char* variable, std::string_view below_home, HomeLookup lookup) {
  if (std::optional<fs::path> base = absolute_variable(variable)) return base;
  std::optional<fs::path> home = home_folder(lookup);
  if (!home) return std::nullopt;
  // below_home must stay relative, or the join would drop the home folder. With HOME=/home/u and
  // ".cache" this gives /home/u/.cache.
  return *home / below_home;
}

}  // namespace

std::optional<fs::path> home_folder(HomeLookup lookup) {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return fs::path(home);
  if (lookup == HomeLookup::kEnvironmentOnly) return std::nullopt;
  return account_home();
}

std::optional<fs::path> data_home(HomeLookup lookup) {
  return base_folder("XDG_DATA_HOME", kDataHomeBelowHome, lookup);
}

std::optional<fs::path> cache_home(HomeLookup lookup) {
  return base_folder("XDG_CACHE_HOME", kCacheHomeBelowHome, lookup);
}

std::optional<fs::path> runtime_folder() { return absolute_variable("XDG_RUNTIME_DIR"); }

}  // namespace ovidra::folders
