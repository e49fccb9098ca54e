// The search cache: one page of results per distinct search, answered from memory for 600 s.
//
// CloudSearchOptions are the refinements of an advanced search as the page sends them;
// SearchCacheKey is a search after the request's own normalisation (query trimmed and its ASCII
// letters folded, the folder as the request scopes it, the clamped limit, only the options the
// request would send), so that two searches sending the same parameters share one entry. Entries
// are stamped with whole Unix seconds of the wall clock (0 before 1970) and stay until an equal
// key replaces them or the map is cleared. A poisoned map misses on lookup and stores nothing.
// Never fails; any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/file_item.h"
#include "common/runtime/poisonable.h"

namespace ovidra::cloud115 {

inline constexpr std::uint64_t kSearchCacheSeconds = 600;

struct CloudSearchOptions {
  std::optional<std::string> order;
  std::optional<bool> ascending;
  std::optional<std::uint8_t> file_type;
  std::optional<std::uint8_t> file_category;
  std::optional<std::string> suffix;
  std::optional<bool> files_only;
  std::optional<bool> mixed_folders;
  std::optional<std::uint64_t> limit;
};

struct CloudSearchPage {
  std::vector<CloudFileItem> items;
  std::uint64_t total = 0;
  std::uint64_t offset = 0;
  std::uint64_t limit = 0;
};

struct SearchCacheKey {
  std::string query;
  std::string folder;  // the "cid" the request sends
  std::uint64_t offset = 0;
  std::uint64_t limit = 0;
  std::optional<std::string> order;
  std::optional<bool> ascending;
  std::optional<std::uint8_t> file_type;
  std::optional<std::uint8_t> file_category;
  std::optional<std::string> suffix;
  bool files_only = false;
  bool mixed_folders = false;
  bool include_hidden = false;
  auto operator<=>(const SearchCacheKey&) const = default;
};

struct CachedSearch {
  CloudSearchPage page;
  std::uint64_t stored_at = 0;  // Unix seconds
};
using SearchCache = runtime::Poisonable<std::map<SearchCacheKey, CachedSearch>>;

// The page size: `limit` clamped to 20..100, 100 when absent.
std::uint64_t effective_search_limit(const CloudSearchOptions& options);
// The accepted sort field ("file_name", "file_size", "user_ptime", "user_utime"), trimmed.
std::optional<std::string> search_order_field(const CloudSearchOptions& options);
// The suffix without white space and leading dots: 1 to 16 of [A-Za-z0-9_-], lower-cased.
std::optional<std::string> normalize_search_token(const CloudSearchOptions& options);
// The folder the search is scoped to as the request names it: the id as given, "0" when absent
// or empty.
std::string search_folder(const std::optional<std::string>& parent_id);

SearchCacheKey search_cache_key(std::string_view query, const std::optional<std::string>& parent_id,
                                std::uint64_t offset, const CloudSearchOptions& options, bool include_hidden);

std::optional<CloudSearchPage> cached_search(SearchCache& cache, const SearchCacheKey& key, std::uint64_t now);
void store_search(SearchCache& cache, SearchCacheKey key, const CloudSearchPage& page, std::uint64_t now);
void clear_search_cache(SearchCache& cache);
void clear_hidden_searches(SearchCache& cache);

}  // namespace ovidra::cloud115
