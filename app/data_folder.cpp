/*
 * Works out where the application keeps its files, from a process-wide pointer once it is set and
 * from the environment before that. The pointer changes only once, from null to a path that is
 * never freed, so a reader may use it without a lock.
 */
#include "app/data_folder.h"

#include <atomic>

#include "common/folders/user_folders.h"

namespace ovidra::app {

namespace fs = std::filesystem;

namespace {

std::atomic<const fs::path*> data_folder_cell{nullptr};

}  // namespace

fs::path data_folder_from_environment(std::string_view identifier) {
  const std::optional<fs::path> home = folders::data_home(folders::HomeLookup::kEnvironmentOnly);
  return home.value_or(fs::path(folders::kDataHomeBelowHome)) / identifier;
}

fs::path app_data_dir() {
  // Acquire pairs with the release in set_app_data_dir, so the path behind the pointer is seen
  // fully built.
  if (const fs::path* stored = data_folder_cell.load(std::memory_order_acquire)) return *stored;
  return data_folder_from_environment();
}

std::optional<fs::path> resolve_data_folder(std::string_view identifier) {
  const std::optional<fs::path> home = folders::data_home(folders::HomeLookup::kEnvironmentThenAccount);
  if (!home) return std::nullopt;
  return *home / identifier;
}

bool set_app_data_dir(const fs::path& folder) {
  // Lives for the whole process: readers hold no lock and may read it at any time.
  auto* stored = new fs::path(folder);
  // The exchange succeeds only from null; a later caller deletes its own copy and gets false.
  const fs::path* expected = nullptr;
  if (data_folder_cell.compare_exchange_strong(expected, stored, std::memory_order_acq_rel)) return true;
  delete stored;
  return false;
}

std::optional<fs::path> legacy_data_folder() {
  const std::optional<fs::path> home = folders::data_home(folders::HomeLookup::kEnvironmentOnly);
  if (!home) return std::nullopt;
  return *home / kLegacyFolderName;
}

}  // namespace ovidra::app
