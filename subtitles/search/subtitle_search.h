// Online subtitle search: OpenSubtitles (REST API, the user's API key) and ASSRT (the user's
// token), both turned into one list of SubtitleCandidate.
//
// Each call sends one request with its own client and keeps nothing; the key or token is sent only
// in its header (ASSRT's marked sensitive) and never enters a message. OpenSubtitles gives at most
// 30 candidates; both keep the order of the answer. Blocking: call from the blocking pool. Failures
// are CommandErrors with the codes subtitle_search_* and subtitle_client_unavailable.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error/command_error.h"
#include "common/json/value.h"

namespace ovidra::subtitles {

struct SubtitleCandidate {
  std::string id;
  std::int64_t file_id = 0;
  std::string file_name;
  std::string title;
  std::string detail;
  std::string language;
  std::string format;
  std::string rating;

  bool operator==(const SubtitleCandidate&) const = default;
};

using SearchOutcome = std::variant<std::vector<SubtitleCandidate>, CommandError>;

SearchOutcome search_opensubtitles(std::string_view api_key, std::string_view query, std::string_view language);
SearchOutcome search_assrt(std::string_view token, std::string_view query, std::string_view language);

json::Value to_json(const std::vector<SubtitleCandidate>& candidates);

}  // namespace ovidra::subtitles
