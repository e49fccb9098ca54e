// The manual match list: one TMDB title by id (score 999), or the eight best-scored film and show
// results of a multi search for a typed name, best first (stable: equal scores keep TMDB's order).
// No score threshold applies here; the user picks. Reads only the settings; writes nothing but the
// poster copy of a lookup by id. Blocking; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/store/library_store.h"
#include "library/tmdb/tmdb_scoring.h"

namespace ovidra::library {

struct CandidateSearch {
  std::string query;
  std::optional<std::string> kind;
  std::optional<std::string> year;
  std::optional<std::int64_t> tmdb_id;
};

inline constexpr std::size_t kMaxMatchCandidates = 8;

Outcome<std::vector<TmdbCandidate>> search_library_match_candidates(const TmdbAccess& access,
                                                                    const StoreLocation& store,
                                                                    const CandidateSearch& search);

}  // namespace ovidra::library
