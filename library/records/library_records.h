// The records of the movie and TV library and their one JSON form.
//
// LibraryEntry is one film, episode or extra; LibrarySource one local or cloud folder; TmdbSettings
// the TMDB credential state. to_json writes every key in the fixed order of the data files, an
// absent value as null (a non-finite rating too); the compact and pretty layouts come from
// common/json/writer.h. The readers take a JSON object, match keys exactly, skip unknown keys and
// give nothing for a missing required key or a value of the wrong type (a null list, flag or object
// included); duplicate keys are refused earlier by the strict reader. An entry without `metadata`
// reads with the empty metadata whose mediaRole is ""; a metadata object without `mediaRole` reads
// with "main". Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error/outcome.h"
#include "common/json/value.h"

namespace ovidra::library {

inline constexpr std::string_view kKindMovie = "电影";
inline constexpr std::string_view kKindSeries = "电视剧";
inline constexpr std::string_view kSourceLocal = "local";
inline constexpr std::string_view kSourceCloud = "cloud115";
inline constexpr std::string_view kScrapePending = "pending";
inline constexpr std::string_view kScrapeMatched = "matched";
inline constexpr std::string_view kScrapeUnmatched = "unmatched";
inline constexpr std::string_view kScrapeError = "error";
inline constexpr std::string_view kRoleMain = "main";
inline constexpr std::string_view kRoleExtra = "extra";

struct LibraryPerson {
  std::string name;
  std::optional<std::string> role;
  std::optional<std::string> profile_url;
  bool operator==(const LibraryPerson&) const = default;
};

struct LibraryTechnicalInfo {
  std::optional<std::string> resolution;
  std::optional<std::string> hdr;
  std::optional<std::string> video_codec;
  std::optional<std::string> audio_codec;
  std::optional<std::string> edition;
  bool has_subtitle_hint = false;
  bool operator==(const LibraryTechnicalInfo&) const = default;
};

struct LibraryMetadata {
  std::optional<std::string> certification;
  std::optional<std::int64_t> collection_id;
  std::optional<std::string> collection_name;
  std::vector<std::string> production_companies;
  std::vector<std::string> countries;
  std::optional<std::string> original_language;
  std::vector<std::string> languages;
  std::vector<std::string> tags;
  std::string media_role;  // "" only for an entry read without a metadata object
  std::optional<std::string> extra_type;
  LibraryTechnicalInfo technical;
  std::vector<std::string> sidecar_subtitles;
  std::optional<std::string> sidecar_poster;
  std::optional<std::string> artwork_source;
  std::optional<std::string> nfo_path;
  std::vector<std::string> locked_fields;
  bool operator==(const LibraryMetadata&) const = default;
};

struct LibraryEntry {
  std::string id;
  std::string file_name;
  std::string title;
  std::optional<std::string> match_name;
  std::optional<std::string> episode_title;
  std::optional<std::string> original_title;
  std::optional<std::int64_t> tmdb_id;
  std::optional<std::string> year;
  std::optional<std::string> kind;
  std::optional<double> rating;
  std::vector<std::string> genres;
  std::optional<std::string> overview;
  std::optional<std::string> poster_url;
  std::optional<std::string> backdrop_url;
  std::optional<LibraryPerson> director;
  std::vector<LibraryPerson> cast;
  std::string source_id;
  std::string source_type;
  std::string source_path;
  std::string directory;
  std::optional<std::uint64_t> size;
  std::optional<std::string> pick_code;
  std::optional<std::string> cloud_parent_id;
  std::optional<std::string> thumbnail;
  LibraryMetadata metadata;
  std::string scrape_state = std::string(kScrapePending);
  std::optional<std::string> scrape_error;
  std::uint64_t added_at = 0;
  bool operator==(const LibraryEntry&) const = default;
};

struct LibrarySource {
  std::string id;
  std::string name;
  std::string source_type;
  std::string root;
  std::optional<std::string> root_id;
  std::uint64_t added_at = 0;
  std::optional<std::string> scan_state;
  std::optional<std::string> scan_error;
  std::optional<std::uint64_t> last_scan_at;
  std::optional<std::string> scrape_state;
  std::optional<std::string> scrape_error;
  std::optional<std::uint64_t> scrape_total;
  std::optional<std::uint64_t> scraped_count;
  std::optional<std::uint64_t> matched_count;
  std::optional<std::uint64_t> last_scrape_at;
  bool operator==(const LibrarySource&) const = default;
};

struct TmdbSettings {
  std::string api_key;
  bool verified = false;
  std::optional<std::string> auth_mode;
  bool operator==(const TmdbSettings&) const = default;
};

// The metadata a new entry starts from before inference fills it: mediaRole "main".
LibraryMetadata default_metadata();

json::Value to_json(const LibraryPerson& person);
json::Value to_json(const LibraryTechnicalInfo& technical);
json::Value to_json(const LibraryMetadata& metadata);
json::Value to_json(const LibraryEntry& entry);
json::Value to_json(const LibrarySource& source);
json::Value to_json(const TmdbSettings& settings);
json::Value entries_to_json(const std::vector<LibraryEntry>& entries);
json::Value sources_to_json(const std::vector<LibrarySource>& sources);

std::optional<LibraryEntry> entry_from_json(const json::Value& value);
std::optional<LibrarySource> source_from_json(const json::Value& value);
std::optional<TmdbSettings> settings_from_json(const json::Value& value);
// A JSON array of records; nothing when the value is no array or one element does not read.
std::optional<std::vector<LibraryEntry>> entries_from_json(const json::Value& value);
std::optional<std::vector<LibrarySource>> sources_from_json(const json::Value& value);

// Exact, case-sensitive lookups by id; null when absent.
const LibraryEntry* find_entry(const std::vector<LibraryEntry>& entries, std::string_view id);
LibraryEntry* find_entry(std::vector<LibraryEntry>& entries, std::string_view id);
const LibrarySource* find_source(const std::vector<LibrarySource>& sources, std::string_view id);
LibrarySource* find_source(std::vector<LibrarySource>& sources, std::string_view id);

// Library order: stable by fileName after full Unicode lower-casing, compared bytewise.
void sort_in_library_order(std::vector<LibraryEntry>& entries);

CommandError error(std::string_view code, std::string_view message, bool retryable);
// Whole seconds since the Unix epoch; 0 before 1970.
std::uint64_t now();
std::string_view default_media_role();

}  // namespace ovidra::library
