/*
 * Normalises search options and keeps finished pages in a shared map. search_cache_key gathers the
 * normalising helpers into one key, so requests that differ only in ways that do not matter meet
 * in the same entry. Lookups, stores and clearing each take the cache's lock and do nothing with a
 * poisoned cache, which costs a repeated search but never an error.
 */
#include "cloud/file_search_cache.h"

#include <algorithm>

#include "common/text/letter_case.h"
#include "common/text/white_space.h"

namespace ovidra::cloud115 {

namespace {

constexpr std::uint64_t kMinSearchLimit = 20;
constexpr std::uint64_t kMaxSearchLimit = 100;
constexpr std::size_t kMaxSuffixLength = 16;
// Both bounds are exclusive: types 0 to 16 and categories 0 to 2 pass.
constexpr std::uint8_t kFileTypeBound = 17;
constexpr std::uint8_t kFileCategoryBound = 3;

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

template <class T>
std::optional<T> below(const std::optional<T>& value, T bound) {
  return value && *value < bound ? value : std::nullopt;
}

}  // namespace

// An absent limit gives 100, 5 is raised to 20 and 500 is lowered to 100.
std::uint64_t effective_search_limit(const CloudSearchOptions& options) {
  return std::clamp(options.limit.value_or(kMaxSearchLimit), kMinSearchLimit, kMaxSearchLimit);
}

std::optional<std::string> search_order_field(const CloudSearchOptions& options) {
  if (!options.order) return std::nullopt;
  const std::string_view field = text::trim(*options.order);
  // The match is exact and case-sensitive. An unknown field yields no order instead of an error.
  for (const std::string_view accepted : {"file_name", "file_size", "user_ptime", "user_utime"})
    if (field == accepted) return std::string(field);
  return std::nullopt;
}

// ".MKV" becomes "mkv". "tar.gz" is refused because an inner dot is not a token character, and a
// refused suffix means searching without one.
std::optional<std::string> normalize_search_token(const CloudSearchOptions& options) {
  if (!options.suffix) return std::nullopt;
  std::string_view token = text::trim(*options.suffix);
  while (!token.empty() && token.front() == '.') token.remove_prefix(1);
  if (token.empty() || token.size() > kMaxSuffixLength) return std::nullopt;
  if (!std::all_of(token.begin(), token.end(), is_token_char)) return std::nullopt;
  return text::ascii_lower(token);
}

std::string search_folder(const std::optional<std::string>& parent_id) {
  return parent_id && !parent_id->empty() ? *parent_id : std::string("0");
}

SearchCacheKey search_cache_key(std::string_view query, const std::optional<std::string>& parent_id,
                                std::uint64_t offset, const CloudSearchOptions& options, bool include_hidden) {
  SearchCacheKey key;
  // Folds ASCII letters only, so "Movie" and "movie" share an entry.
  key.query = text::ascii_lower(text::trim(query));
  key.folder = search_folder(parent_id);
  key.offset = offset;
  key.limit = effective_search_limit(options);
  key.order = search_order_field(options);
  key.ascending = options.ascending;
  key.file_type = below(options.file_type, kFileTypeBound);
  key.file_category = below(options.file_category, kFileCategoryBound);
  key.suffix = normalize_search_token(options);
  // Comparing the optional with true makes absent and false the same key.
  key.files_only = options.files_only == true;
  key.mixed_folders = options.mixed_folders == true;
  key.include_hidden = include_hidden;
  return key;
}

std::optional<CloudSearchPage> cached_search(SearchCache& cache, const SearchCacheKey& key, std::uint64_t now) {
  auto searches = cache.lock();
  if (searches.poisoned()) return std::nullopt;
  const auto found = searches->find(key);
  if (found == searches->end()) return std::nullopt;
  // If the clock was set back, the age is taken as 0 instead of wrapping round to a huge unsigned
  // number.
  const std::uint64_t age = now > found->second.stored_at ? now - found->second.stored_at : 0;
  // An expired page is not erased here; the next store under the same key replaces it.
  if (age >= kSearchCacheSeconds) return std::nullopt;
  return found->second.page;
}

void store_search(SearchCache& cache, SearchCacheKey key, const CloudSearchPage& page, std::uint64_t now) {
  auto searches = cache.lock();
  if (searches.poisoned()) return;
  searches->insert_or_assign(std::move(key), CachedSearch{page, now});
}

void clear_search_cache(SearchCache& cache) {
  auto searches = cache.lock();
  if (!searches.poisoned()) searches->clear();
}

void clear_hidden_searches(SearchCache& cache) {
  auto searches = cache.lock();
  if (searches.poisoned()) return;
  // Removes only the entries whose key has include_hidden set and keeps the plain searches.
  std::erase_if(*searches, [](const auto& entry) { return entry.first.include_hidden; });
}

}  // namespace ovidra::cloud115
