// Writing a TMDB match into a library entry, under the user's locks.
//
// apply_match copies the match's fields into the entry and marks it "matched". A name in the
// entry's lockedFields (exact text) keeps that field's earlier value: "poster" and "backdrop" the
// images, "poster" the artworkSource too (a locked custom poster stays "custom"), "collection"
// both collection fields, and the other editable names their own field. The entry's own facts
// (technical details, sidecars, NFO path, role, extra type, tags, file and source fields) are
// never taken from the match.
//
// apply_match_with_episode also sets the episode title of a show's episode file from the season
// list, fetched once per (show, season) in a run through the EpisodeCache; a failed season request
// caches nothing, so the next file of the season asks again. Blocking; the entry and cache belong
// to one run.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "library/tmdb/tmdb_detail.h"

namespace ovidra::library {

using EpisodeTitles = std::map<std::uint16_t, std::string>;
using EpisodeCache = std::map<std::pair<std::int64_t, std::uint16_t>, EpisodeTitles>;

void apply_match(LibraryEntry& entry, TmdbMatch match);

void apply_match_with_episode(const TmdbAccess& access, TmdbMatch match, const TmdbSettings& settings,
                              LibraryEntry& entry, std::string_view file_name, EpisodeCache& cache);

// The episode title of a show's episode file (nothing for a film or a name without a position),
// fetching the season list when the cache lacks it.
std::optional<std::string> episode_title_for(const TmdbAccess& access, const TmdbMatch& match,
                                             const TmdbSettings& settings, std::string_view file_name,
                                             EpisodeCache& cache);

// The episode map of a season answer: trimmed non-blank names by episode number 0..65535.
EpisodeTitles season_episode_titles(const json::Value& answer);

}  // namespace ovidra::library
