// The automatic TMDB match of one file name: multi search, the best result, then its details.
//
// find_tmdb_match parses the name, searches "/search/multi" (first page), keeps the best film or
// show result (ties go to the later one) and fetches its details; a best result that
// accepts_automatic_match refuses is no match. The run's TmdbQueryCache remembers every outcome,
// failures included, by normalised title, TV hint and year, so the episodes of one series cost one
// search and one detail request per run. The cache belongs to one run (one thread). Blocking.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "library/tmdb/tmdb_detail.h"

namespace ovidra::library {

struct NoMatch {
  bool operator==(const NoMatch&) const = default;
};

using MatchOutcome = std::variant<TmdbMatch, NoMatch, CommandError>;
using TmdbQueryCache = std::map<std::string, MatchOutcome>;

MatchOutcome find_tmdb_match(const TmdbAccess& access, const TmdbSettings& settings, std::string_view name,
                             TmdbQueryCache& cache);

// The search answer of "/search/multi" for a query text, or the search's error.
Outcome<json::Value> search_tmdb_multi(const TmdbAccess& access, const TmdbSettings& settings, std::string_view text);

}  // namespace ovidra::library
