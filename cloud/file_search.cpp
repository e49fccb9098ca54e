/*
 * Runs a name search from raw input to a page of items. search_files normalises the request into a
 * cache key, answers from the cache if it can, and otherwise sends the query through search_open
 * or search_web. Both routes return a JSON body that the same tolerant parser turns into items.
 * The query parameters are derived from the cache key's normalised options, so what is sent and
 * what is cached agree. The reader at the end fills the options from the page's JSON.
 */
#include "cloud/file_search.h"

#include <limits>

#include "cloud/credential_store.h"
#include "cloud/json_readers.h"
#include "cloud/request_sending.h"
#include "cloud/response_checks.h"
#include "cloud/token_upkeep.h"
#include "common/json/members.h"
#include "common/text/utf8.h"
#include "common/text/white_space.h"

namespace ovidra::cloud115 {

namespace {

constexpr std::string_view kOpenContext = "115 云端搜索失败";
constexpr std::string_view kHiddenContext = "115 隐藏内容搜索失败";
constexpr std::size_t kMaxQueryScalars = 100;

// Unwraps at most one inner level: {"data": [...]} and {"data": {"data": [...]}} both give the
// array. Any other shape gives null, which the caller turns into an empty result rather than an
// error.
const json::Value* search_entry_array(const json::Value& response) {
  const json::Value* data = json::member(response, "data");
  if (data && data->is_object()) data = json::member(*data, "data");
  return data && data->is_array() ? data : nullptr;
}

// Tells the errors a renewed token may cure from those that another attempt would only repeat.
bool is_reauthorization(const CommandError& error) {
  return error.code == "cloud_not_signed_in" || error.code == "cloud_authorization_expired";
}

Outcome<json::Value> search_web(Cloud115State& state, const std::string& query_text) {
  Outcome<std::pair<http::Client, std::string>> session = require_hidden_cookie(state);
  if (!session) return session.error();
  // These references point into session, which must therefore outlive the request.
  const auto& [client, cookie] = session.value();
  http::Request request;
  request.url = state.endpoints().cloud_web + "/files/search?" + query_text;
  apply_playback_request_headers(request, cookie, state.endpoints());
  Outcome<http::Response> response =
      send_cloud_request(state, client, std::chrono::nanoseconds::zero(), std::move(request), kHiddenContext, true);
  if (!response) return response.error();
  return read_web_response(response.value(), kHiddenContext);
}

Outcome<json::Value> search_open(Cloud115State& state, const std::string& query_text) {
  Outcome<AccessGrant> grant = ensure_access_token(state, false);
  if (!grant) return grant.error();
  // Runs at most twice. The first pass may renew the token and go round again; on the second,
  // renewed is true and whatever answer comes back is returned.
  for (bool renewed = false;; renewed = true) {
    // Built anew on each pass, since sending moves the request away and the header must carry the
    // current token.
    http::Request request;
    request.url = state.endpoints().cloud_open + "/open/ufile/search?" + query_text;
    request.add_header("Authorization", "Bearer " + grant.value().access_token, true);
    Outcome<http::Response> response = send_cloud_request(state, grant.value().client, std::chrono::nanoseconds::zero(),
                                                          std::move(request), kOpenContext, true);
    if (!response) return response.error();
    Outcome<json::Value> answer = read_api_response(response.value(), false, true);
    if (answer || renewed || !is_reauthorization(answer.error())) return answer;
    // Passing true forces a renewal, because the token just refused could otherwise be handed out
    // again.
    grant = ensure_access_token(state, true);
    if (!grant) return grant.error();
  }
}

}  // namespace

url::FormPairs build_search_query_params(std::string_view query, const std::optional<std::string>& parent_id,
                                         std::uint64_t offset, const CloudSearchOptions& options) {
  url::FormPairs pairs{{"search_value", std::string(query)},
                       {"cid", search_folder(parent_id)},
                       {"aid", "1"},
                       {"limit", std::to_string(effective_search_limit(options))},
                       {"offset", std::to_string(offset)}};
  // Reuses the key's normalisation so that unusable options are left out of the request as well.
  // The false has no effect here, as include_hidden is not read. The search text comes from the
  // argument instead, because the key's copy is lower-cased.
  const SearchCacheKey sent = search_cache_key(query, parent_id, offset, options, false);
  if (sent.order) pairs.emplace_back("o", *sent.order);
  // The first test asks whether a direction was given at all, so an explicit false is sent as "0"
  // and an absent one is not sent.
  if (sent.ascending) pairs.emplace_back("asc", *sent.ascending ? "1" : "0");
  if (sent.file_type) pairs.emplace_back("type", std::to_string(*sent.file_type));
  // A usable category wins over files_only. A category of 5 is already dropped by the key, so
  // together with files_only it ends up as "2".
  if (sent.file_category) {
    pairs.emplace_back("fc", std::to_string(*sent.file_category));
  } else if (sent.files_only) {
    pairs.emplace_back("fc", "2");
  }
  if (sent.suffix) pairs.emplace_back("suffix", *sent.suffix);
  if (sent.mixed_folders) pairs.emplace_back("fc_mix", "1");
  return pairs;
}

std::optional<CloudFileItem> parse_search_file_item(const json::Value& entry) {
  if (!entry.is_object() || entry.empty()) return std::nullopt;
  CloudFileItem item;
  // An entry without any of these fields compares unequal to "0" and is treated as a file.
  item.is_folder = first_text(entry, {"file_category", "fc", "is_dir"}) == "0";
  std::optional<std::string> id =
      item.is_folder ? first_text(entry, {"cid", "file_id", "fid", "id"}) : first_text(entry, {"file_id", "fid", "id"});
  if (!id) return std::nullopt;
  item.id = std::move(*id);
  item.name = first_text(entry, {"file_name", "fn", "name"}).value_or("未命名文件");
  item.size = first_u64(entry, {"file_size", "fs", "size"});
  item.parent_id = first_text(entry, {"parent_id", "pid", "cid"});
  item.path = first_text(entry, {"path", "file_path", "parent_path", "dp"});
  item.updated_at = first_text(entry, {"user_utime", "upt", "utime"});
  item.pick_code = first_text(entry, {"pick_code", "pc"});
  item.thumbnail = first_text(entry, {"v_img", "thumb", "thumb_url", "u"});
  item.is_starred = first_bool(entry, {"star", "is_starred", "is_star", "m"}).value_or(false);
  item.is_hidden = first_bool(entry, {"hdf"}).value_or(false);
  return item;
}

std::vector<CloudFileItem> parse_search_file_items(const json::Value& response) {
  std::vector<CloudFileItem> items;
  const json::Value* entries = search_entry_array(response);
  if (!entries) return items;
  for (const json::Value& entry : *entries) {
    if (std::optional<CloudFileItem> item = parse_search_file_item(entry)) items.push_back(std::move(*item));
  }
  return items;
}

json::Value search_page_json(const CloudSearchPage& page) {
  return json::Value{
      {"items", file_items_json(page.items)}, {"total", page.total}, {"offset", page.offset}, {"limit", page.limit}};
}

Outcome<CloudSearchPage> search_files(Cloud115State& state, std::string_view query,
                                      const std::optional<std::string>& parent_id, std::uint64_t offset,
                                      const CloudSearchOptions& options, bool include_hidden) {
  // Length check, cache key and request all use the trimmed text, so surrounding blanks neither
  // count towards the limit nor cause a second search.
  const std::string_view trimmed = text::trim(query);
  if (trimmed.empty()) return CommandError{"cloud_search_query_empty", "请输入要搜索的网盘文件名", false};
  if (text::scalar_count(trimmed) > kMaxQueryScalars)
    return CommandError{"cloud_search_query_too_long", "搜索内容不能超过 100 个字符", false};

  SearchCacheKey key = search_cache_key(trimmed, parent_id, offset, options, include_hidden);
  if (!include_hidden) {
    if (auto cached = cached_search(state.search_cache, key, now_unix_seconds(state))) return std::move(*cached);
  }
  // The include_hidden flag is not among the parameters; it only decides which service receives
  // them.
  const std::string query_text = url::form_encode_pairs(build_search_query_params(trimmed, parent_id, offset, options));
  Outcome<json::Value> answer = include_hidden ? search_web(state, query_text) : search_open(state, query_text);
  if (!answer) return answer.error();

  CloudSearchPage page;
  page.items = parse_search_file_items(answer.value());
  page.offset = offset;
  // Reports the clamped limit that was sent, not the one asked for. It must be read before key is
  // moved into the cache.
  page.limit = key.limit;
  const std::optional<std::uint64_t> counted = search_result_count(answer.value());
  if (include_hidden) {
    page.total = counted.value_or(page.items.size());
    return page;
  }
  const std::size_t dropped = std::erase_if(page.items, [](const CloudFileItem& item) { return item.is_hidden; });
  // The service's count includes entries removed here, so it is used only when none was. With a
  // count of 57 and 20 entries, no hidden ones give a total of 57, while 2 hidden ones give 18.
  page.total = dropped == 0 ? counted.value_or(page.items.size()) : page.items.size();
  // The clock is read again, so the entry's age runs from the arrival of the answer and not from
  // the start of a slow request.
  store_search(state.search_cache, std::move(key), page, now_unix_seconds(state));
  return page;
}

}  // namespace ovidra::cloud115

