/*
 * Ranks TMDB search results against a parsed file name and turns the usable ones into candidates.
 * score_query supplies the text, year and TV hint; tmdb_candidate_from_result first drops results
 * without a usable media type, title or id, then fills the fields and calls score_result last.
 * Scoring compares normalised copies, while a candidate keeps the strings as TMDB sent them.
 * Nothing is kept between calls.
 */
#include "library/tmdb/tmdb_scoring.h"

#include "common/json/members.h"
#include "common/text/letter_case.h"
#include "common/text/white_space.h"

namespace ovidra::library {
namespace {

// The first key holding a string; "" when none does.
std::string first_string(const json::Value& result, const char* first, const char* second) {
  // An empty string still counts as found, so an empty release_date hides a filled first_air_date.
  if (const std::string* value = json_string(result, first)) return *value;
  if (const std::string* value = json_string(result, second)) return *value;
  return {};
}

std::string without_spaces(std::string text) {
  std::erase(text, ' ');
  return text;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

TmdbScoreQuery score_query(const ParsedMediaName& parsed) { return {tmdb_query(parsed), parsed.year, parsed.tv_hint}; }

std::int32_t score_result(const json::Value& result, const TmdbScoreQuery& query) {
  const std::string title = normalize_match_text(first_string(result, "title", "name"));
  const std::string original = normalize_match_text(first_string(result, "original_title", "original_name"));
  const std::string wanted = normalize_match_text(query.text);
  const std::string title_compact = without_spaces(title);
  const std::string original_compact = without_spaces(original);
  const std::string wanted_compact = without_spaces(wanted);

  std::int32_t score = 0;
  // The bonuses stack, because an exact title also contains the query. A two-word exact match
  // earns 120 + 45 + 2 × 8 = 181 before type and year. For "spider man" against the query
  // "spiderman" only the compact forms agree: 120 + 45, and nothing for the word.
  if (title == wanted || original == wanted || title_compact == wanted_compact || original_compact == wanted_compact) {
    score += 120;
  }
  if (contains(title, wanted) || contains(original, wanted) || contains(title_compact, wanted_compact) ||
      contains(original_compact, wanted_compact)) {
    score += 45;
  }
  // Words match as substrings, so "art" scores inside "party". The compact forms are not consulted
  // here.
  for (const std::string_view word : text::split_white_space(wanted)) {
    if (contains(title, word) || contains(original, word)) score += 8;
  }

  const std::string* media_type = json_string(result, "media_type");
  if (query.tv_hint) {
    // The conditional covers the whole && test, so a result with no media_type also takes the -18.
    score += media_type != nullptr && *media_type == "tv" ? 30 : -18;
  } else if (media_type != nullptr && *media_type == "movie") {
    score += 8;
  }
  if (query.year) {
    const std::string date = first_string(result, "release_date", "first_air_date");
    // Dates run year first, so "2019-05-01" matches "2019" by prefix; a missing date is "" and
    // earns nothing.
    if (date.starts_with(*query.year)) score += 20;
  }
  return score;
}

// With the TV hint, a film that matches on its year alone gets -18 + 20 = 2 and is refused.
bool accepts_automatic_match(std::int32_t score) { return score >= 8; }

std::optional<std::string> result_media_type(const json::Value& result) {
  const std::string* type = json_string(result, "media_type");
  if (type == nullptr || (*type != "movie" && *type != "tv")) return std::nullopt;
  return *type;
}

json::Value to_json(const TmdbCandidate& candidate) {
  json::Value out = json::Value::object();
  out["tmdbId"] = candidate.tmdb_id;
  out["title"] = candidate.title;
  out["originalTitle"] = candidate.original_title;
  out["year"] = json::or_null(candidate.year);
  out["kind"] = candidate.kind;
  out["overview"] = json::or_null(candidate.overview);
  out["posterUrl"] = json::or_null(candidate.poster_url);
  out["score"] = candidate.score;
  return out;
}

std::optional<TmdbCandidate> tmdb_candidate_from_result(const TmdbAccess& access, const json::Value& result,
                                                        const TmdbScoreQuery& query) {
  const std::optional<std::string> type = result_media_type(result);
  if (!type) return std::nullopt;
  const bool show = *type == "tv";
  // No fallback to the other key here, unlike score_result: a "tv" result without a name is
  // dropped even if it has a title.
  const std::string* title = json_string(result, show ? "name" : "title");
  if (title == nullptr) return std::nullopt;
  const auto id = result.find("id");
  // The end check must come before *id, since a result without the key has nothing to dereference.
  const std::optional<std::int64_t> tmdb_id = id == result.end() ? std::nullopt : json_int64(*id);
  if (!tmdb_id) return std::nullopt;

  TmdbCandidate candidate;
  candidate.tmdb_id = *tmdb_id;
  candidate.title = *title;
  const std::string* original = json_string(result, show ? "original_name" : "original_title");
  candidate.original_title = original != nullptr ? *original : *title;
  candidate.year = date_year(json_string(result, show ? "first_air_date" : "release_date"));
  candidate.kind = std::string(show ? kKindSeries : kKindMovie);
  if (const std::string* overview = json_string(result, "overview")) candidate.overview = *overview;
  const std::string* poster = json_string(result, "poster_path");
  // TMDB sends null for a title without artwork; poster_url then stays unset and to_json writes
  // null.
  if (poster != nullptr && !poster->empty()) candidate.poster_url = tmdb_image_url(access, "w342", *poster);
  candidate.score = score_result(result, query);
  return candidate;
}

std::optional<std::string> tmdb_media_type(std::string_view kind) {
  // Lowering touches ASCII letters only, so " TV " becomes "tv" and the Chinese words compare
  // unchanged.
  const std::string lowered = text::ascii_lower(text::trim(kind));
  if (lowered.empty()) return std::nullopt;
  if (lowered == "tv" || lowered == "电视" || lowered == "剧集" || lowered == "电视剧") return "tv";
  if (lowered == "movie" || lowered == "电影") return "movie";
  return std::nullopt;
}

}  // namespace ovidra::library
