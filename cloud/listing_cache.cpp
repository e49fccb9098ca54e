/*
 * Looks up, stores and drops folder listings in one locked map. Age is judged at lookup, against
 * the stamp store_directory_cache wrote. Invalidation drops the listings first and the cached
 * searches after them.
 */
#include "cloud/listing_cache.h"

#include "common/runtime/clock.h"
#include "common/text/white_space.h"

namespace ovidra::cloud115 {

namespace {

constexpr std::string_view kHiddenPrefix = "hidden:";

std::string base_key(std::string_view folder_id) {
  if (folder_id == "0" || text::is_blank(folder_id)) return "root";
  return std::string(folder_id);
}

void drop_listings(Cloud115State& state, const std::vector<std::string>& folder_ids) {
  auto listings = state.directory_cache.lock();
  if (listings.poisoned()) return;
  if (folder_ids.empty()) {
    listings->clear();
    return;
  }
  // Folder "42" drops "42" and "hidden:42"; erasing a key that is not there does nothing.
  for (const std::string& id : folder_ids) {
    const std::string key = base_key(id);
    listings->erase(key);
    listings->erase(std::string(kHiddenPrefix) + key);
  }
}

}  // namespace

std::string directory_cache_key(const std::optional<std::string>& folder_id, bool hidden) {
  std::string key = folder_id && !text::is_blank(*folder_id) ? *folder_id : std::string("root");
  return hidden ? std::string(kHiddenPrefix) + key : key;
}

std::optional<std::vector<CloudFileItem>> cached_directory(Cloud115State& state, std::string_view key, bool force) {
  if (force) return std::nullopt;
  const std::optional<std::uint64_t> now = runtime::unix_seconds(state.clock());
  auto listings = state.directory_cache.lock();
  if (listings.poisoned()) return std::nullopt;
  const auto found = listings->find(key);
  if (found == listings->end()) return std::nullopt;
  if (now) {
    // The subtraction is unsigned, so a clock set back must not reach it: stamp 1000 and now 990
    // give age 0, not a huge number. With now 1599 the age 599 still hits; at 1600 it is 600 and
    // misses.
    const std::uint64_t age = *now > found->second.stored_at ? *now - found->second.stored_at : 0;
    if (age >= kDirectoryCacheSeconds) return std::nullopt;
  }
  return found->second.items;
}

void store_directory_cache(Cloud115State& state, const std::string& key, const std::vector<CloudFileItem>& items) {
  // A clock without a usable time stamps 0; once it reads right again, such an entry is far past
  // 600 s and misses.
  const std::uint64_t now = runtime::unix_seconds(state.clock()).value_or(0);
  auto listings = state.directory_cache.lock();
  if (listings.poisoned()) return;
  (*listings)[key] = CachedDirectory{items, now};
}

void clear_hidden_listing_cache(Cloud115State& state) {
  {
    // The inner block releases the listings lock before the search cache is cleared.
    auto listings = state.directory_cache.lock();
    if (!listings.poisoned())
      std::erase_if(*listings, [](const auto& entry) { return entry.first.starts_with(kHiddenPrefix); });
  }
  clear_hidden_searches(state.search_cache);
}

void invalidate_file_caches(Cloud115State& state, const std::vector<std::string>& folder_ids) {
  drop_listings(state, folder_ids);
  clear_search_cache(state.search_cache);
}

}  // namespace ovidra::cloud115
