// The thumbnail cache's entry and the freshness rule it shares with the playback-history cache.
//
// An entry is fresh while fewer than 300 whole seconds of the monotonic clock have passed since
// it was stored (299.9 s is fresh); a clock that reads earlier than the stamp counts as fresh.
// The map behind its own lock lives in Cloud115State. Pure; any thread.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "common/runtime/clock.h"
#include "common/runtime/poisonable.h"

namespace ovidra::cloud115 {

inline constexpr std::chrono::seconds kMediaCacheLifetime{300};

bool is_fresh_media_entry(runtime::MonotonicTime stored_at, runtime::MonotonicTime now);

struct CachedMediaThumbnail {
  std::optional<std::string> path;  // nothing: the file has no picture
  runtime::MonotonicTime stored_at;
};
using ThumbnailCache = runtime::Poisonable<std::map<std::string, CachedMediaThumbnail, std::less<>>>;

}  // namespace ovidra::cloud115
