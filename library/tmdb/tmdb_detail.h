// The details of one TMDB film or show, read into the record the library stores, and the cache of
// its artwork.
//
// build_tmdb_match reads a detail answer (with appended credits and age ratings) field by field;
// every missing or mistyped key falls to its default. An answer without a usable "id" or
// "vote_average" gives an absent tmdbId or rating, never 0, so a broken answer cannot pass for
// film 0 or a rating of zero.
//
// cache_tmdb_image stores an image URL's body in "tmdb-cache" under the data folder as
// "<stable hash of the URL, 16 hex>.<extension>" and answers the file's path; a present file is
// used without a request. A body is stored only when it is 1 byte to 12 MiB and decodes completely
// as a PNG, JPEG, WebP or GIF image within the stills pixel limit, so an error page answered with
// 200 never becomes a poster. The write goes through a uniquely named temporary file under the
// folder's lock, and the folder is then held under 256 MiB. Any failure answers the URL unchanged;
// a value that is not an http(s) URL is answered unchanged without a request.
//
// fetch_tmdb_detail makes the detail request and then the poster and backdrop downloads one after
// the other, each bounded by the access's time limit. Blocking; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.h"
#include "library/records/library_records.h"
#include "library/tmdb/tmdb_request.h"

namespace ovidra::library {

inline constexpr std::uint64_t kMaxTmdbImageBytes = 12582912;
inline constexpr std::uint64_t kTmdbCacheLimitBytes = 268435456;
inline constexpr const char* kTmdbCacheFolder = "tmdb-cache";

struct TmdbMatch {
  LibraryMetadata metadata;
  std::string title;
  std::string original_title;
  std::string year;
  std::string kind;
  std::vector<std::string> genres;
  std::string overview;
  std::vector<LibraryPerson> cast;
  std::optional<std::string> poster_url;
  std::optional<std::string> backdrop_url;
  std::optional<LibraryPerson> director;
  std::optional<std::int64_t> tmdb_id;
  std::optional<double> rating;
  bool operator==(const TmdbMatch&) const = default;
};

TmdbMatch build_tmdb_match(const TmdbAccess& access, const json::Value& answer, std::string_view media_type);
LibraryPerson tmdb_people(const TmdbAccess& access, const json::Value& element, std::string_view role);
std::vector<std::string> json_item_names(const json::Value& object, std::string_view key);

Outcome<TmdbMatch> fetch_tmdb_detail(const TmdbAccess& access, const TmdbSettings& settings,
                                     std::string_view media_type, std::int64_t tmdb_id);

// "<hash>.<extension>" of an image URL.
std::string tmdb_cache_file_name(std::string_view url);
std::optional<std::string> cache_tmdb_image(const TmdbAccess& access, const std::optional<std::string>& value);

}  // namespace ovidra::library
