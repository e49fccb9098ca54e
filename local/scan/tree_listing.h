// The folders of one source's tree, listed ahead of the walk on a few blocking-pool threads.
//
// A listing is one folder's sub-folders and media entries in raw byte order of their names, each
// entry made whole, so the walk itself only counts, announces and collects. Listing a folder queues
// its sub-folders ahead of what was queued before, in walk order, and helper threads list queued
// folders from the front, so they keep close ahead of the walk. await() hands the walk a folder's
// listing: it lists the folder on the caller's thread when no helper has started on it and waits
// only for one that has, so a busy pool slows the walk down but never stops it.
//
// Folders and non-media files are never stat'ed (types come from the listing where it gives them);
// a media file's status is read through the open folder, not followed when it is a symbolic link,
// and a name whose status cannot be read, or that is not a plain file, is left out. A folder is
// closed once listed, so a deep tree holds no descriptors.
//
// Owned by the one thread that walks (construct, root, await, destroy there). An exception thrown
// while a helper lists a folder comes out of that folder's await(). The destructor stops the
// helpers and waits for any folder one of them is listing; queued folders are dropped.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "common/runtime/clock.h"
#include "local/catalog/catalog_records.h"

namespace ovidra::local {

class TreeListing {
 public:
  struct Folder;
  struct Shared;  // what the walk and its helpers share; inside tree_listing.cpp only
  // One name of a listed folder: a media file's entry or a sub-folder to await.
  using Item = std::variant<LocalMediaEntry, Folder*>;
  struct Listing {
    bool opened = false;  // false: the folder could not be listed
    std::vector<Item> items;
    std::string path;  // the folder's full path as the walk reached it
  };

  // `helpers` threads at most list beside the walking thread; 0 lists everything on it.
  TreeListing(const LocalSource& source, const runtime::Clock& clock, std::size_t helpers);
  ~TreeListing();
  TreeListing(const TreeListing&) = delete;
  TreeListing& operator=(const TreeListing&) = delete;

  Folder& root();
  // The folder's listing; the walk may move the entries out of it.
  Listing& await(Folder& folder);

  // Helpers for a walk on this machine: one fewer than its work threads (common/runtime/shared_work.h).
  static std::size_t helpers_for_this_machine();

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace ovidra::local
