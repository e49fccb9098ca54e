// The playback-history cache's record and the report throttle's map; both live in Cloud115State,
// each behind its own lock. The cache is keyed by trimmed pick code and also remembers that the
// service holds no position (an entry without a record); freshness follows
// is_fresh_media_entry. Pure data; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "common/runtime/clock.h"
#include "common/runtime/poisonable.h"

namespace ovidra::cloud115 {

struct PlaybackHistoryRecord {
  std::string pick_code;
  std::optional<std::string> file_name;
  std::optional<std::string> thumb;
  std::uint64_t time = 0;                 // seconds into the file
  std::optional<std::uint64_t> add_time;  // Unix seconds of the service
  bool operator==(const PlaybackHistoryRecord&) const = default;
};

struct CachedPlaybackHistory {
  std::optional<PlaybackHistoryRecord> record;
  runtime::MonotonicTime stored_at;
};
using PlaybackHistoryCache = runtime::Poisonable<std::map<std::string, CachedPlaybackHistory, std::less<>>>;
// Per pick code, when the last report that was let through left.
using HistoryReportTimes = runtime::Poisonable<std::map<std::string, runtime::MonotonicTime, std::less<>>>;

}  // namespace ovidra::cloud115
