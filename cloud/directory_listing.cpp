/*
 * Builds a folder listing by requesting pages until the service has no more, a page brings no
 * progress or an error occurs. Both sources share page_through, which gets its pages from a
 * callback, so each listing supplies only its own request, authorisation and reply reader. The two
 * list functions try the cache first and store a result only after the whole listing succeeded,
 * while fetch_directory does neither. list_115_files picks the route and turns the items into
 * JSON.
 */
#include "cloud/directory_listing.h"

#include <functional>
#include <limits>
#include <unordered_set>

#include "cloud/cloud_log.h"
#include "cloud/credential_store.h"
#include "cloud/listing_cache.h"
#include "cloud/request_sending.h"
#include "cloud/response_checks.h"
#include "cloud/token_upkeep.h"

namespace ovidra::cloud115 {

namespace {

constexpr std::string_view kOpenContext = "115 云端目录读取失败";
constexpr std::string_view kHiddenContext = "115 隐藏内容目录读取失败";

enum class Source { kOpenPlatform, kWeb };

// One page request: the parsed answer, or the error that ends the listing.
using PageFetch = std::function<Outcome<json::Value>(std::uint64_t offset)>;

std::string query_text(const url::FormPairs& pairs) { return url::form_encode_pairs(pairs); }

// Stops at the largest value instead of wrapping: the maximum less 5, plus 10, gives the maximum.
// A wrapped offset would send the paging back to the start of the folder.
std::uint64_t saturating_offset_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

Outcome<std::vector<CloudFileItem>> page_through(Source source, std::string_view context, const PageFetch& fetch) {
  std::vector<CloudFileItem> result;
  std::unordered_set<std::string> seen;
  std::uint64_t offset = 0;
  // Entries as the pages carried them, unreadable ones included, against the service's count: a
  // listing that stops short of it is incomplete, not a smaller folder.
  std::uint64_t received = 0;
  // Keeps the latest total the service reported; a page without one leaves the earlier total
  // standing.
  std::optional<std::uint64_t> count;
  for (;;) {
    Outcome<json::Value> answer = fetch(offset);
    if (!answer) return answer.error();
    // Must come before parsing, because parse_file_items turns a reply without a list into an
    // empty page, which would pass for the end of the folder.
    if (auto fault = listing_page_fault(answer.value(), context)) return *fault;
    ParsedPage page = parse_file_items(answer.value());
    const std::uint64_t entries = page.items.size() + page.skipped;
    received = saturating_offset_add(received, entries);
    const std::optional<std::uint64_t> page_count = search_result_count(answer.value());
    if (page_count) count = page_count;
    if (page.skipped > 0) log_line("listing page skipped " + std::to_string(page.skipped) + " unreadable entries");
    if (entries == 0) break;

    bool repeat = false;
    if (source == Source::kOpenPlatform) {
      // Tested before hidden items are removed: their ids never enter `seen`, so a page holding
      // one does not count as a repeat. The `seen` check is needed because all_of is true for an
      // empty range, which would otherwise end the listing before any id was kept.
      repeat = !seen.empty() && std::all_of(page.items.begin(), page.items.end(),
                                            [&](const auto& item) { return seen.contains(item.id); });
      std::erase_if(page.items, [](const CloudFileItem& item) { return item.is_hidden; });
    }
    std::size_t appended = 0;
    for (CloudFileItem& item : page.items) {
      // insert reports false for a known id, so duplicates within one page are dropped as well as
      // those from earlier pages.
      if (!seen.insert(item.id).second) continue;
      result.push_back(std::move(item));
      ++appended;
    }
    // The sources differ because an open-platform page may append nothing, being all hidden items,
    // and still have more pages behind it. A web page drops only duplicates, so appending nothing
    // means it held nothing new.
    const bool progressed = source == Source::kOpenPlatform ? !repeat : appended > 0;
    if (!progressed) break;
    offset = saturating_offset_add(offset, entries);
    // A short page is the last one. With 2000 entries the first page brings 1150 and the second
    // 850, which ends the loop at offset 2000.
    if (entries < kListingPageSize) break;
    // Saves a request when the total is an exact multiple: with a count of 2300, two full pages
    // reach offset 2300 and no third page is asked for.
    if (page_count && *page_count <= offset) break;
  }
  // `received` is counted before hidden and duplicate items are dropped, so neither makes a
  // listing look incomplete. A count of 2000 with pages of 1150 and 800 gives 1950 and fails.
  // Without any reported count there is no such check.
  if (count && *count > received) return incomplete_listing(context, *count, received);
  return result;
}

}  // namespace

url::FormPairs build_directory_query(const std::optional<std::string>& folder_id, std::uint64_t offset) {
  url::FormPairs pairs{{"limit", std::to_string(kListingPageSize)},
                       {"offset", std::to_string(offset)},
                       {"show_dir", "1"},
                       {"stdir", "1"},
                       {"cur", "1"}};
  // A missing and an empty folder id are treated alike: the query carries no cid.
  if (folder_id && !folder_id->empty()) pairs.emplace_back("cid", *folder_id);
  return pairs;
}

url::FormPairs build_hidden_directory_query(const std::optional<std::string>& folder_id, std::uint64_t offset) {
  url::FormPairs pairs = build_directory_query(folder_id, offset);
  // Added only where the base query left cid out, so the parameter appears exactly once; here the
  // folderless case is sent as "0".
  if (!folder_id || folder_id->empty()) pairs.emplace_back("cid", "0");
  pairs.emplace_back("aid", "1");
  pairs.emplace_back("format", "json");
  pairs.emplace_back("record_open_time", "0");
  return pairs;
}

Outcome<std::vector<CloudFileItem>> list_directory(Cloud115State& state, const std::optional<std::string>& folder_id,
                                                   std::chrono::nanoseconds gap, bool force_refresh) {
  const std::string key = directory_cache_key(folder_id, false);
  if (auto cached = cached_directory(state, key, force_refresh)) return std::move(*cached);
  Outcome<std::vector<CloudFileItem>> listed = fetch_directory(state, folder_id, gap);
  // Only a complete listing gets here, since page_through returns an error rather than the pages
  // gathered so far.
  if (listed) store_directory_cache(state, key, listed.value());
  return listed;
}

Outcome<std::vector<CloudFileItem>> fetch_directory(Cloud115State& state, const std::optional<std::string>& folder_id,
                                                    std::chrono::nanoseconds gap) {
  Outcome<AccessGrant> grant = ensure_access_token(state, false);
  if (!grant) return grant.error();
  // Lives outside the callback, so the single retry is shared by all pages: once page 1 has used
  // it, a refusal on page 3 ends the listing.
  bool reauthorized = false;

  const PageFetch fetch = [&](std::uint64_t offset) -> Outcome<json::Value> {
    for (;;) {
      // Built anew on each attempt, because sending moves the request away and the token may have
      // been replaced.
      http::Request request;
      request.url =
          state.endpoints().cloud_open + "/open/ufile/files?" + query_text(build_directory_query(folder_id, offset));
      request.add_header("Authorization", "Bearer " + grant.value().access_token, true);
      Outcome<http::Response> response =
          send_cloud_request(state, grant.value().client, gap, std::move(request), kOpenContext, true);
      if (!response) return response.error();
      Outcome<json::Value> answer = read_api_response(response.value(), false, true);
      // A retry repeats the same offset inside the callback, so page_through keeps the pages it
      // already has and sees only the final answer.
      if (answer || reauthorized || !is_reauthorization(answer.error())) return answer;
      reauthorized = true;
      grant = ensure_access_token(state, true);
      // After a failed renewal `grant` holds an error and no token, so the loop must not go round
      // again.
      if (!grant) return grant.error();
    }
  };
  return page_through(Source::kOpenPlatform, kOpenContext, fetch);
}

Outcome<std::vector<CloudFileItem>> list_hidden_directory(Cloud115State& state,
                                                          const std::optional<std::string>& folder_id,
                                                          bool force_refresh) {
  const std::string key = directory_cache_key(folder_id, true);
  if (auto cached = cached_directory(state, key, force_refresh)) return std::move(*cached);
  // The cookie is looked up only after a cache miss, so a cached listing needs no session.
  Outcome<std::pair<http::Client, std::string>> session = require_hidden_cookie(state);
  if (!session) return session.error();
  // These are references into `session`, which stays alive because page_through finishes before
  // this function returns.
  const auto& [client, cookie] = session.value();

  const PageFetch fetch = [&](std::uint64_t offset) -> Outcome<json::Value> {
    http::Request request;
    request.url = state.endpoints().cloud_web + "/files?" + query_text(build_hidden_directory_query(folder_id, offset));
    apply_playback_request_headers(request, cookie, state.endpoints());
    Outcome<http::Response> response =
        send_cloud_request(state, client, std::chrono::nanoseconds::zero(), std::move(request), kHiddenContext, true);
    if (!response) return response.error();
    return read_web_response(response.value(), kHiddenContext);
  };
  Outcome<std::vector<CloudFileItem>> listed = page_through(Source::kWeb, kHiddenContext, fetch);
  if (listed) store_directory_cache(state, key, listed.value());
  return listed;
}

Outcome<json::Value> list_115_files(Cloud115State& state, const std::optional<std::string>& parent_id,
                                    bool force_refresh, bool include_hidden) {
  // The flag selects the credentials too: the hidden route needs the web cookie, the other an
  // access token.
  Outcome<std::vector<CloudFileItem>> listed =
      include_hidden ? list_hidden_directory(state, parent_id, force_refresh)
                     : list_directory(state, parent_id, std::chrono::nanoseconds::zero(), force_refresh);
  if (!listed) return listed.error();
  return file_items_json(listed.value());
}

}  // namespace ovidra::cloud115
