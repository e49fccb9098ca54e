// The folder-listing cache: one entry per folder key, served for 600 s after a complete listing.
//
// Keys: "root" for an absent or blank folder id, else the id exactly as given; hidden-mode
// listings put "hidden:" in front. Entries are stamped with whole Unix seconds; with the clock
// before 1970 every entry is fresh. A stale entry stays until replaced or dropped. A poisoned map
// misses on lookup and is left alone by stores and drops. Never fails; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/cloud_state.h"

namespace ovidra::cloud115 {

inline constexpr std::uint64_t kDirectoryCacheSeconds = 600;

std::string directory_cache_key(const std::optional<std::string>& folder_id, bool hidden);
std::optional<std::vector<CloudFileItem>> cached_directory(Cloud115State& state, std::string_view key, bool force);
void store_directory_cache(Cloud115State& state, const std::string& key, const std::vector<CloudFileItem>& items);
// The hidden-mode listings and the hidden-mode searches.
void clear_hidden_listing_cache(Cloud115State& state);
// An empty list drops every listing; else each folder's listing and its hidden-mode listing
// ("0" or a blank id naming the root). Every cached search goes too.
void invalidate_file_caches(Cloud115State& state, const std::vector<std::string>& folder_ids);

}  // namespace ovidra::cloud115
