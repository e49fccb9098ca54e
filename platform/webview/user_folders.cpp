#include "platform/webview/user_folders.h"

#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace ovidra::webview {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

std::optional<fs::path> xdg_base(const char* variable, const char* home_relative) {
  if (auto base = absolute_env(variable)) return base;
  auto home = home_folder();
  if (!home) return std::nullopt;
  return *home / home_relative;
}

std::optional<fs::path> user_directory(GUserDirectory which, const fs::path& home) {
  const char* dir = g_get_user_special_dir(which);
  if (!dir || dir[0] != '/') return std::nullopt;
  fs::path folder = fs::path(dir).lexically_normal();
  if (folder == home.lexically_normal() || folder == (home / "").lexically_normal()) return std::nullopt;
  return folder;
}

}  // namespace

std::optional<fs::path> home_folder() {
  const char* home = std::getenv("HOME");
  if (home && home[0] != '\0') return fs::path(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || !result) return std::nullopt;
  if (!result->pw_dir || result->pw_dir[0] == '\0') return std::nullopt;
  return fs::path(result->pw_dir);
}

std::optional<fs::path> application_data_folder(std::string_view identifier) {
  auto base = xdg_base("XDG_DATA_HOME", ".local/share");
  if (!base) return std::nullopt;
  return *base / std::string(identifier);
}

std::optional<fs::path> application_cache_folder(std::string_view identifier) {
  auto base = xdg_base("XDG_CACHE_HOME", ".cache");
  if (!base) return std::nullopt;
  return *base / std::string(identifier);
}

std::vector<ScopeFolder> scope_folders(std::string_view identifier) {
  std::vector<ScopeFolder> folders;
  if (auto data = application_data_folder(identifier)) folders.push_back({"$APPDATA", *data});
  if (auto cache = application_cache_folder(identifier)) folders.push_back({"$APPCACHE", *cache});
  auto home = home_folder();
  if (!home) return folders;
  g_reload_user_special_dirs_cache();
  const std::pair<const char*, GUserDirectory> user_dirs[] = {
      {"$DOCUMENT", G_USER_DIRECTORY_DOCUMENTS}, {"$DOWNLOAD", G_USER_DIRECTORY_DOWNLOAD},
      {"$VIDEO", G_USER_DIRECTORY_VIDEOS},       {"$AUDIO", G_USER_DIRECTORY_MUSIC},
      {"$PICTURE", G_USER_DIRECTORY_PICTURES},
  };
  for (const auto& [variable, which] : user_dirs) {
    if (auto folder = user_directory(which, *home)) folders.push_back({variable, *folder});
  }
  return folders;
}

}  // namespace ovidra::webview
