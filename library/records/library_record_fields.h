// The field tables of the library's records for the record codec (common/json/record_codec.h): the
// key order of the data files, and which keys may be absent. An entry without "metadata" reads with
// the empty metadata whose mediaRole is ""; a metadata object without "mediaRole" reads with "main";
// absent lists, flags and the technical object read empty, but null for them is refused.
#pragma once

#include <tuple>

#include "common/json/record_codec.h"
#include "library/records/library_records.h"

namespace ovidra::json {

// Serves both the director and the cast of an entry. Only the name must be there, so a cast member
// without a role is valid, and nfo_document puts in a default role for it.
template <>
struct RecordFields<library::LibraryPerson> {
  using R = library::LibraryPerson;
  // The tuple's order is the key order in the file, so moving an item changes what is written. A
  // key string is part of the stored format: after a rename, the value under the old key in
  // existing files no longer reaches the field.
  static inline const auto fields =
      std::make_tuple(required("name", &R::name), optional("role", &R::role), optional("profileUrl", &R::profile_url));
};

// Every key may be absent, so an empty object is a valid record. This is the object nested under
// "technical" in the metadata.
template <>
struct RecordFields<library::LibraryTechnicalInfo> {
  using R = library::LibraryTechnicalInfo;
  static inline const auto fields =
      std::make_tuple(optional("resolution", &R::resolution), optional("hdr", &R::hdr),
                      optional("videoCodec", &R::video_codec), optional("audioCodec", &R::audio_codec),
                      optional("edition", &R::edition), optional("hasSubtitleHint", &R::has_subtitle_hint));
};

// No key is required, so metadata holding just a few of them still reads. The NFO code uses
// several of these fields: studios go to and from "productionCompanies", and apply_nfo_metadata
// appends the names "title" and "tags" to "lockedFields".
template <>
struct RecordFields<library::LibraryMetadata> {
  using R = library::LibraryMetadata;
  static inline const auto fields = std::make_tuple(
      optional("certification", &R::certification), optional("collectionId", &R::collection_id),
      optional("collectionName", &R::collection_name), optional("productionCompanies", &R::production_companies),
      optional("countries", &R::countries), optional("originalLanguage", &R::original_language),
      optional("languages", &R::languages), optional("tags", &R::tags),
      optional("mediaRole", &R::media_role).absent_as(std::string(library::default_media_role())),
      optional("extraType", &R::extra_type), optional("technical", &R::technical),
      optional("sidecarSubtitles", &R::sidecar_subtitles), optional("sidecarPoster", &R::sidecar_poster),
      optional("artworkSource", &R::artwork_source), optional("nfoPath", &R::nfo_path),
      optional("lockedFields", &R::locked_fields));
};

// The required keys cover identity, source, place on disk or in the cloud, scrape state and time
// added. "genres" and "cast" are required as well, unlike the lists in the metadata, so an entry
// without any must still store an empty list.
template <>
struct RecordFields<library::LibraryEntry> {
  using R = library::LibraryEntry;
  // "director", "cast" and "metadata" hold records with tables of their own above. A table for a
  // new nested record must likewise be declared before anything instantiates RecordFields for that
  // type.
  static inline const auto fields = std::make_tuple(
      required("id", &R::id), required("fileName", &R::file_name), required("title", &R::title),
      optional("matchName", &R::match_name), optional("episodeTitle", &R::episode_title),
      optional("originalTitle", &R::original_title), optional("tmdbId", &R::tmdb_id), optional("year", &R::year),
      optional("kind", &R::kind), optional("rating", &R::rating), required("genres", &R::genres),
      optional("overview", &R::overview), optional("posterUrl", &R::poster_url),
      optional("backdropUrl", &R::backdrop_url), optional("director", &R::director), required("cast", &R::cast),
      required("sourceId", &R::source_id), required("sourceType", &R::source_type),
      required("sourcePath", &R::source_path), required("directory", &R::directory), optional("size", &R::size),
      optional("pickCode", &R::pick_code), optional("cloudParentId", &R::cloud_parent_id),
      optional("thumbnail", &R::thumbnail), optional("metadata", &R::metadata),
      required("scrapeState", &R::scrape_state), optional("scrapeError", &R::scrape_error),
      required("addedAt", &R::added_at));
};

// Five keys are enough for a source: "id", "name", "sourceType", "root" and "addedAt". The scan
// and scrape results may be absent, so a source can be stored before its first scan. "scrapeState"
// is optional here but required in an entry.
template <>
struct RecordFields<library::LibrarySource> {
  using R = library::LibrarySource;
  static inline const auto fields =
      std::make_tuple(required("id", &R::id), required("name", &R::name), required("sourceType", &R::source_type),
                      required("root", &R::root), optional("rootId", &R::root_id), required("addedAt", &R::added_at),
                      optional("scanState", &R::scan_state), optional("scanError", &R::scan_error),
                      optional("lastScanAt", &R::last_scan_at), optional("scrapeState", &R::scrape_state),
                      optional("scrapeError", &R::scrape_error), optional("scrapeTotal", &R::scrape_total),
                      optional("scrapedCount", &R::scraped_count), optional("matchedCount", &R::matched_count),
                      optional("lastScrapeAt", &R::last_scrape_at));
};

// "verified" must be present beside the key; settings without it are refused, not read as
// unverified. "authMode" may be absent.
template <>
struct RecordFields<library::TmdbSettings> {
  using R = library::TmdbSettings;
  static inline const auto fields = std::make_tuple(required("apiKey", &R::api_key), required("verified", &R::verified),
                                                    optional("authMode", &R::auth_mode));
};

}  // namespace ovidra::json