namespace ovidra::command {

namespace {

// Accepts the range of the type only. A value such as 200 fits and is dropped later by
// search_cache_key, so it widens the search instead of failing it.
std::optional<std::uint8_t> read_u8(const json::Value& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::nullopt;
  return static_cast<std::uint8_t>(read_integer(*found, 0, std::numeric_limits<std::uint8_t>::max(), "u8"));
}

}  // namespace

// Absent options stay empty here; their defaults are applied later, by effective_search_limit and
// search_cache_key.
cloud115::CloudSearchOptions JsonReader<cloud115::CloudSearchOptions>::read(const json::Value& value) {
  if (!value.is_object()) throw_invalid_type(value, "struct CloudSearchOptions");
  cloud115::CloudSearchOptions options;
  options.order = read_optional_key<std::string>(value, "order");
  options.ascending = read_optional_key<bool>(value, "ascending");
  options.file_type = read_u8(value, "fileType");
  options.file_category = read_u8(value, "fileCategory");
  options.suffix = read_optional_key<std::string>(value, "suffix");
  options.files_only = read_optional_key<bool>(value, "filesOnly");
  options.mixed_folders = read_optional_key<bool>(value, "mixedFolders");
  options.limit = read_optional_key<std::uint64_t>(value, "limit");
  return options;
}

}  // namespace ovidra::command
