#include "app/data_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

namespace ovidra::app {

namespace fs = std::filesystem;

namespace {

std::atomic<const fs::path*> data_folder_cell{nullptr};

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// $XDG_DATA_HOME when absolute; a relative value is ignored, as the XDG base-directory rules say.
std::optional<fs::path> xdg_data_home() {
  const fs::path value = environment("XDG_DATA_HOME");
  if (value.empty() || !value.is_absolute()) return std::nullopt;
  return value;
}

std::optional<fs::path> account_home() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  if (size <= 0) size = 512;
  std::vector<char> buffer(static_cast<std::size_t>(size));
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return std::nullopt;
  if (found->pw_dir == nullptr || found->pw_dir[0] == '\0') return std::nullopt;
  return fs::path(found->pw_dir);
}

std::optional<fs::path> data_home_from_environment() {
  if (std::optional<fs::path> xdg = xdg_data_home()) return xdg;
  const std::string home = environment("HOME");
  if (home.empty()) return std::nullopt;
  return fs::path(home) / ".local/share";
}

}  // namespace

fs::path data_folder_from_environment(std::string_view identifier) {
  if (std::optional<fs::path> home = data_home_from_environment()) return *home / identifier;
  return fs::path(".local/share") / identifier;
}

fs::path app_data_dir() {
  if (const fs::path* stored = data_folder_cell.load(std::memory_order_acquire)) return *stored;
  return data_folder_from_environment();
}

std::optional<fs::path> resolve_data_folder(std::string_view identifier) {
  if (std::optional<fs::path> home = data_home_from_environment()) return *home / identifier;
  if (std::optional<fs::path> home = account_home()) return *home / ".local/share" / identifier;
  return std::nullopt;
}

bool set_app_data_dir(const fs::path& folder) {
  // Lives for the whole process: readers hold no lock and may read it at any time.
  auto* stored = new fs::path(folder);
  const fs::path* expected = nullptr;
  if (data_folder_cell.compare_exchange_strong(expected, stored, std::memory_order_acq_rel)) return true;
  delete stored;
  return false;
}

std::optional<fs::path> legacy_data_folder() {
  if (std::optional<fs::path> home = data_home_from_environment()) return *home / kLegacyFolderName;
  return std::nullopt;
}

}  // namespace ovidra::app
