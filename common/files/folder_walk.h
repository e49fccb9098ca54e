// Depth-first walks of a folder tree that always terminate.
//
// By default symbolic links are reported as entries but never entered, so no link can lead the
// walk out of the tree or round in a cycle. With `follow_symlinks` a link to a folder is entered,
// but every folder is entered at most once (tracked by device and inode), so cycles still end.
//
// Each entry is visited before its contents (pre-order); entries of one folder come in listing
// order (callers that need an order sort). The visitor steers the walk with its return value.
// The root's own listing failing is the returned error; a sub-folder that cannot be listed is
// passed to `on_error` when given (which may stop the walk) and otherwise skipped. The visitor runs
// on the calling thread.
#pragma once

#include <filesystem>
#include <functional>
#include <system_error>

namespace ovidra::files {

enum class WalkStep {
  kNext,        // go on; enter this entry when it is a folder
  kSkipFolder,  // go on, but do not enter this folder
  kStop,        // end the walk now
};

struct WalkEntry {
  std::filesystem::path path;
  // The entry's own status, not following a link (a link reports file_type::symlink).
  std::filesystem::file_status own_status;
  // What the entry resolves to: equals own_status for anything but a link; for a link its target's
  // status (file_type::not_found for a dangling link).
  std::filesystem::file_status target_status;
  int depth = 1;  // 1 for entries directly inside the root
};

struct WalkOptions {
  bool follow_symlinks = false;
  // Called for a sub-folder that cannot be listed; return WalkStep::kStop to end the walk.
  std::function<WalkStep(const std::filesystem::path& folder, std::error_code error)> on_error;
};

std::error_code walk_folder(const std::filesystem::path& root, const std::function<WalkStep(const WalkEntry&)>& visit,
                            const WalkOptions& options = {});

// While one lives, every walk finds the folder unreadable (permission denied), as the root or as
// a sub-folder: tests run as root, whom no folder's permissions stop. Any thread.
class ListingFaultForTesting {
 public:
  explicit ListingFaultForTesting(std::filesystem::path folder);
  ~ListingFaultForTesting();
  ListingFaultForTesting(const ListingFaultForTesting&) = delete;
  ListingFaultForTesting& operator=(const ListingFaultForTesting&) = delete;

 private:
  std::filesystem::path folder_;
};

}  // namespace ovidra::files
