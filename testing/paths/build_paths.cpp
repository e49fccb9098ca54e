/*
 * Climbs from the running executable to the nearest folder with the marker file and resolves
 * relative paths against it.
 */
#include "testing/paths/build_paths.h"

#include <stdexcept>
#include <system_error>

namespace ovidra::testing {

namespace {

std::filesystem::path find_build_folder() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw std::runtime_error("cannot read the test executable's path: " + error.message());
  for (std::filesystem::path folder = executable.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    if (std::filesystem::exists(folder / "CMakeCache.txt", error)) return folder;
    // The root is its own parent, so without this stop the climb would never end.
    if (folder == folder.root_path()) break;
  }
  throw std::runtime_error("the test executable " + executable.string() + " lies outside a build folder");
}

}  // namespace

const std::filesystem::path& build_folder() {
  // The search runs once, even with concurrent first callers; if it throws, the next call searches
  // again.
  static const std::filesystem::path folder = find_build_folder();
  return folder;
}

// Folds .. by text alone, without touching the disk: /b/out with ../src/a.h gives /b/src/a.h.
std::string build_path(std::string_view relative) { return (build_folder() / relative).lexically_normal().string(); }

}  // namespace ovidra::testing
