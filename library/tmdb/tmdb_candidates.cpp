/*
 * Builds the list of TMDB entries a user can pick from when matching a library item by hand. The
 * stored settings are read first; then a positive TMDB ID leads to a single detail fetch, and
 * otherwise the typed name is parsed like a file name, searched for and scored. Search results are
 * sorted by score and cut to kMaxMatchCandidates. Errors from the store or from TMDB are returned
 * to the caller as they are.
 */
#include "library/tmdb/tmdb_candidates.h"

#include <algorithm>

#include "common/text/white_space.h"
#include "library/tmdb/tmdb_detail.h"
#include "library/tmdb/tmdb_match.h"

namespace ovidra::library {
namespace {

// Returns a copy, because the trimmed view still points into the caller's text.
std::optional<std::string> trimmed_or_null(std::string_view text) {
  const std::string_view trimmed = text::trim(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Turns one fetched detail into a list of one. The user named the entry, so there is nothing to
// rank, and the score is a fixed 999, far above what an exact title with hint and year reaches
// (231 for "the office").
Outcome<std::vector<TmdbCandidate>> by_id(const TmdbAccess& access, const TmdbSettings& settings,
                                          const std::string& media_type, std::int64_t tmdb_id) {
  auto detail = fetch_tmdb_detail(access, settings, media_type, tmdb_id);
  if (auto* failure = std::get_if<CommandError>(&detail)) return *failure;
  TmdbMatch& match = std::get<TmdbMatch>(detail);
  TmdbCandidate candidate;
  // An answer without a usable id falls back to the one that was asked for.
  candidate.tmdb_id = match.tmdb_id.value_or(tmdb_id);
  candidate.title = match.title;
  candidate.original_title = match.original_title;
  candidate.year = trimmed_or_null(match.year);
  candidate.kind = match.kind;
  candidate.overview = trimmed_or_null(match.overview);
  candidate.poster_url = match.poster_url;
  candidate.score = 999;
  return std::vector<TmdbCandidate>{std::move(candidate)};
}

}  // namespace

Outcome<std::vector<TmdbCandidate>> search_library_match_candidates(const TmdbAccess& access,
                                                                    const StoreLocation& store,
                                                                    const CandidateSearch& search) {
  // settings below refers into this result, so it has to stay alive until the function ends.
  auto read = LibraryStore(store).read_settings();
  if (auto* failure = std::get_if<CommandError>(&read)) return *failure;
  const TmdbSettings& settings = std::get<TmdbSettings>(read);
  if (!tmdb_ready(settings)) return tmdb_not_ready();

  // An unknown kind is treated like none: a search by name then goes on without it, while a lookup
  // by ID is refused.
  const std::optional<std::string> media_type = search.kind ? tmdb_media_type(*search.kind) : std::nullopt;
  // Checked before the name, so an ID works with an empty name. Zero and negative IDs fall through
  // to the search.
  if (search.tmdb_id && *search.tmdb_id > 0) {
    if (!media_type) return error("tmdb_kind_required", "按 TMDB ID 查找时，请先选择电影或电视剧", false);
    return by_id(access, settings, *media_type, *search.tmdb_id);
  }

  const std::string_view query = text::trim(search.query);
  if (query.empty()) return error("library_match_name_empty", "请输入匹配名称", false);
  ParsedMediaName parsed = parse_media_name(query);
  // The chosen kind overrules whatever the name suggests: "movie" turns the hint off even for a
  // name like "Other.S01E01". It shifts the scores but filters nothing out, so entries of the
  // other type can still be listed.
  if (media_type) parsed.tv_hint = *media_type == "tv";
  // A year typed by the user replaces the one parsed from the name; a blank one leaves it alone.
  if (search.year) {
    if (const auto year = trimmed_or_null(*search.year)) parsed.year = *year;
  }
  const TmdbScoreQuery score = score_query(parsed);

  auto answer = search_tmdb_multi(access, settings, score.text);
  if (auto* failure = std::get_if<CommandError>(&answer)) return *failure;
  const json::Value& body = std::get<json::Value>(answer);
  std::vector<TmdbCandidate> candidates;
  // An answer of another shape counts as nothing found, not as an error.
  if (!body.is_object() || !body.contains("results") || !body["results"].is_array()) return candidates;
  for (const json::Value& result : body["results"]) {
    // People and entries without a usable id or title give no candidate. There is no lowest score
    // here, unlike in the automatic match, since the user decides.
    if (auto candidate = tmdb_candidate_from_result(access, result, score)) candidates.push_back(std::move(*candidate));
  }
  // Stable, so entries with equal scores keep the order in which TMDB returned them.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const TmdbCandidate& a, const TmdbCandidate& b) { return a.score > b.score; });
  // Cut only after sorting, or a good entry late in the answer would be lost.
  if (candidates.size() > kMaxMatchCandidates) candidates.resize(kMaxMatchCandidates);
  return candidates;
}

}  // namespace ovidra::library
