/*
 * Brings the contents of an old data folder into the current one and remembers that it was done.
 * After ruling out the cases with nothing to do, migrate_legacy_folder copies the items, rewrites
 * paths in the copied data and records the old folder in a marker file. The marker comes last, so
 * a run that failed earlier is not recorded and the next call tries again. The old folder is not
 * removed.
 */
#include "library/migration/legacy_migration.h"

#include <optional>
#include <string>

#include "common/files/json_file.h"
#include "common/json/value.h"
#include "library/migration/legacy_copy.h"
#include "library/migration/path_rewrite.h"

namespace ovidra::library {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMarkerKey = "legacyFolders";

// A missing, unreadable or malformed marker reads as an empty list, so the migration runs again
// instead of failing. Callers can rely on the key holding an array.
json::Value read_marker(const fs::path& data_folder) {
  files::JsonFileError error;
  std::optional<json::Value> marker = files::read_json_file(data_folder / kMigrationMarker, error);
  if (!marker || !marker->is_object() || !marker->contains(kMarkerKey) || !(*marker)[kMarkerKey].is_array()) {
    return json::Value{{kMarkerKey, json::Value::array()}};
  }
  return *marker;
}

// Compares by path components, not as plain text, and skips recorded values that are not strings.
bool already_migrated(const json::Value& marker, const fs::path& legacy_folder) {
  for (const json::Value& recorded : marker[kMarkerKey]) {
    if (recorded.is_string() && same_path_components(recorded.get<std::string>(), legacy_folder)) return true;
  }
  return false;
}

// Adds to its own copy of the marker and writes the whole of it, so folders recorded earlier are
// kept.
std::error_code record_migrated(json::Value marker, const fs::path& legacy_folder, const fs::path& data_folder) {
  marker[kMarkerKey].push_back(legacy_folder.string());
  const files::JsonFileError error = files::write_json_file(data_folder / kMigrationMarker, marker);
  if (!error) return {};
  // A write can fail without a system code. The general I/O error then takes its place, because an
  // empty code would look like success to the caller.
  return error.system ? error.system : std::make_error_code(std::errc::io_error);
}

std::error_code copy_items(const fs::path& legacy_folder, const fs::path& data_folder, const MigrationHooks& hooks,
                           MigrationReport& report) {
  for (std::string_view item : kLegacyItems) {
    const fs::path source = legacy_folder / item;
    std::error_code error;
    // The token item goes to the hook as a path and is not copied into the data folder.
    if (item == kCloudTokenItem) {
      if (hooks.import_cloud_tokens && fs::is_regular_file(fs::symlink_status(source, error))) {
        error = hooks.import_cloud_tokens(source);
      }
    } else {
      error = copy_legacy_storage_item(source, data_folder / item, item, report);
    }
    if (error) return error;
  }
  return {};
}

// Takes the result by value, so the counts gathered before the failure stay in the report it
// returns. Nothing is thrown, which lets the caller carry on with the data it has.
MigrationResult fail(MigrationResult result, std::error_code error, std::ostream& err) {
  result.outcome = MigrationOutcome::kFailed;
  result.error = error;
  err << "影库存储迁移失败，将保留现有数据并继续启动: " << error.message() << '\n';
  return result;
}

}  // namespace

MigrationResult migrate_legacy_folder(const fs::path& legacy_folder, const fs::path& data_folder,
                                      const MigrationHooks& hooks, std::ostream& out, std::ostream& err) {
  MigrationResult result;
  result.report.legacy_folder = legacy_folder;
  result.report.data_folder = data_folder;
  std::error_code error;
  // With one folder for both roles there is nothing to copy, and the files would be their own
  // targets.
  if (same_path_components(legacy_folder, data_folder)) return result;
  // Follows links, so the old folder itself may be a link, unlike the items inside it. A status
  // that cannot be read counts as nothing to do.
  if (!fs::is_directory(fs::status(legacy_folder, error))) return result;
  const json::Value marker = read_marker(data_folder);
  if (already_migrated(marker, legacy_folder)) return result;

  // Comes after the checks, so a call with nothing to migrate does not create the data folder.
  fs::create_directories(data_folder, error);
  if (error) return fail(std::move(result), error, err);
  error = copy_items(legacy_folder, data_folder, hooks, result.report);
  if (error) return fail(std::move(result), error, err);
  // Has to follow the copy, since the rewrite works on what now lies in the data folder.
  error = rewrite_migrated_paths(data_folder, legacy_folder, data_folder, result.report);
  if (error) return fail(std::move(result), error, err);
  error = record_migrated(marker, legacy_folder, data_folder);
  if (error) return fail(std::move(result), error, err);

  result.outcome = MigrationOutcome::kCompleted;
  const MigrationReport& report = result.report;
  // A run that copied and rewrote nothing still completes and is recorded; it just prints no
  // message.
  if (report.copied_files != 0 || report.rewritten_paths != 0) {
    out << "影库存储迁移完成: " << legacy_folder.string() << " -> " << data_folder.string() << ", 复制 "
        << report.copied_files << " 个文件，恢复 " << report.restored_media << " 个媒体资源，重写 "
        << report.rewritten_paths << " 个路径\n";
  }
  return result;
}

}  // namespace ovidra::library
