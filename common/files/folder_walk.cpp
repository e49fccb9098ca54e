/*
 * Walks a folder tree with an explicit stack of directory iterators instead of recursion. run
 * lists the root, then calls step until the stack is empty or a callback asks to stop; step hands
 * one entry to the visitor and may push the sub-folder behind it. Listings go through list_folder,
 * which first consults a process-wide, mutex-guarded set of paths that ListingFaultForTesting
 * fills and clears.
 */
#include "common/files/folder_walk.h"

#include <sys/stat.h>

#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace ovidra::files {
namespace {

namespace fs = std::filesystem;

using FolderId = std::pair<dev_t, ino_t>;

std::mutex& fault_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::set<fs::path>& listing_faults() {
  static std::set<fs::path> faults;
  return faults;
}

fs::directory_iterator list_folder(const fs::path& folder, std::error_code& error) {
  {
    std::lock_guard lock(fault_mutex());
    // Both sides are normalised by spelling only: "x/./y" matches "x/y", but links are not
    // resolved.
    if (listing_faults().contains(folder.lexically_normal())) {
      error = std::make_error_code(std::errc::permission_denied);
      return {};
    }
  }
  return fs::directory_iterator(folder, error);
}

class Walk {
 public:
  Walk(const std::function<WalkStep(const WalkEntry&)>& visit, const WalkOptions& options)
      : visit_(visit), options_(options) {}

  std::error_code run(const fs::path& root) {
    std::error_code error;
    fs::directory_iterator first = list_folder(root, error);
    if (error) return error;
    // Record the root too, or a link back to it would be entered as a new folder.
    if (options_.follow_symlinks) first_visit(root);
    open_.push_back({std::move(first), 1});
    while (!open_.empty()) {
      if (!step()) break;
    }
    return {};
  }

 private:
  // depth belongs to the entries inside the folder: the root is pushed with 1 and enter adds one
  // per level.
  struct OpenFolder {
    fs::directory_iterator entries;
    int depth;
  };

  // Handles the next entry of the innermost open folder; false ends the walk.
  bool step() {
    // enter pushes onto open_, which can move its elements, so this reference must not be used
    // after that call.
    auto& folder = open_.back();
    if (folder.entries == fs::directory_iterator()) {
      open_.pop_back();
      return true;
    }
    auto entry = describe(*folder.entries, folder.depth);
    std::error_code error;
    // Advance while the reference is still good; entry is a copy, so the visitor may even delete
    // what it names.
    folder.entries.increment(error);
    if (error && !report(entry.path.parent_path(), error)) return false;
    // An end iterator makes the next step pop this folder; the entry already read is still visited
    // below.
    if (error) folder.entries = fs::directory_iterator();

    auto decision = visit_(entry);
    if (decision == WalkStep::kStop) return false;
    if (decision == WalkStep::kNext && should_enter(entry)) return enter(entry);
    return true;
  }

  static WalkEntry describe(const fs::directory_entry& found, int depth) {
    WalkEntry entry{found.path(), {}, {}, depth};
    std::error_code error;
    entry.own_status = found.symlink_status(error);
    entry.target_status = entry.own_status;
    if (fs::is_symlink(entry.own_status)) entry.target_status = fs::status(found.path(), error);
    return entry;
  }

  // first_visit also records the folder, so it is asked last, once the entry is known to be a
  // folder the walk may enter.
  bool should_enter(const WalkEntry& entry) {
    if (fs::is_directory(entry.own_status)) return !options_.follow_symlinks || first_visit(entry.path);
    if (!options_.follow_symlinks || !fs::is_symlink(entry.own_status)) return false;
    return fs::is_directory(entry.target_status) && first_visit(entry.path);
  }

  // True when the folder (after following links) has not been entered before.
  bool first_visit(const fs::path& folder) {
    struct stat info {};
    // stat follows links, so a link and its target give the same device and inode pair.
    if (::stat(folder.c_str(), &info) != 0) return false;
    return visited_.insert({info.st_dev, info.st_ino}).second;
  }

  bool enter(const WalkEntry& entry) {
    std::error_code error;
    fs::directory_iterator entries = list_folder(entry.path, error);
    if (error) return report(entry.path, error);
    open_.push_back({std::move(entries), entry.depth + 1});
    return true;
  }

  // False when the caller asks to stop.
  bool report(const fs::path& folder, std::error_code error) {
    if (!options_.on_error) return true;
    return options_.on_error(folder, error) != WalkStep::kStop;
  }

  // Held by reference: the caller's visitor and options must outlive the Walk, which walk_folder
  // ensures by running a temporary to its end.
  const std::function<WalkStep(const WalkEntry&)>& visit_;
  const WalkOptions& options_;
  std::vector<OpenFolder> open_;
  std::set<FolderId> visited_;
};

}  // namespace

std::error_code walk_folder(const fs::path& root, const std::function<WalkStep(const WalkEntry&)>& visit,
                            const WalkOptions& options) {
  return Walk(visit, options).run(root);
}

ListingFaultForTesting::ListingFaultForTesting(fs::path folder) : folder_(folder.lexically_normal()) {
  std::lock_guard lock(fault_mutex());
  listing_faults().insert(folder_);
}

ListingFaultForTesting::~ListingFaultForTesting() {
  std::lock_guard lock(fault_mutex());
  listing_faults().erase(folder_);
}

}  // namespace ovidra::files
