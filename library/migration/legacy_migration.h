// The start-up migration of a legacy data folder into the current data folder.
//
// migrate_legacy_folder copies the items of kLegacyItems that the data folder still lacks (never
// overwriting), then rewrites the legacy paths stored in the data folder's JSON files. It runs once
// per legacy folder: on success the legacy folder is recorded in the data folder's marker file
// (kMigrationMarker), and a later start with the same legacy folder does nothing, so files the
// program deleted since do not come back. A failure records nothing; the next start tries again and
// completes only what is still missing.
//
// The cloud-drive token file ("115-auth.json") is never copied: tokens belong in the secret store.
// When `import_cloud_tokens` is given it is called with the legacy token file (if one exists) and
// its error fails the migration; without it the file is skipped.
//
// It prints what the user should see: on success with something copied or rewritten one line to
// `out`, on failure one line to `err`; start-up goes on either way. The legacy folder itself is
// never changed. Main thread, during start-up, before anything else touches the data folder.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string_view>
#include <system_error>

#include "library/migration/migration_report.h"

namespace ovidra::library {

inline constexpr std::array<std::string_view, 20> kLegacyItems = {"library.json",
                                                                  "library-sources.json",
                                                                  "library-group-order.json",
                                                                  "library-rename-history.json",
                                                                  "tmdb.json",
                                                                  "local-media.json",
                                                                  "local-sources.json",
                                                                  "music-featured.json",
                                                                  "music-folders.json",
                                                                  "music-scan-checkpoint.json",
                                                                  "music-tracks.json",
                                                                  "115-auth.json",
                                                                  "115-account-profile.json",
                                                                  "tmdb-cache",
                                                                  "posters",
                                                                  "cache/local-posters",
                                                                  "cache/remote-images",
                                                                  "library-scan-checkpoints",
                                                                  "state",
                                                                  "subtitles"};

inline constexpr std::string_view kCloudTokenItem = "115-auth.json";
inline constexpr std::string_view kMigrationMarker = "legacy-migration.json";

enum class MigrationOutcome {
  kSkipped,  // no legacy folder, the same folder, or already migrated
  kCompleted,
  kFailed,
};

struct MigrationHooks {
  std::function<std::error_code(const std::filesystem::path& legacy_token_file)> import_cloud_tokens;
};

struct MigrationResult {
  MigrationOutcome outcome = MigrationOutcome::kSkipped;
  MigrationReport report;
  std::error_code error;  // for failed
};

MigrationResult migrate_legacy_folder(const std::filesystem::path& legacy_folder,
                                      const std::filesystem::path& data_folder, const MigrationHooks& hooks,
                                      std::ostream& out, std::ostream& err);

}  // namespace ovidra::library
