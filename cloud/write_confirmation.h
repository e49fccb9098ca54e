// Whether a file-changing request whose answer was lost (it timed out, or the connection broke
// after it was sent) was carried out all the same: the folders it touched are listed afresh and
// the files looked up, so that a change the service made is reported done instead of failed,
// and is never sent a second time.
//
// What can be confirmed, and from what (`before` is the cached listing as it stood before the
// write; nothing is requested before a write):
//   copy    every copied file is known from a cached listing (its name, kind and size), and the
//           target folder now holds more entries of that name, kind and size (other ids) than it
//           did before (than none, when its listing was not cached);
//   move    the target folder now holds every id;
//   delete  the folder held every id before, and holds none of them now;
//   star    every file is known from a cached listing, and its folder now shows the new mark;
//   folder  the parent now holds a folder of that name that it did not hold before (any, when
//           its listing was not cached): its id is the new folder's.
// A change that cannot be confirmed, or a check whose listing fails, counts as not made. The
// checks' listings are not stored in the listing cache.
// Blocking; task threads.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cloud/cloud_state.h"

namespace ovidra::cloud115 {

// The cached listing of a folder ("0" or blank naming the root), whatever its age; none when not cached.
std::optional<std::vector<CloudFileItem>> cached_folder(Cloud115State& state, const std::string& folder);
// A file or folder of that id from any cached listing of the open platform.
std::optional<CloudFileItem> cached_item(Cloud115State& state, const std::string& id);

bool copy_was_made(Cloud115State& state, const std::vector<std::optional<CloudFileItem>>& copied,
                   const std::string& target, const std::optional<std::vector<CloudFileItem>>& before);
bool move_was_made(Cloud115State& state, const std::vector<std::string>& ids, const std::string& target);
bool delete_was_made(Cloud115State& state, const std::vector<std::string>& ids, const std::string& folder,
                     const std::optional<std::vector<CloudFileItem>>& before);
bool star_was_set(Cloud115State& state, const std::vector<std::optional<CloudFileItem>>& items, bool starred);
// The new folder's id.
std::optional<std::string> folder_was_made(Cloud115State& state, const std::string& name, const std::string& parent,
                                           const std::optional<std::vector<CloudFileItem>>& before);

}  // namespace ovidra::cloud115
