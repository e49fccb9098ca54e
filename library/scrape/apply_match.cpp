/*
 * Merges a TMDB match into a library entry and looks up episode titles by season. The whole match
 * is written first, then locked values are put back from a copy taken beforehand, so a match field
 * without a restoring line is overwritten whatever the locks say. The episode path takes season
 * and episode from the file name, tries the caller's cache and sends a request only on a miss.
 * That lookup has to finish before the match is moved into the entry.
 */
#include "library/scrape/apply_match.h"

#include <algorithm>

#include "common/json/strict_reader.h"
#include "common/text/white_space.h"
#include "library/names/release_name.h"

namespace ovidra::library {
namespace {

// Exact, case-sensitive comparison, so a lock on "originaltitle" does not protect "originalTitle".
bool locked(const LibraryEntry& entry, std::string_view name) {
  const auto& fields = entry.metadata.locked_fields;
  return std::find(fields.begin(), fields.end(), name) != fields.end();
}

// The season's titles, or nothing when the request or its answer failed.
std::optional<EpisodeTitles> fetch_season(const TmdbAccess& access, const TmdbSettings& settings, std::int64_t show,
                                          std::uint16_t season) {
  const std::string path = "/tv/" + std::to_string(show) + "/season/" + std::to_string(season);
  const http::Result result =
      send_tmdb(access, tmdb_request(access, path, settings, {{"language", std::string(kTmdbLanguage)}}));
  // A transport failure and a non-success status end alike in nullopt, which the caller does not
  // cache. An answer that parses but lists no episodes gives an empty map instead, and that is
  // cached.
  if (!result || !result.response().is_success()) return std::nullopt;
  const auto answer = json::parse_strict(result.response().body);
  if (!answer) return std::nullopt;
  return season_episode_titles(*answer);
}

}  // namespace

EpisodeTitles season_episode_titles(const json::Value& answer) {
  EpisodeTitles titles;
  if (!answer.is_object() || !answer.contains("episodes") || !answer["episodes"].is_array()) return titles;
  for (const json::Value& episode : answer["episodes"]) {
    if (!episode.is_object() || !episode.contains("episode_number")) continue;
    const std::optional<std::int64_t> number = json_int64(episode["episode_number"]);
    const std::string* name = json_string(episode, "name");
    // The range is checked before the narrowing cast below; without it 65536 would wrap to episode
    // 0.
    if (!number || *number < 0 || *number > 65535 || name == nullptr || text::is_blank(*name)) continue;
    // When an episode number occurs twice, the later usable name wins.
    titles[static_cast<std::uint16_t>(*number)] = std::string(text::trim(*name));
  }
  return titles;
}

void apply_match(LibraryEntry& entry, TmdbMatch match) {
  // A full copy, because every lock is restored only after the entry's fields have been
  // overwritten.
  const LibraryEntry previous = entry;
  entry.tmdb_id = match.tmdb_id;
  entry.title = std::move(match.title);
  entry.original_title = std::move(match.original_title);
  entry.year = std::move(match.year);
  entry.kind = std::move(match.kind);
  entry.rating = match.rating;
  entry.genres = std::move(match.genres);
  entry.overview = std::move(match.overview);
  entry.director = std::move(match.director);
  entry.cast = std::move(match.cast);
  entry.poster_url = std::move(match.poster_url);
  entry.backdrop_url = std::move(match.backdrop_url);

  const LibraryMetadata& before = previous.metadata;
  // The metadata is replaced as a whole, so each fact about the file itself has to be carried over
  // by a line below. A new field of that sort needs its own line, or the match's value takes its
  // place.
  LibraryMetadata metadata = std::move(match.metadata);
  metadata.technical = before.technical;
  metadata.sidecar_subtitles = before.sidecar_subtitles;
  metadata.sidecar_poster = before.sidecar_poster;
  metadata.nfo_path = before.nfo_path;
  metadata.locked_fields = before.locked_fields;
  metadata.media_role = before.media_role;
  metadata.extra_type = before.extra_type;
  metadata.tags = before.tags;
  // Cleared because the poster now comes from the match; the "poster" lock below brings the
  // earlier value back together with its image.
  metadata.artwork_source = std::nullopt;
  entry.metadata = std::move(metadata);

  auto keep = [&](std::string_view name, auto member) {
    if (locked(previous, name)) entry.*member = previous.*member;
  };
  auto keep_metadata = [&](std::string_view name, auto member) {
    if (locked(previous, name)) entry.metadata.*member = before.*member;
  };
  if (locked(previous, "poster")) {
    entry.poster_url = previous.poster_url;
    entry.metadata.artwork_source = before.artwork_source;
  }
  keep("backdrop", &LibraryEntry::backdrop_url);
  keep("title", &LibraryEntry::title);
  keep("originalTitle", &LibraryEntry::original_title);
  keep("year", &LibraryEntry::year);
  keep("kind", &LibraryEntry::kind);
  keep("overview", &LibraryEntry::overview);
  keep("rating", &LibraryEntry::rating);
  keep("genres", &LibraryEntry::genres);
  keep("director", &LibraryEntry::director);
  keep("cast", &LibraryEntry::cast);
  keep_metadata("certification", &LibraryMetadata::certification);
  // One lock name covers both collection fields, so the id and the name cannot come from different
  // collections.
  keep_metadata("collection", &LibraryMetadata::collection_id);
  keep_metadata("collection", &LibraryMetadata::collection_name);
  keep_metadata("productionCompanies", &LibraryMetadata::production_companies);
  keep_metadata("countries", &LibraryMetadata::countries);
  keep_metadata("originalLanguage", &LibraryMetadata::original_language);
  keep_metadata("languages", &LibraryMetadata::languages);

  entry.scrape_state = std::string(kScrapeMatched);
  entry.scrape_error = std::nullopt;
}

std::optional<std::string> episode_title_for(const TmdbAccess& access, const TmdbMatch& match,
                                             const TmdbSettings& settings, std::string_view file_name,
                                             EpisodeCache& cache) {
  const std::optional<EpisodePosition> position = episode_position(file_name);
  // Checked before the cache is touched, so films, unnumbered files and matches without an id cost
  // no request.
  if (match.kind != kKindSeries || !position || !match.tmdb_id) return std::nullopt;
  const auto [season, episode] = *position;
  const auto key = std::make_pair(*match.tmdb_id, season);
  auto cached = cache.find(key);
  if (cached == cache.end()) {
    auto titles = fetch_season(access, settings, key.first, season);
    // Returns before anything is inserted; storing an empty map here would suppress the title for
    // the season's remaining files.
    if (!titles) return std::nullopt;
    // The iterator now points at the new element, so the lookup below serves hits and misses
    // alike. An episode missing from a cached season yields nothing without another request.
    cached = cache.insert_or_assign(key, std::move(*titles)).first;
  }
  const auto found = cached->second.find(episode);
  if (found == cached->second.end()) return std::nullopt;
  return found->second;
}

void apply_match_with_episode(const TmdbAccess& access, TmdbMatch match, const TmdbSettings& settings,
                              LibraryEntry& entry, std::string_view file_name, EpisodeCache& cache) {
  // The match is read here and moved from on the next line, so the two calls cannot be swapped.
  std::optional<std::string> title = episode_title_for(access, match, settings, file_name, cache);
  apply_match(entry, std::move(match));
  // Assigned even when empty, so a title from an earlier match does not survive a failed lookup.
  entry.episode_title = std::move(title);
}

}  // namespace ovidra::library
