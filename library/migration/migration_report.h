// MigrationReport: what one migration of a legacy data folder did, filled while it runs.
//
// The counters only grow; each step that copies or rewrites adds to them. Plain data, owned by
// the caller of the migration; not shared between threads.
#pragma once

#include <cstdint>
#include <filesystem>

namespace ovidra::library {

struct MigrationReport {
  std::filesystem::path legacy_folder;
  std::filesystem::path data_folder;
  std::uint64_t copied_files = 0;
  std::uint64_t restored_media = 0;  // copied images of the artwork caches
  std::uint64_t rewritten_files = 0;
  std::uint64_t rewritten_paths = 0;
};

}  // namespace ovidra::library
