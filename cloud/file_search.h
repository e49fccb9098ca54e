// Searching the cloud drive by file name: search_115_files and search_115_files_advanced.
//
// search_files validates the query (1 to 100 characters after trimming), answers a repeated plain
// search from the search cache (600 s), and otherwise asks the open platform's
// "/open/ufile/search" with the access token (one forced renewal when refused as unauthorised)
// or, with include-hidden, the web interface's "/files/search" with the session cookie (never
// cached). Plain searches drop hidden entries; when any was dropped the total is the count kept.
// Failures are the CommandErrors of the token, cookie, sending and response layers, unchanged,
// plus cloud_search_query_empty and cloud_search_query_too_long; nothing failed is cached.
// Blocking; task threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/cloud_state.h"
#include "cloud/file_search_cache.h"
#include "common/command/json_fields.h"
#include "common/error/outcome.h"
#include "common/url/form_encoding.h"

namespace ovidra::cloud115 {

// The search's query parameters, in the order they are sent.
url::FormPairs build_search_query_params(std::string_view query, const std::optional<std::string>& parent_id,
                                         std::uint64_t offset, const CloudSearchOptions& options);

// One search entry: nothing for a non-object, an empty object or an entry without a readable id.
std::optional<CloudFileItem> parse_search_file_item(const json::Value& entry);
// The readable entries under "data" (or "data"."data"), in the response's order.
std::vector<CloudFileItem> parse_search_file_items(const json::Value& response);

json::Value search_page_json(const CloudSearchPage& page);

Outcome<CloudSearchPage> search_files(Cloud115State& state, std::string_view query,
                                      const std::optional<std::string>& parent_id, std::uint64_t offset,
                                      const CloudSearchOptions& options, bool include_hidden);

}  // namespace ovidra::cloud115

namespace ovidra::command {

// The page's "options" object: every key optional (absent or null), unknown keys ignored, values
// of the wrong kind refused with the reader's text.
template <>
struct JsonReader<cloud115::CloudSearchOptions> {
  static cloud115::CloudSearchOptions read(const json::Value& value);
};

}  // namespace ovidra::command
