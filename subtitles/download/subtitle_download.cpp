/*
 * Downloads one subtitle file from either service and stores it, reporting progress to the page.
 * Both entry points take the same path: check the parameters, ask the service where the file lies,
 * fetch it with fetch_subtitle_file, then pass the bytes to store_and_announce. They differ in how
 * the address is found: OpenSubtitles answers with a link, ASSRT with a subtitle's details from
 * which chosen_assrt_file picks. A step that fails ends the download with its CommandError. The
 * request id, trimmed, goes into every progress event, and "saved" is sent only after the file has
 * been stored.
 */
#include "subtitles/download/subtitle_download.h"

#include <chrono>

#include "common/http/endpoints.h"
#include "common/json/members.h"
#include "common/text/integer_text.h"
#include "common/text/white_space.h"
#include "common/url/url.h"
#include "subtitles/download/download_host.h"
#include "subtitles/download/subtitle_storage.h"
#include "subtitles/download/subtitle_text.h"
#include "subtitles/search/file_names.h"
#include "subtitles/search/service_answers.h"
#include "subtitles/search/service_client.h"
#include "subtitles/search/subtitle_labels.h"

namespace ovidra::subtitles {
namespace {

// Set on the file request alone; the calls that ask a service for the address do not set it here.
constexpr auto kFileTransferLimit = std::chrono::seconds(120);

// The texts that differ between the two services.
struct ServiceTexts {
  std::string_view file_network_failed;
  std::string_view file_rejected_fallback;
  std::string_view file_read_failed;
};

constexpr ServiceTexts kOpenSubtitlesTexts{"字幕文件下载失败", "字幕文件下载失败", "无法读取下载的字幕文件"};
constexpr ServiceTexts kAssrtTexts{"ASSRT 字幕文件下载失败", "ASSRT 字幕文件下载失败", "无法读取 ASSRT 字幕文件"};

// The 12 MB in the message is fixed text, so a change of kSubtitleFileLimit has to be repeated
// here.
CommandError too_large() { return subtitle_error("subtitle_file_too_large", "字幕文件超过 12 MB 限制", false); }

// Gives nothing for a missing header or one that is not a number within 64 bits; the events then
// carry a null total and a null percent.
std::optional<std::uint64_t> declared_length(const http::Response& answer) {
  const std::optional<std::string> header = answer.header("Content-Length");
  if (!header) return std::nullopt;
  return text::parse_integer<std::uint64_t>(*header);
}

// The body as it arrives. A successful answer's "downloading" events are sent as its bytes come:
// the first (0 bytes) when its head arrives, then one per chunk.
struct ReceivedBody {
  std::string bytes;
  // After a failed exchange, 0 tells a connection that brought no body from a transfer that broke
  // off midway.
  std::size_t chunks = 0;
  // Set by `announce`; until then on_chunk collects bytes without sending events, which keeps a
  // rejected answer silent.
  bool announced = false;
  std::optional<std::uint64_t> total;
};

// Fetches the file at `address` and returns its whole body, emitting the "downloading" events.
std::variant<std::string, CommandError> fetch_subtitle_file(const DownloadContext& context, const http::Client& client,
                                                            const std::string& address, std::string_view request_id,
                                                            const ServiceTexts& texts) {
  // Also returned for an address that is_public_download_url refuses, in which case no request is
  // made.
  const CommandError network_failed = subtitle_error("subtitle_file_network_failed", texts.file_network_failed, true);
  if (!is_public_download_url(address)) return network_failed;

  // The callbacks below hold this by reference, so it has to outlive the send call.
  ReceivedBody body;
  const auto announce = [&context, request_id, &body](const http::Response& head) {
    body.announced = true;
    body.total = declared_length(head);
    emit_subtitle_download_progress(context.events, request_id, 0, body.total, "downloading");
  };
  http::Request request = service_request("GET", address);
  // A redirect is judged like the address the service gave: never to this machine or its network.
  request.allow_redirect = [](const url::Url& target) { return is_public_download_url(target.href()); };
  request.total_timeout = kFileTransferLimit;
  request.max_body_bytes = kSubtitleFileLimit;
  // A rejected answer's body is only read for its message: no events for it.
  request.on_head = [&announce](const http::Response& head) {
    if (head.is_success()) announce(head);
    return true;
  };
  // Bytes are kept for rejected answers too, since the error message is read from them. The count
  // sent is the running sum: chunks of 1000 and 500 bytes report 1000, then 1500.
  request.on_chunk = [&context, request_id, &body](std::string_view chunk) {
    body.bytes.append(chunk);
    ++body.chunks;
    if (body.announced) {
      emit_subtitle_download_progress(context.events, request_id, body.bytes.size(), body.total, "downloading");
    }
    return true;
  };
  const http::Result result = client.send(std::move(request));
  if (!result) {
    // A declared length over the limit stops the exchange before any body byte arrives.
    if (result.error().kind == http::ErrorKind::kTooLarge) return too_large();
    if (body.chunks == 0) return network_failed;
    return subtitle_error("subtitle_file_read_failed", texts.file_read_failed, true);
  }
  const http::Response& answer = result.response();
  if (!answer.is_success()) {
    // The body went to on_chunk, so the collected bytes are put into a copy of the answer for
    // rejected_answer_message to read.
    http::Response rejected = answer;
    rejected.body = body.bytes;
    return subtitle_error("subtitle_file_rejected", rejected_answer_message(rejected, texts.file_rejected_fallback),
                          true);
  }
  // A second look at the declared length, for an exchange that ended without the client's own size
  // error.
  if (const std::optional<std::uint64_t> total = declared_length(answer); total && *total > kSubtitleFileLimit) {
    return too_large();
  }
  // An empty body has no first byte to bring the head.
  if (!body.announced) announce(answer);
  return std::move(body.bytes);
}

// Checks the content before storing, so a web page sent in place of a subtitle is not written to
// the data folder. A storing error is returned as it is, without a "saved" event.
DownloadOutcome store_and_announce(const DownloadContext& context, std::string_view request_id,
                                   const std::string& bytes, std::string_view offered,
                                   std::string_view fallback_extension) {
  // An empty body is the storing step's own refusal.
  if (!bytes.empty() && !is_subtitle_text(bytes)) {
    return subtitle_error("subtitle_file_unrecognized", "下载的文件不是可识别的字幕文件（可能是网页或错误信息）",
                          false);
  }
  DownloadOutcome stored =
      persist_subtitle_bytes(context.data_folder, bytes, offered, fallback_extension, context.now_ms());
  if (std::holds_alternative<CommandError>(stored)) return stored;
  // The size stands for both the downloaded and the total count, so the last event shows 100
  // percent even when the service declared no length.
  emit_subtitle_download_progress(context.events, request_id, bytes.size(), bytes.size(), "saved");
  return stored;
}

// The lower-cased extension of `file_name`, or "srt" without one.
std::string fallback_extension_of(std::string_view file_name) {
  const std::optional<std::string_view> extension = name_extension(file_name);
  if (!extension) return "srt";
  std::string lowered(*extension);
  for (char& c : lowered) {
    // Only ASCII letters change, whatever the locale: "SRT" becomes "srt", and other bytes stay as
    // they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

// The file an ASSRT subtitle offers for direct loading: address and name.
std::optional<std::pair<std::string, std::string>> chosen_assrt_file(const AssrtSubtitle& subtitle) {
  for (const AssrtFile& file : subtitle.filelist) {
    if (!text::is_blank(file.url) && is_direct_subtitle_file(file.f)) return std::pair(file.url, file.f);
  }
  if (!text::is_blank(subtitle.url) && is_direct_subtitle_file(subtitle.filename)) {
    return std::pair(subtitle.url, subtitle.filename);
  }
  return std::nullopt;
}

// Carries the error of a fetch over into the outcome type. `fetched` must hold a CommandError, as
// std::get throws otherwise; the callers test for it first.
template <class T>
DownloadOutcome as_outcome(std::variant<T, CommandError>&& fetched) {
  return std::get<CommandError>(std::move(fetched));
}

}  // namespace

std::uint64_t system_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives a negative count, which the cast would turn into a huge number.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// `total` may be empty or 0, and the percent is null in both cases; for 0 this also avoids a
// division by zero.
void emit_subtitle_download_progress(events::EventEmitter& events, std::string_view request_id,
                                     std::uint64_t downloaded, std::optional<std::uint64_t> total,
                                     std::string_view state) {
  json::Value payload = json::Value::object();
  payload["requestId"] = std::string(request_id);
  payload["downloadedBytes"] = downloaded;
  payload["totalBytes"] = json::or_null(total);
  if (total && *total > 0) {
    // Whole percent, rounded down: 500 of 1500 gives 33. The smaller value is used so that more
    // bytes than declared, say 2000 of 1500, still give 100.
    payload["percent"] = std::min(downloaded, *total) * 100 / *total;
  } else {
    payload["percent"] = nullptr;
  }
  payload["state"] = std::string(state);
  events.emit_all("subtitle-download-progress", payload);
}

// Two exchanges: a POST with the file id brings a link, then the file is fetched from that link.
// The second request is built afresh in fetch_subtitle_file, which does not add the key to it.
DownloadOutcome download_opensubtitles(const DownloadContext& context, std::string_view api_key, std::int64_t file_id,
                                       std::string_view file_name, std::string_view request_id) {
  const std::string_view key = text::trim(api_key);
  const std::string_view id = text::trim(request_id);
  if (file_id < 1 || key.empty() || id.empty()) {
    return subtitle_error("subtitle_download_parameters_missing", "字幕下载参数无效", false);
  }
  const http::Endpoints endpoints = http::current_endpoints();
  const std::optional<http::Client> client = service_client(endpoints, kOpenSubtitlesAgent);
  if (!client) return subtitle_error("subtitle_client_unavailable", "无法初始化字幕网络服务", true);

  const CommandError network_failed =
      subtitle_error("subtitle_download_network_failed", "连接 OpenSubtitles 下载服务失败", true);
  // A key that cannot stand in a header is turned down before sending and reported like a failed
  // connection.
  if (!is_header_value(key)) return network_failed;
  http::Request request = service_request("POST", endpoints.opensubtitles + "/download");
  request.add_header("Api-Key", std::string(key), /*sensitive=*/true);
  json::Value body = json::Value::object();
  body["file_id"] = file_id;
  request.body = body.dump();
  request.content_type = "application/json";
  const http::Result result = client->send(std::move(request));
  if (!result) return network_failed;
  const http::Response& answer = result.response();
  if (!answer.is_success()) {
    return subtitle_error("subtitle_download_rejected", rejected_answer_message(answer, "OpenSubtitles 下载失败"),
                          true);
  }
  const std::optional<DownloadResponse> link = read_download_response(answer.body);
  if (!link) return subtitle_error("subtitle_download_response_invalid", "OpenSubtitles 未返回有效下载地址", true);

  auto fetched = fetch_subtitle_file(context, *client, link->link, id, kOpenSubtitlesTexts);
  if (std::holds_alternative<CommandError>(fetched)) return as_outcome(std::move(fetched));
  // The service's name for the file comes before the caller's, but the fallback extension is taken
  // from the caller's `file_name` in either case.
  const std::string offered = link->file_name.value_or(std::string(file_name));
  return store_and_announce(context, id, std::get<std::string>(fetched), offered, fallback_extension_of(file_name));
}

// The subtitle's details already hold the file addresses, so no separate link is requested. Only
// the first subtitle of the answer is considered.
DownloadOutcome download_assrt(const DownloadContext& context, std::string_view token, std::int64_t subtitle_id,
                               std::string_view file_name, std::string_view request_id) {
  const std::string_view bearer = text::trim(token);
  const std::string_view id = text::trim(request_id);
  if (subtitle_id < 1 || bearer.empty() || id.empty()) {
    return subtitle_error("subtitle_download_parameters_missing", "ASSRT 字幕下载参数无效", false);
  }
  const http::Endpoints endpoints = http::current_endpoints();
  const std::optional<http::Client> client = service_client(endpoints, kAssrtAgent);
  if (!client) return subtitle_error("subtitle_client_unavailable", "无法初始化字幕网络服务", true);

  const CommandError network_failed = subtitle_error("subtitle_download_network_failed", "连接 ASSRT 失败", true);
  if (!is_header_value(bearer)) return network_failed;
  http::Request request = service_request("GET", endpoints.assrt + "/sub/detail?id=" + std::to_string(subtitle_id));
  request.add_header("authorization", "Bearer " + std::string(bearer), /*sensitive=*/true);
  const http::Result result = client->send(std::move(request));
  if (!result) return network_failed;
  const http::Response& answer = result.response();
  if (!answer.is_success()) {
    return subtitle_error("subtitle_download_rejected", rejected_answer_message(answer, "ASSRT 字幕详情读取失败"),
                          true);
  }
  const std::optional<AssrtResponse> detail = read_assrt_response(answer.body);
  if (!detail) return subtitle_error("subtitle_download_response_invalid", "ASSRT 未返回有效字幕详情", true);
  // The service reports its own status inside the body, so an answer that succeeded over HTTP can
  // still be a refusal. The status number appears in the text used when no better message is
  // found.
  if (detail->status != 0) {
    const std::string fallback = "ASSRT 字幕详情读取失败（状态 " + std::to_string(detail->status) + "）";
    return subtitle_error("subtitle_download_rejected", assrt_error_message(detail->error, fallback), true);
  }
  // Has to come before front(), which is undefined on an empty list.
  if (detail->subs.empty()) return subtitle_error("subtitle_download_missing", "ASSRT 字幕不存在", false);
  const auto chosen = chosen_assrt_file(detail->subs.front());
  if (!chosen) {
    return subtitle_error("subtitle_archive_unsupported", "该 ASSRT 结果只提供压缩包，当前没有可直接加载的字幕文件",
                          false);
  }

  auto fetched = fetch_subtitle_file(context, *client, chosen->first, id, kAssrtTexts);
  if (std::holds_alternative<CommandError>(fetched)) return as_outcome(std::move(fetched));
  // The name comes from the chosen file, so it belongs to the address fetched; the caller's
  // `file_name` supplies only the fallback extension.
  return store_and_announce(context, id, std::get<std::string>(fetched), chosen->second,
                            fallback_extension_of(file_name));
}

}  // namespace ovidra::subtitles
