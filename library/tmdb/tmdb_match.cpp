/*
 * Finds the TMDB entry for a file name by searching, scoring the results and fetching the details
 * of the winner. The run's cache sits in front of all network work, so a repeated key returns the
 * stored outcome at once. A search that yields nothing acceptable is a NoMatch, whereas a failed
 * request or an unreadable answer is a CommandError.
 */
#include "library/tmdb/tmdb_match.h"

#include "common/json/strict_reader.h"
#include "library/names/release_name.h"
#include "library/tmdb/tmdb_scoring.h"

namespace ovidra::library {
namespace {

std::string cache_key(const ParsedMediaName& parsed) {
  // A film of 2019 gives its normalised title followed by "|false|2019"; without a year the key
  // ends in the bar.
  return normalize_match_text(parsed.title) + "|" + (parsed.tv_hint ? "true" : "false") + "|" +
         parsed.year.value_or("");
}

MatchOutcome look_up(const TmdbAccess& access, const TmdbSettings& settings, const ParsedMediaName& parsed) {
  const TmdbScoreQuery query = score_query(parsed);
  auto answer = search_tmdb_multi(access, settings, query.text);
  if (auto* failure = std::get_if<CommandError>(&answer)) return *failure;
  const json::Value& body = std::get<json::Value>(answer);
  if (!body.is_object() || !body.contains("results") || !body["results"].is_array()) return NoMatch{};

  // Points into the JSON held by answer, which must therefore stay alive and unchanged until the
  // details are fetched.
  const json::Value* best = nullptr;
  std::int32_t best_score = 0;
  for (const json::Value& result : body["results"]) {
    if (!result_media_type(result)) continue;
    const std::int32_t score = score_result(result, query);
    // The null check lets the first usable result in whatever its score. For scores 40, 70, 70 the
    // third result wins.
    if (best == nullptr || score >= best_score) {
      best = &result;
      best_score = score;
    }
  }
  if (best == nullptr || !accepts_automatic_match(best_score)) return NoMatch{};
  const auto id = best->find("id");
  const std::optional<std::int64_t> tmdb_id = id == best->end() ? std::nullopt : json_int64(*id);
  // The winner alone is considered: without a usable id the lookup fails and does not fall back to
  // the runner-up.
  if (!tmdb_id) return error("tmdb_invalid_result", "TMDB 匹配结果缺少影片 ID", true);
  // Dereferencing the media type is valid because the loop skipped results without one.
  auto detail = fetch_tmdb_detail(access, settings, *result_media_type(*best), *tmdb_id);
  if (auto* failure = std::get_if<CommandError>(&detail)) return *failure;
  return std::get<TmdbMatch>(std::move(detail));
}

}  // namespace

Outcome<json::Value> search_tmdb_multi(const TmdbAccess& access, const TmdbSettings& settings, std::string_view text) {
  const http::Result result = send_tmdb(access, tmdb_request(access, "/search/multi", settings,
                                                             {{"query", std::string(text)},
                                                              {"include_adult", "false"},
                                                              {"language", std::string(kTmdbLanguage)}}));
  if (!result) return error("tmdb_search_failed", "TMDB 搜索请求失败", true);
  if (!result.response().is_success()) return error("tmdb_search_failed", "TMDB 搜索请求失败，请检查 API Key", false);
  auto body = json::parse_strict(result.response().body);
  if (!body) return error("tmdb_invalid_response", "TMDB 返回了无法识别的数据", true);
  return std::move(*body);
}

MatchOutcome find_tmdb_match(const TmdbAccess& access, const TmdbSettings& settings, std::string_view name,
                             TmdbQueryCache& cache) {
  const ParsedMediaName parsed = parse_media_name(name);
  // Returns before the cache is touched, as there is no text to search for.
  if (parsed.title.empty()) return NoMatch{};
  const std::string key = cache_key(parsed);
  if (const auto cached = cache.find(key); cached != cache.end()) return cached->second;
  MatchOutcome outcome = look_up(access, settings, parsed);
  cache.insert_or_assign(key, outcome);
  return outcome;
}

}  // namespace ovidra::library
