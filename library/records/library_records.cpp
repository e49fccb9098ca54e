#include "library/records/library_records.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "common/command/json_fields.h"
#include "common/json/members.h"
#include "common/text/letter_case.h"

namespace ovidra::library {
namespace {

using command::FieldError;
using command::read_json;
using command::read_key_or_default;
using command::read_optional_key;

template <class T>
std::optional<T> attempt(const json::Value& value) {
  try {
    return read_json<T>(value);
  } catch (const FieldError&) {
    return std::nullopt;
  }
}

}  // namespace
}  // namespace ovidra::library

namespace ovidra::command {

using namespace ovidra::library;

template <>
struct JsonReader<LibraryPerson> {
  static LibraryPerson read(const json::Value& value) {
    require_object(value);
    LibraryPerson person;
    person.name = read_required_key<std::string>(value, "name");
    person.role = read_optional_key<std::string>(value, "role");
    person.profile_url = read_optional_key<std::string>(value, "profileUrl");
    return person;
  }
};

template <>
struct JsonReader<LibraryTechnicalInfo> {
  static LibraryTechnicalInfo read(const json::Value& value) {
    require_object(value);
    LibraryTechnicalInfo technical;
    technical.resolution = read_optional_key<std::string>(value, "resolution");
    technical.hdr = read_optional_key<std::string>(value, "hdr");
    technical.video_codec = read_optional_key<std::string>(value, "videoCodec");
    technical.audio_codec = read_optional_key<std::string>(value, "audioCodec");
    technical.edition = read_optional_key<std::string>(value, "edition");
    technical.has_subtitle_hint = read_key_or_default<bool>(value, "hasSubtitleHint");
    return technical;
  }
};

template <>
struct JsonReader<LibraryMetadata> {
  static LibraryMetadata read(const json::Value& value) {
    require_object(value);
    using Texts = std::vector<std::string>;
    LibraryMetadata metadata;
    metadata.certification = read_optional_key<std::string>(value, "certification");
    metadata.collection_id = read_optional_key<std::int64_t>(value, "collectionId");
    metadata.collection_name = read_optional_key<std::string>(value, "collectionName");
    metadata.production_companies = read_key_or_default<Texts>(value, "productionCompanies");
    metadata.countries = read_key_or_default<Texts>(value, "countries");
    metadata.original_language = read_optional_key<std::string>(value, "originalLanguage");
    metadata.languages = read_key_or_default<Texts>(value, "languages");
    metadata.tags = read_key_or_default<Texts>(value, "tags");
    const auto role = value.find("mediaRole");
    metadata.media_role = role == value.end() ? std::string(default_media_role()) : read_json<std::string>(*role);
    metadata.extra_type = read_optional_key<std::string>(value, "extraType");
    metadata.technical = read_key_or_default<LibraryTechnicalInfo>(value, "technical");
    metadata.sidecar_subtitles = read_key_or_default<Texts>(value, "sidecarSubtitles");
    metadata.sidecar_poster = read_optional_key<std::string>(value, "sidecarPoster");
    metadata.artwork_source = read_optional_key<std::string>(value, "artworkSource");
    metadata.nfo_path = read_optional_key<std::string>(value, "nfoPath");
    metadata.locked_fields = read_key_or_default<Texts>(value, "lockedFields");
    return metadata;
  }
};

template <>
struct JsonReader<LibraryEntry> {
  static LibraryEntry read(const json::Value& value) {
    require_object(value);
    LibraryEntry entry;
    entry.id = read_required_key<std::string>(value, "id");
    entry.file_name = read_required_key<std::string>(value, "fileName");
    entry.title = read_required_key<std::string>(value, "title");
    entry.match_name = read_optional_key<std::string>(value, "matchName");
    entry.episode_title = read_optional_key<std::string>(value, "episodeTitle");
    entry.original_title = read_optional_key<std::string>(value, "originalTitle");
    entry.tmdb_id = read_optional_key<std::int64_t>(value, "tmdbId");
    entry.year = read_optional_key<std::string>(value, "year");
    entry.kind = read_optional_key<std::string>(value, "kind");
    entry.rating = read_optional_key<double>(value, "rating");
    entry.genres = read_required_key<std::vector<std::string>>(value, "genres");
    entry.overview = read_optional_key<std::string>(value, "overview");
    entry.poster_url = read_optional_key<std::string>(value, "posterUrl");
    entry.backdrop_url = read_optional_key<std::string>(value, "backdropUrl");
    entry.director = read_optional_key<LibraryPerson>(value, "director");
    entry.cast = read_required_key<std::vector<LibraryPerson>>(value, "cast");
    entry.source_id = read_required_key<std::string>(value, "sourceId");
    entry.source_type = read_required_key<std::string>(value, "sourceType");
    entry.source_path = read_required_key<std::string>(value, "sourcePath");
    entry.directory = read_required_key<std::string>(value, "directory");
    entry.size = read_optional_key<std::uint64_t>(value, "size");
    entry.pick_code = read_optional_key<std::string>(value, "pickCode");
    entry.cloud_parent_id = read_optional_key<std::string>(value, "cloudParentId");
    entry.thumbnail = read_optional_key<std::string>(value, "thumbnail");
    entry.metadata = read_key_or_default<LibraryMetadata>(value, "metadata");
    entry.scrape_state = read_required_key<std::string>(value, "scrapeState");
    entry.scrape_error = read_optional_key<std::string>(value, "scrapeError");
    entry.added_at = read_required_key<std::uint64_t>(value, "addedAt");
    return entry;
  }
};

template <>
struct JsonReader<LibrarySource> {
  static LibrarySource read(const json::Value& value) {
    require_object(value);
    LibrarySource source;
    source.id = read_required_key<std::string>(value, "id");
    source.name = read_required_key<std::string>(value, "name");
    source.source_type = read_required_key<std::string>(value, "sourceType");
    source.root = read_required_key<std::string>(value, "root");
    source.root_id = read_optional_key<std::string>(value, "rootId");
    source.added_at = read_required_key<std::uint64_t>(value, "addedAt");
    source.scan_state = read_optional_key<std::string>(value, "scanState");
    source.scan_error = read_optional_key<std::string>(value, "scanError");
    source.last_scan_at = read_optional_key<std::uint64_t>(value, "lastScanAt");
    source.scrape_state = read_optional_key<std::string>(value, "scrapeState");
    source.scrape_error = read_optional_key<std::string>(value, "scrapeError");
    source.scrape_total = read_optional_key<std::uint64_t>(value, "scrapeTotal");
    source.scraped_count = read_optional_key<std::uint64_t>(value, "scrapedCount");
    source.matched_count = read_optional_key<std::uint64_t>(value, "matchedCount");
    source.last_scrape_at = read_optional_key<std::uint64_t>(value, "lastScrapeAt");
    return source;
  }
};

template <>
struct JsonReader<TmdbSettings> {
  static TmdbSettings read(const json::Value& value) {
    require_object(value);
    TmdbSettings settings;
    settings.api_key = read_required_key<std::string>(value, "apiKey");
    settings.verified = read_required_key<bool>(value, "verified");
    settings.auth_mode = read_optional_key<std::string>(value, "authMode");
    return settings;
  }
};

}  // namespace ovidra::command

