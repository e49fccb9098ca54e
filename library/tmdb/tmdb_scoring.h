// How well one TMDB search result fits a parsed file name, and the manual-match candidate built
// from a result.
//
// score_result adds: 120 for an exact title (title or original title equal to the query, also with
// spaces removed), 45 when one contains the query, 8 per query word found in the title or else the
// original title; with the TV hint +30 for a "tv" result and -18 otherwise, without it +8 for a
// "movie" result; +20 when the result's date starts with the query's year. Texts compare after
// normalize_match_text.
//
// accepts_automatic_match is the rule for taking a best result without asking the user: a score of
// at least 8. The search asks TMDB in Chinese, so a Chinese, Korean or Japanese title named in
// English in its file shares no text with either title TMDB returns; it is taken on its media type
// (and year) alone, as is any film result when there is no TV hint. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/value.h"
#include "library/names/release_name.h"
#include "library/tmdb/tmdb_request.h"

namespace ovidra::library {

struct TmdbScoreQuery {
  std::string text;
  std::optional<std::string> year;
  bool tv_hint = false;
};

TmdbScoreQuery score_query(const ParsedMediaName& parsed);

std::int32_t score_result(const json::Value& result, const TmdbScoreQuery& query);
bool accepts_automatic_match(std::int32_t score);

// "movie" or "tv" of a result object; nothing for any other media type.
std::optional<std::string> result_media_type(const json::Value& result);

struct TmdbCandidate {
  std::int64_t tmdb_id = 0;
  std::string title;
  std::string original_title;
  std::optional<std::string> year;
  std::string kind;
  std::optional<std::string> overview;
  std::optional<std::string> poster_url;
  std::int32_t score = 0;
  bool operator==(const TmdbCandidate&) const = default;
};

json::Value to_json(const TmdbCandidate& candidate);

// The candidate of one "results" element, or nothing when it does not qualify.
std::optional<TmdbCandidate> tmdb_candidate_from_result(const TmdbAccess& access, const json::Value& result,
                                                        const TmdbScoreQuery& query);

// "movie", "tv" or nothing for a kind text as the page or an entry gives it.
std::optional<std::string> tmdb_media_type(std::string_view kind);

}  // namespace ovidra::library
