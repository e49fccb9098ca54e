// Listing one cloud folder, page by page (1150 entries a page), through the listing cache.
//
// list_directory reads the open platform's "/open/ufile/files" with the access token (one
// re-authorisation with a forced refresh per call when a page is refused as unauthorised) and
// drops hidden items; list_hidden_directory reads the web interface's "/files" with the session
// cookie and keeps them. Items keep the service's order; an id seen on an earlier page is
// skipped, and a page that repeats only known ids ends the listing. The offset advances by the
// entries of the page, readable or not: an unreadable entry is skipped and logged, and the rest
// of the folder is still listed. A failure on any page stores nothing. Blocking; task threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cloud/cloud_state.h"
#include "common/error/outcome.h"
#include "common/url/form_encoding.h"

namespace ovidra::cloud115 {

inline constexpr std::uint64_t kListingPageSize = 1150;

url::FormPairs build_directory_query(const std::optional<std::string>& folder_id, std::uint64_t offset);
url::FormPairs build_hidden_directory_query(const std::optional<std::string>& folder_id, std::uint64_t offset);

Outcome<std::vector<CloudFileItem>> list_directory(Cloud115State& state, const std::optional<std::string>& folder_id,
                                                   std::chrono::nanoseconds gap, bool force_refresh);
// The same listing from the service, without reading or storing the cache.
Outcome<std::vector<CloudFileItem>> fetch_directory(Cloud115State& state, const std::optional<std::string>& folder_id,
                                                    std::chrono::nanoseconds gap);
Outcome<std::vector<CloudFileItem>> list_hidden_directory(Cloud115State& state,
                                                          const std::optional<std::string>& folder_id,
                                                          bool force_refresh);

// The command list_115_files: the JSON array of the listing.
Outcome<json::Value> list_115_files(Cloud115State& state, const std::optional<std::string>& parent_id,
                                    bool force_refresh, bool include_hidden);

}  // namespace ovidra::cloud115