namespace ovidra::library {

LibraryMetadata default_metadata() {
  LibraryMetadata metadata;
  metadata.media_role = std::string(default_media_role());
  return metadata;
}

json::Value to_json(const LibraryPerson& person) {
  json::Value out = json::Value::object();
  out["name"] = person.name;
  out["role"] = json::or_null(person.role);
  out["profileUrl"] = json::or_null(person.profile_url);
  return out;
}

json::Value to_json(const LibraryTechnicalInfo& technical) {
  json::Value out = json::Value::object();
  out["resolution"] = json::or_null(technical.resolution);
  out["hdr"] = json::or_null(technical.hdr);
  out["videoCodec"] = json::or_null(technical.video_codec);
  out["audioCodec"] = json::or_null(technical.audio_codec);
  out["edition"] = json::or_null(technical.edition);
  out["hasSubtitleHint"] = technical.has_subtitle_hint;
  return out;
}

json::Value to_json(const LibraryMetadata& metadata) {
  json::Value out = json::Value::object();
  out["certification"] = json::or_null(metadata.certification);
  out["collectionId"] = json::or_null(metadata.collection_id);
  out["collectionName"] = json::or_null(metadata.collection_name);
  out["productionCompanies"] = metadata.production_companies;
  out["countries"] = metadata.countries;
  out["originalLanguage"] = json::or_null(metadata.original_language);
  out["languages"] = metadata.languages;
  out["tags"] = metadata.tags;
  out["mediaRole"] = metadata.media_role;
  out["extraType"] = json::or_null(metadata.extra_type);
  out["technical"] = to_json(metadata.technical);
  out["sidecarSubtitles"] = metadata.sidecar_subtitles;
  out["sidecarPoster"] = json::or_null(metadata.sidecar_poster);
  out["artworkSource"] = json::or_null(metadata.artwork_source);
  out["nfoPath"] = json::or_null(metadata.nfo_path);
  out["lockedFields"] = metadata.locked_fields;
  return out;
}

json::Value to_json(const LibraryEntry& entry) {
  json::Value cast = json::Value::array();
  for (const LibraryPerson& person : entry.cast) cast.push_back(to_json(person));
  const bool finite_rating = entry.rating && std::isfinite(*entry.rating);
  json::Value out = json::Value::object();
  out["id"] = entry.id;
  out["fileName"] = entry.file_name;
  out["title"] = entry.title;
  out["matchName"] = json::or_null(entry.match_name);
  out["episodeTitle"] = json::or_null(entry.episode_title);
  out["originalTitle"] = json::or_null(entry.original_title);
  out["tmdbId"] = json::or_null(entry.tmdb_id);
  out["year"] = json::or_null(entry.year);
  out["kind"] = json::or_null(entry.kind);
  out["rating"] = finite_rating ? json::Value(*entry.rating) : json::Value(nullptr);
  out["genres"] = entry.genres;
  out["overview"] = json::or_null(entry.overview);
  out["posterUrl"] = json::or_null(entry.poster_url);
  out["backdropUrl"] = json::or_null(entry.backdrop_url);
  out["director"] = entry.director ? to_json(*entry.director) : json::Value(nullptr);
  out["cast"] = std::move(cast);
  out["sourceId"] = entry.source_id;
  out["sourceType"] = entry.source_type;
  out["sourcePath"] = entry.source_path;
  out["directory"] = entry.directory;
  out["size"] = json::or_null(entry.size);
  out["pickCode"] = json::or_null(entry.pick_code);
  out["cloudParentId"] = json::or_null(entry.cloud_parent_id);
  out["thumbnail"] = json::or_null(entry.thumbnail);
  out["metadata"] = to_json(entry.metadata);
  out["scrapeState"] = entry.scrape_state;
  out["scrapeError"] = json::or_null(entry.scrape_error);
  out["addedAt"] = entry.added_at;
  return out;
}

json::Value to_json(const LibrarySource& source) {
  json::Value out = json::Value::object();
  out["id"] = source.id;
  out["name"] = source.name;
  out["sourceType"] = source.source_type;
  out["root"] = source.root;
  out["rootId"] = json::or_null(source.root_id);
  out["addedAt"] = source.added_at;
  out["scanState"] = json::or_null(source.scan_state);
  out["scanError"] = json::or_null(source.scan_error);
  out["lastScanAt"] = json::or_null(source.last_scan_at);
  out["scrapeState"] = json::or_null(source.scrape_state);
  out["scrapeError"] = json::or_null(source.scrape_error);
  out["scrapeTotal"] = json::or_null(source.scrape_total);
  out["scrapedCount"] = json::or_null(source.scraped_count);
  out["matchedCount"] = json::or_null(source.matched_count);
  out["lastScrapeAt"] = json::or_null(source.last_scrape_at);
  return out;
}

json::Value to_json(const TmdbSettings& settings) {
  json::Value out = json::Value::object();
  out["apiKey"] = settings.api_key;
  out["verified"] = settings.verified;
  out["authMode"] = json::or_null(settings.auth_mode);
  return out;
}

json::Value entries_to_json(const std::vector<LibraryEntry>& entries) {
  json::Value out = json::Value::array();
  for (const LibraryEntry& entry : entries) out.push_back(to_json(entry));
  return out;
}

json::Value sources_to_json(const std::vector<LibrarySource>& sources) {
  json::Value out = json::Value::array();
  for (const LibrarySource& source : sources) out.push_back(to_json(source));
  return out;
}

std::optional<LibraryEntry> entry_from_json(const json::Value& value) { return attempt<LibraryEntry>(value); }
std::optional<LibrarySource> source_from_json(const json::Value& value) { return attempt<LibrarySource>(value); }
std::optional<TmdbSettings> settings_from_json(const json::Value& value) { return attempt<TmdbSettings>(value); }

std::optional<std::vector<LibraryEntry>> entries_from_json(const json::Value& value) {
  return attempt<std::vector<LibraryEntry>>(value);
}

std::optional<std::vector<LibrarySource>> sources_from_json(const json::Value& value) {
  return attempt<std::vector<LibrarySource>>(value);
}

template <class Record>
static auto find_by_id(std::vector<Record>& records, std::string_view id) -> Record* {
  const auto found = std::find_if(records.begin(), records.end(), [&](const Record& r) { return r.id == id; });
  return found == records.end() ? nullptr : &*found;
}

const LibraryEntry* find_entry(const std::vector<LibraryEntry>& entries, std::string_view id) {
  return find_by_id(const_cast<std::vector<LibraryEntry>&>(entries), id);
}
LibraryEntry* find_entry(std::vector<LibraryEntry>& entries, std::string_view id) { return find_by_id(entries, id); }
const LibrarySource* find_source(const std::vector<LibrarySource>& sources, std::string_view id) {
  return find_by_id(const_cast<std::vector<LibrarySource>&>(sources), id);
}
LibrarySource* find_source(std::vector<LibrarySource>& sources, std::string_view id) { return find_by_id(sources, id); }

void sort_in_library_order(std::vector<LibraryEntry>& entries) {
  std::vector<std::pair<std::string, LibraryEntry>> keyed;
  keyed.reserve(entries.size());
  for (LibraryEntry& entry : entries) keyed.emplace_back(text::to_lower(entry.file_name), std::move(entry));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i] = std::move(keyed[i].second);
}

CommandError error(std::string_view code, std::string_view message, bool retryable) {
  // Codes come whole ("library_", "local_" or "tmdb_"), so no prefix is added.
  return CommandError{std::string(code), std::string(message), retryable};
}

std::uint64_t now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::string_view default_media_role() { return kRoleMain; }

}  // namespace ovidra::library
