/*
 * Decides by comparing listings whether a write with a lost answer still took effect.
 * cached_folder and cached_item supply the earlier state, so a caller has to read them before the
 * write. The checks then list the touched folder through fresh_folder and compare ids, or name,
 * kind and size for copies. Missing evidence and a failed listing both end as false or nothing.
 */
#include "cloud/write_confirmation.h"

#include <algorithm>

#include "cloud/cloud_log.h"
#include "cloud/directory_listing.h"
#include "cloud/listing_cache.h"

namespace ovidra::cloud115 {

namespace {

// Blank and "0" both become nothing, the form in which fetch_directory is asked for the root;
// cached_folder also uses the result as its test for the root.
std::optional<std::string> listing_folder(const std::string& folder) {
  if (folder.empty() || folder == "0") return std::nullopt;
  return folder;
}

// The folder as the service lists it now (the cache is left as it was); none when the listing fails.
std::optional<std::vector<CloudFileItem>> fresh_folder(Cloud115State& state, const std::string& folder) {
  Outcome<std::vector<CloudFileItem>> listed =
      fetch_directory(state, listing_folder(folder), std::chrono::nanoseconds::zero());
  if (!listed) {
    log_line("write check: the folder could not be listed");
    return std::nullopt;
  }
  return std::move(listed).value();
}

bool holds_id(const std::vector<CloudFileItem>& items, const std::string& id) {
  return std::any_of(items.begin(), items.end(), [&](const CloudFileItem& item) { return item.id == id; });
}

// Entries that could be a copy of `source`: same name, kind and size, another id.
std::size_t copies_of(const std::vector<CloudFileItem>& items, const CloudFileItem& source) {
  return static_cast<std::size_t>(std::count_if(items.begin(), items.end(), [&](const CloudFileItem& item) {
    // The source's own id is left out, so copying a file into its own folder does not count the
    // original. A size missing on either side matches any size, leaving name and kind to decide.
    return item.id != source.id && item.name == source.name && item.is_folder == source.is_folder &&
           (!item.size || !source.size || *item.size == *source.size);
  }));
}

bool all_known(const std::vector<std::optional<CloudFileItem>>& items) {
  // An empty list is refused because all_of accepts one, which would confirm a copy or a star with
  // no evidence.
  return !items.empty() && std::all_of(items.begin(), items.end(),
                                       [](const std::optional<CloudFileItem>& item) { return item.has_value(); });
}

}  // namespace

std::optional<std::vector<CloudFileItem>> cached_folder(Cloud115State& state, const std::string& folder) {
  auto cache = state.directory_cache.lock();
  if (cache.poisoned()) return std::nullopt;
  // The root may be cached under either key; "root" is tried first.
  const std::vector<std::string> keys =
      listing_folder(folder) ? std::vector<std::string>{folder} : std::vector<std::string>{"root", "0"};
  for (const std::string& key : keys) {
    // The items are copied out while the lock is still held, so later changes to the cache do not
    // alter the caller's earlier state.
    if (auto found = cache->find(key); found != cache->end()) return found->second.items;
  }
  return std::nullopt;
}

std::optional<CloudFileItem> cached_item(Cloud115State& state, const std::string& id) {
  auto cache = state.directory_cache.lock();
  if (cache.poisoned()) return std::nullopt;
  for (const auto& [key, entry] : *cache) {
    // An id found only under a "hidden:" key counts as unknown, so a copy or star of it cannot be
    // confirmed.
    if (key.starts_with("hidden:")) continue;
    for (const CloudFileItem& item : entry.items) {
      if (item.id == id) return item;
    }
  }
  return std::nullopt;
}

bool copy_was_made(Cloud115State& state, const std::vector<std::optional<CloudFileItem>>& copied,
                   const std::string& target, const std::optional<std::vector<CloudFileItem>>& before) {
  if (!all_known(copied)) return false;
  const std::optional<std::vector<CloudFileItem>> now = fresh_folder(state, target);
  if (!now) return false;
  return std::all_of(copied.begin(), copied.end(), [&](const std::optional<CloudFileItem>& source) {
    // One matching entry before and two now gives 2 > 1, confirmed; one before and one now gives 1
    // > 1, not confirmed.
    return copies_of(*now, *source) > (before ? copies_of(*before, *source) : 0);
  });
}

bool move_was_made(Cloud115State& state, const std::vector<std::string>& ids, const std::string& target) {
  const std::optional<std::vector<CloudFileItem>> now = fresh_folder(state, target);
  return now && std::all_of(ids.begin(), ids.end(), [&](const std::string& id) { return holds_id(*now, id); });
}

bool delete_was_made(Cloud115State& state, const std::vector<std::string>& ids, const std::string& folder,
                     const std::optional<std::vector<CloudFileItem>>& before) {
  // An id that was never seen in the folder would also be absent now, so its absence proves
  // nothing. Testing this first also saves the request when the answer is already no.
  if (!before || !std::all_of(ids.begin(), ids.end(), [&](const std::string& id) { return holds_id(*before, id); }))
    return false;
  const std::optional<std::vector<CloudFileItem>> now = fresh_folder(state, folder);
  return now && std::none_of(ids.begin(), ids.end(), [&](const std::string& id) { return holds_id(*now, id); });
}

bool star_was_set(Cloud115State& state, const std::vector<std::optional<CloudFileItem>>& items, bool starred) {
  if (!all_known(items)) return false;
  for (const std::optional<CloudFileItem>& item : items) {
    // Only the id and parent come from the cached item; the mark is read from the new listing. An
    // item without a parent is looked up in the root.
    const std::optional<std::vector<CloudFileItem>> now = fresh_folder(state, item->parent_id.value_or("0"));
    if (!now) return false;
    const auto found =
        std::find_if(now->begin(), now->end(), [&](const CloudFileItem& listed) { return listed.id == item->id; });
    if (found == now->end() || found->is_starred != starred) return false;
  }
  return true;
}

std::optional<std::string> folder_was_made(Cloud115State& state, const std::string& name, const std::string& parent,
                                           const std::optional<std::vector<CloudFileItem>>& before) {
  const std::optional<std::vector<CloudFileItem>> now = fresh_folder(state, parent);
  if (!now) return std::nullopt;
  for (const CloudFileItem& item : *now) {
    // A folder of that name already listed before is skipped, so its id is not returned as the new
    // one.
    if (item.is_folder && item.name == name && !(before && holds_id(*before, item.id))) return item.id;
  }
  return std::nullopt;
}

}  // namespace ovidra::cloud115
