/*
 * Builds the list of scope variables and their folders from the environment, the account and
 * GLib's user directories. A folder that cannot be found gets no entry at all.
 */
#include "platform/webview/user_folders.h"

#include <glib.h>

#include <optional>

#include "common/folders/user_folders.h"

namespace ovidra::webview {
namespace {

namespace fs = std::filesystem;

constexpr folders::HomeLookup kLookup = folders::HomeLookup::kEnvironmentThenAccount;

std::optional<fs::path> user_directory(GUserDirectory which, const fs::path& home) {
  const char* dir = g_get_user_special_dir(which);
  if (!dir || dir[0] != '/') return std::nullopt;
  fs::path folder = fs::path(dir).lexically_normal();
  // Path comparison treats "/home/x" and "/home/x/" as different, and normalising keeps a trailing
  // slash. Hence the second form: with home "/home/x", a directory given as "/home/x/." is caught
  // too.
  if (folder == home.lexically_normal() || folder == (home / "").lexically_normal()) return std::nullopt;
  return folder;
}

}  // namespace

std::vector<ScopeFolder> scope_folders(std::string_view identifier) {
  std::vector<ScopeFolder> found;
  // The identifier must be a relative name, since joining an absolute path would replace the data
  // folder.
  if (auto data = folders::data_home(kLookup)) found.push_back({"$APPDATA", *data / identifier});
  if (auto cache = folders::cache_home(kLookup)) found.push_back({"$APPCACHE", *cache / identifier});
  auto home = folders::home_folder(kLookup);
  if (!home) return found;
  // GLib caches these directories, so the reload must come before the lookups below for changes to
  // be seen.
  g_reload_user_special_dirs_cache();
  const std::pair<const char*, GUserDirectory> user_dirs[] = {
      {"$DOCUMENT", G_USER_DIRECTORY_DOCUMENTS}, {"$DOWNLOAD", G_USER_DIRECTORY_DOWNLOAD},
      {"$VIDEO", G_USER_DIRECTORY_VIDEOS},       {"$AUDIO", G_USER_DIRECTORY_MUSIC},
      {"$PICTURE", G_USER_DIRECTORY_PICTURES},
  };
  for (const auto& [variable, which] : user_dirs) {
    if (auto folder = user_directory(which, *home)) found.push_back({variable, *folder});
  }
  return found;
}

}  // namespace ovidra::webview
