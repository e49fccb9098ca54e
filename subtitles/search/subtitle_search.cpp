/*
 * Queries one of two subtitle services and maps its answer to a common candidate list. Both
 * searches run the same steps: trim and check the input, build a client, send one GET request,
 * reject a non-success status, parse the body and convert the items. The first step that fails
 * returns its error, so later steps can rely on the earlier ones. The services differ in language
 * handling: OpenSubtitles receives the wanted languages in the query, while ASSRT results are
 * filtered here after they arrive.
 */
#include "subtitles/search/subtitle_search.h"

#include <algorithm>
#include <optional>

#include "common/http/endpoints.h"
#include "common/text/utf8.h"
#include "common/text/white_space.h"
#include "common/url/form_encoding.h"
#include "subtitles/search/service_answers.h"
#include "subtitles/search/service_client.h"
#include "subtitles/search/subtitle_labels.h"

namespace ovidra::subtitles {
namespace {

constexpr std::size_t kOpenSubtitlesLimit = 30;

CommandError client_unavailable() {
  return subtitle_error("subtitle_client_unavailable", "无法初始化字幕网络服务", true);
}

// Errors are retryable unless the caller says otherwise; missing parameters pass false, since the
// same call would fail again.
CommandError search_error(std::string_view code, std::string_view message, bool retryable = true) {
  return subtitle_error(code, message, retryable);
}

std::optional<SubtitleCandidate> opensubtitles_candidate(const SearchData& item) {
  const SearchAttributes& attributes = item.attributes;
  // An item without files has no `file_id` to offer, so it gives no candidate. Of several files
  // only the first is used.
  if (attributes.files.empty()) return std::nullopt;
  const SearchFile& file = attributes.files.front();
  SubtitleCandidate candidate;
  candidate.id = item.id;
  candidate.file_id = file.file_id;
  // The file name is settled first because the title and format derive from it. With id `77`, a
  // blank name and a blank release, the name and the title are both `77.srt` and the format is
  // `SRT`.
  candidate.file_name = file.file_name && !text::is_blank(*file.file_name) ? *file.file_name : item.id + ".srt";
  candidate.title = text::is_blank(attributes.release) ? candidate.file_name : attributes.release;
  candidate.detail = std::to_string(attributes.download_count) + " 次下载";
  candidate.language = language_label(attributes.language);
  candidate.format = subtitle_format(candidate.file_name);
  candidate.rating = rating_text(attributes.ratings);
  return candidate;
}

SubtitleCandidate assrt_candidate(const AssrtSubtitle& subtitle) {
  const std::string extension = assrt_extension(subtitle.subtype);
  SubtitleCandidate candidate;
  // The prefix marks the id as ASSRT's, while `file_id` keeps the bare number. Id 123 with a
  // `VobSub` subtype gives `assrt-123`, file name `assrt-123.sub` and format `SUB`.
  candidate.id = "assrt-" + std::to_string(subtitle.id);
  candidate.file_id = subtitle.id;
  candidate.file_name = candidate.id + "." + extension;
  if (!text::is_blank(subtitle.native_name)) {
    candidate.title = subtitle.native_name;
  } else if (!text::is_blank(subtitle.videoname)) {
    candidate.title = subtitle.videoname;
  } else {
    candidate.title = candidate.file_name;
  }
  for (const std::string_view part : {text::trim(subtitle.release_site), text::trim(subtitle.upload_time)}) {
    if (part.empty()) continue;
    // The separator goes in only between two non-empty parts, so a missing site or time leaves no
    // stray dot.
    if (!candidate.detail.empty()) candidate.detail += " · ";
    candidate.detail += part;
  }
  const std::string_view description = subtitle.lang_desc ? text::trim(*subtitle.lang_desc) : std::string_view();
  candidate.language = description.empty() ? "未知语言" : std::string(description);
  candidate.format = extension;
  // This arithmetic is right only for the letters a to z, which holds because `assrt_extension`
  // returns nothing but `ass`, `ssa`, `sub` or `srt`. A new kind containing a digit would come out
  // garbled.
  std::transform(candidate.format.begin(), candidate.format.end(), candidate.format.begin(),
                 [](char c) { return static_cast<char>(c - 'a' + 'A'); });
  // The score is divided by ten and held to 0..10: 87 shows as `8.7`, 150 as `10.0` and -5 as
  // `0.0`.
  candidate.rating = rating_text(std::clamp(subtitle.vote_score / 10.0, 0.0, 10.0));
  return candidate;
}

}  // namespace

SearchOutcome search_opensubtitles(std::string_view api_key, std::string_view query, std::string_view language) {
  const std::string_view key = text::trim(api_key);
  const std::string_view wanted = text::trim(query);
  if (key.empty() || wanted.empty()) {
    return search_error("subtitle_search_parameters_missing", "字幕搜索需要 OpenSubtitles API Key 和影片名称", false);
  }
  const http::Endpoints endpoints = http::current_endpoints();
  const std::optional<http::Client> client = service_client(endpoints, kOpenSubtitlesAgent);
  if (!client) return client_unavailable();

  url::FormPairs pairs{{"query", std::string(wanted)}};
  // A blank language leaves the parameter out instead of sending it empty.
  if (const std::string_view languages = text::trim(language); !languages.empty()) {
    pairs.emplace_back("languages", std::string(languages));
  }
  const CommandError network_failed = search_error("subtitle_search_network_failed", "连接 OpenSubtitles 失败");
  // A key with a control character inside, such as a line break, cannot go into a header. The call
  // ends here with the network error and sends nothing.
  if (!is_header_value(key)) return network_failed;
  http::Request request =
      service_request("GET", endpoints.opensubtitles + "/subtitles?" + url::form_encode_pairs(pairs));
  request.add_header("Api-Key", std::string(key), /*sensitive=*/true);
  const http::Result result = client->send(std::move(request));
  if (!result) return network_failed;
  const http::Response& answer = result.response();
  if (!answer.is_success()) {
    return search_error("subtitle_search_rejected", rejected_answer_message(answer, "OpenSubtitles 搜索失败"));
  }
  const std::optional<SearchResponse> response = read_search_response(answer.body);
  if (!response) return search_error("subtitle_search_response_invalid", "OpenSubtitles 返回了无法解析的数据");

  std::vector<SubtitleCandidate> candidates;
  for (const SearchData& item : response->data) {
    // The limit counts accepted candidates, not items read. If two of the first 32 items have no
    // files, all 32 are read to fill the 30 places.
    if (candidates.size() == kOpenSubtitlesLimit) break;
    if (auto candidate = opensubtitles_candidate(item)) candidates.push_back(std::move(*candidate));
  }
  return candidates;
}

SearchOutcome search_assrt(std::string_view token, std::string_view query, std::string_view language) {
  const std::string_view bearer = text::trim(token);
  const std::string_view wanted = text::trim(query);
  // The length is counted in characters, not bytes: two Chinese characters take six bytes in UTF-8
  // and are still refused.
  if (bearer.empty() || text::scalar_count(wanted) < 3) {
    return search_error("subtitle_search_parameters_missing", "ASSRT 搜索需要个人 Token，影片名称至少 3 个字符", false);
  }
  const http::Endpoints endpoints = http::current_endpoints();
  const std::optional<http::Client> client = service_client(endpoints, kAssrtAgent);
  if (!client) return client_unavailable();

  const CommandError network_failed = search_error("subtitle_search_network_failed", "连接 ASSRT 失败");
  if (!is_header_value(bearer)) return network_failed;
  const url::FormPairs pairs{{"q", std::string(wanted)}, {"cnt", "15"}, {"is_file", "1"}};
  http::Request request = service_request("GET", endpoints.assrt + "/sub/search?" + url::form_encode_pairs(pairs));
  request.add_header("authorization", "Bearer " + std::string(bearer), /*sensitive=*/true);
  const http::Result result = client->send(std::move(request));
  if (!result) return network_failed;
  const http::Response& answer = result.response();
  if (!answer.is_success()) {
    return search_error("subtitle_search_rejected", rejected_answer_message(answer, "ASSRT 搜索失败"));
  }
  const std::optional<AssrtResponse> response = read_assrt_response(answer.body);
  if (!response) return search_error("subtitle_search_response_invalid", "ASSRT 返回了无法解析的数据");
  // ASSRT can report a failure inside a successful HTTP answer, so its own status is checked too.
  // Status 20001 with a blank error gives `ASSRT 搜索失败（状态 20001）` and is the one status marked as
  // not worth retrying.
  if (response->status != 0) {
    const std::string fallback = "ASSRT 搜索失败（状态 " + std::to_string(response->status) + "）";
    return search_error("subtitle_search_rejected", assrt_error_message(response->error, fallback),
                        response->status != 20001);
  }

  const std::string_view filter = text::trim(language);
  std::vector<SubtitleCandidate> candidates;
  // The filter can drop every subtitle; the result is then an empty list, not an error.
  for (const AssrtSubtitle& subtitle : response->subs) {
    if (assrt_language_matches(subtitle.lang_desc.value_or(""), filter))
      candidates.push_back(assrt_candidate(subtitle));
  }
  return candidates;
}

json::Value to_json(const std::vector<SubtitleCandidate>& candidates) {
  json::Value list = json::Value::array();
  for (const SubtitleCandidate& candidate : candidates) {
    json::Value item = json::Value::object();
    item["id"] = candidate.id;
    // The one number in the object; the other members are strings, the rating included.
    item["fileId"] = candidate.file_id;
    item["fileName"] = candidate.file_name;
    item["title"] = candidate.title;
    item["detail"] = candidate.detail;
    item["language"] = candidate.language;
    item["format"] = candidate.format;
    item["rating"] = candidate.rating;
    list.push_back(std::move(item));
  }
  return list;
}

}  // namespace ovidra::subtitles
