#include "local/scan/tree_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "common/media/media_type.h"
#include "common/runtime/shared_work.h"
#include "common/runtime/task_pool.h"
#include "common/text/utf8.h"
#include "local/catalog/catalog_commands.h"
#include "local/media/stable_id.h"
#include "local/scan/source_scan.h"

namespace ovidra::local {

struct TreeListing::Folder {
  enum class State { kQueued, kListing, kListed };

  // The path as the walk reached it; the full one and the one below the root, each ending in "/"
  // (the relative one empty at the root); and whether the full one is valid UTF-8, so a valid name
  // needs no repair of the joined path.
  std::string path;
  std::string full;
  std::string relative;
  bool valid_utf8 = true;

  State state = State::kQueued;
  Listing listing;
  std::exception_ptr failure;
};

struct TreeListing::Shared {
  Shared(const LocalSource& source, const runtime::Clock& wall_clock, std::size_t helpers)
      : source_id(source.id), clock(wall_clock), helpers_wanted(helpers) {}

  const std::string source_id;
  const runtime::Clock& clock;
  const std::size_t helpers_wanted;

  std::mutex mutex;
  // A folder listed, a folder queued, or the end.
  std::condition_variable changed;
  std::deque<Folder> folders;  // every folder met, at a stable address
  std::deque<Folder*> queue;   // in walk order; folders the walk lists itself stay in it
  std::size_t helpers_started = 0;
  std::size_t helpers_listing = 0;
  bool stopping = false;
};

namespace tree_listing {
namespace {

using Folder = TreeListing::Folder;
using Shared = TreeListing::Shared;
using Listing = TreeListing::Listing;

// One name of a listed folder that the walk keeps: a sub-folder, or a plain media file with its
// media type and its no-follow status.
struct ListedName {
  std::string name;
  bool folder = false;
  struct stat info {};
  std::string_view media_type;
};

// The folder's sub-folders and media files in raw byte order of their names; nothing when it cannot
// be listed.
std::optional<std::vector<ListedName>> list_names(const std::string& folder) {
  if (listing_fault_for_testing(folder)) return std::nullopt;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) return std::nullopt;
  std::vector<std::pair<std::string, unsigned char>> names;
  while (const dirent* item = readdir(dir.get())) {
    const std::string_view name = item->d_name;
    if (name != "." && name != "..") names.emplace_back(name, item->d_type);
  }
  std::sort(names.begin(), names.end());
  std::vector<ListedName> kept;
  kept.reserve(names.size());
  for (auto& [name, type] : names) {
    ListedName child{std::move(name), type == DT_DIR, {}, {}};
    bool stated = false;
    if (type == DT_UNKNOWN) {
      if (fstatat(dirfd(dir.get()), child.name.c_str(), &child.info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      child.folder = S_ISDIR(child.info.st_mode);
      stated = true;
    } else if (type != DT_DIR && type != DT_REG) {
      continue;
    }
    if (!child.folder) {
      const std::optional<std::string_view> media_type = media::media_type_of_name(child.name);
      if (!media_type) continue;
      child.media_type = *media_type;
      if (!stated && fstatat(dirfd(dir.get()), child.name.c_str(), &child.info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!S_ISREG(child.info.st_mode)) continue;
    }
    kept.push_back(std::move(child));
  }
  return kept;
}

// The path below the root as the catalog keeps it: U+FFFD for invalid UTF-8, "/" for every
// backslash, no leading "/".
std::string catalog_relative_path(const Folder& folder, const std::string& name, bool valid_utf8) {
  std::string out = folder.relative + name;
  if (!valid_utf8) out = text::lossy_utf8(out);
  std::replace(out.begin(), out.end(), '\\', '/');
  out.erase(0, std::min(out.find_first_not_of('/'), out.size()));
  return out;
}

std::uint64_t seconds_or_zero(std::int64_t seconds) { return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds); }

LocalMediaEntry make_entry(const Shared& shared, const Folder& folder, ListedName& child) {
  const bool valid_name = text::is_valid_utf8(child.name);
  const bool valid_path = valid_name && folder.valid_utf8;
  LocalMediaEntry entry;
  entry.path = folder.full + child.name;
  if (!valid_path) entry.path = text::lossy_utf8(entry.path);
  entry.id = media_id(entry.path);
  entry.source_id = shared.source_id;
  entry.relative_path = catalog_relative_path(folder, child.name, valid_path);
  entry.file_name = valid_name ? std::move(child.name) : "未命名媒体";
  entry.media_type = std::string(child.media_type);
  entry.size = static_cast<std::uint64_t>(child.info.st_size);
  entry.modified_at = seconds_or_zero(child.info.st_mtim.tv_sec);
  entry.last_seen_at = unix_now(shared.clock);
  return entry;
}

Folder folder_at(std::string path, std::string relative, bool parent_valid_utf8) {
  Folder folder;
  folder.full = path.ends_with('/') ? path : path + "/";
  folder.relative = std::move(relative);
  if (!folder.relative.empty()) folder.relative += '/';
  // The parent's text ends in "/", so joining keeps it valid exactly when the name is valid too.
  folder.valid_utf8 = parent_valid_utf8 && text::is_valid_utf8(path);
  folder.path = std::move(path);
  return folder;
}

void help(const std::shared_ptr<Shared>& shared);

// Starts up to `wanted` more helpers; a pool that takes no more leaves the work to the walk.
void start_helpers(const std::shared_ptr<Shared>& shared, std::size_t wanted) {
  for (std::size_t started = 0; started < wanted; ++started) {
    try {
      runtime::blocking_pool().spawn([shared] { help(shared); });
    } catch (...) {
      return;
    }
  }
}

// Lists `folder` (its state already kListing), queues its sub-folders and marks it listed.
void list_folder(const std::shared_ptr<Shared>& shared, Folder& folder) {
  Listing listing;
  listing.path = folder.path;
  std::vector<std::pair<std::size_t, std::string>> subfolders;  // item index, name
  std::exception_ptr failure;
  try {
    if (auto names = list_names(folder.path)) {
      listing.opened = true;
      listing.items.reserve(names->size());
      for (ListedName& child : *names) {
        if (child.folder) {
          subfolders.emplace_back(listing.items.size(), std::move(child.name));
          listing.items.emplace_back(nullptr);
        } else {
          listing.items.emplace_back(make_entry(*shared, folder, child));
        }
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  std::size_t more_helpers = 0;
  {
    const std::lock_guard lock(shared->mutex);
    // The folder is marked listed whatever happens here, so the walk never waits for it in vain.
    try {
      if (!failure && !subfolders.empty()) {
        std::vector<Folder*> fresh;
        fresh.reserve(subfolders.size());
        for (auto& [index, name] : subfolders) {
          std::string path = folder.full + name;
          shared->folders.push_back(folder_at(std::move(path), folder.relative + name, folder.valid_utf8));
          fresh.push_back(&shared->folders.back());
          listing.items[index] = fresh.back();
        }
        // First in walk order: the walk needs them before anything queued earlier.
        shared->queue.insert(shared->queue.begin(), fresh.begin(), fresh.end());
        if (!shared->stopping) {
          more_helpers = std::min(shared->helpers_wanted - shared->helpers_started, fresh.size());
          shared->helpers_started += more_helpers;
        }
      }
    } catch (...) {
      failure = std::current_exception();
    }
    folder.listing = std::move(listing);
    folder.failure = failure;
    folder.state = Folder::State::kListed;
  }
  shared->changed.notify_all();
  start_helpers(shared, more_helpers);
}

void help(const std::shared_ptr<Shared>& shared) {
  std::unique_lock lock(shared->mutex);
  while (true) {
    shared->changed.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
    if (shared->stopping) return;
    Folder* folder = shared->queue.front();
    shared->queue.pop_front();
    if (folder->state != Folder::State::kQueued) continue;
    folder->state = Folder::State::kListing;
    ++shared->helpers_listing;
    lock.unlock();
    list_folder(shared, *folder);
    lock.lock();
    --shared->helpers_listing;
    if (shared->helpers_listing == 0 && shared->stopping) shared->changed.notify_all();
  }
}

}  // namespace
}  // namespace tree_listing

TreeListing::TreeListing(const LocalSource& source, const runtime::Clock& clock, std::size_t helpers)
    : shared_(std::make_shared<Shared>(source, clock, helpers)) {
  shared_->folders.push_back(tree_listing::folder_at(source.root, "", true));
}

TreeListing::~TreeListing() {
  std::unique_lock lock(shared_->mutex);
  shared_->stopping = true;
  shared_->queue.clear();
  shared_->changed.notify_all();
  shared_->changed.wait(lock, [&] { return shared_->helpers_listing == 0; });
}

TreeListing::Folder& TreeListing::root() { return shared_->folders.front(); }

TreeListing::Listing& TreeListing::await(Folder& folder) {
  std::unique_lock lock(shared_->mutex);
  if (folder.state == Folder::State::kQueued) {
    folder.state = Folder::State::kListing;
    lock.unlock();
    tree_listing::list_folder(shared_, folder);
    lock.lock();
  }
  shared_->changed.wait(lock, [&] { return folder.state == Folder::State::kListed; });
  if (folder.failure) std::rethrow_exception(folder.failure);
  return folder.listing;
}

std::size_t TreeListing::helpers_for_this_machine() { return runtime::work_threads() - 1; }

}  // namespace ovidra::local
