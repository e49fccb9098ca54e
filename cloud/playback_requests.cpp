/*
 * Asks the service where one file can be read, in three independent calls: play sources from the
 * open platform, play sources from the web interface, and a download URL. Each builds its request,
 * sends it, checks the answer and extracts the result, returning the error of the first step that
 * fails. The caller supplies the client and the matching token or cookie. An empty source list is
 * an error, but a missing download URL is a success with an empty optional, so callers of
 * fetch_download_url have to test both layers.
 */
#include "cloud/playback_requests.h"

#include <chrono>

#include "cloud/json_readers.h"
#include "cloud/request_sending.h"
#include "cloud/response_checks.h"

namespace ovidra::cloud115 {

namespace {

constexpr std::string_view kPlayContext = "115 视频播放地址获取失败";
constexpr std::string_view kDownloadContext = "115 文件地址获取失败";
// Only the download request passes this gap; the open-platform play request passes zero.
constexpr std::chrono::nanoseconds kDownloadGap = std::chrono::milliseconds(250);

// Both play fetchers use this one code, so callers can tell an accepted answer without sources
// from a sending or checking failure, whatever the message.
CommandError sources_empty(std::string message) {
  return CommandError{"cloud_video_sources_empty", std::move(message), true};
}

}  // namespace

Outcome<VideoSources> fetch_open_video_sources(Cloud115State& state, const http::Client& client,
                                               const std::string& token, const std::string& pick_code) {
  http::Request request;
  request.url = state.endpoints().cloud_open + "/open/video/play?" + url::form_encode_pairs({{"pick_code", pick_code}});
  request.add_header("Authorization", "Bearer " + token, true);
  Outcome<http::Response> response =
      send_cloud_request(state, client, std::chrono::nanoseconds::zero(), std::move(request), kPlayContext, true);
  if (!response) return response.error();
  Outcome<json::Value> answer = read_api_response(response.value(), false, true);
  if (!answer) return answer.error();
  VideoSources sources = parse_open_video_sources(answer.value(), state.endpoints().cloud_site);
  if (sources.empty()) return sources_empty("115 未返回可播放清晰度，请检查文件转码状态或会员权限");
  return sources;
}

Outcome<VideoSources> fetch_cookie_video_sources(Cloud115State& state, const http::Client& client,
                                                 const std::string& cookie, const std::string& pick_code, bool local) {
  url::FormPairs query = {{"pick_code", pick_code}, {"share_id", "0"}};
  // When local is false the pair is left out altogether, not sent as "0".
  if (local) query.emplace_back("local", "1");
  http::Request request;
  request.url = state.endpoints().cloud_web + "/files/video?" + url::form_encode_pairs(query);
  apply_playback_request_headers(request, cookie, state.endpoints());
  http::Result result = send_data_request(state, client, std::move(request));
  // Whatever went wrong in sending is reported as one network error under the play context.
  if (!result.ok()) return network_error(kPlayContext);
  Outcome<json::Value> answer = read_playback_response(result.response());
  if (!answer) return answer.error();
  VideoSources sources = parse_cookie_video_sources(answer.value(), cookie, state.endpoints().cloud_site);
  if (sources.empty()) return sources_empty("115 未返回可播放清晰度");
  return sources;
}

Outcome<std::optional<std::string>> fetch_download_url(Cloud115State& state, const http::Client& client,
                                                       const std::string& token, const std::string& pick_code) {
  http::Request request;
  request.method = "POST";
  request.url = state.endpoints().cloud_open + "/open/ufile/downurl";
  request.set_form({{"pick_code", pick_code}});
  request.add_header("Authorization", "Bearer " + token, true);
  Outcome<http::Response> response =
      send_cloud_request(state, client, kDownloadGap, std::move(request), kDownloadContext, true);
  if (!response) return response.error();
  Outcome<json::Value> answer = read_api_response(response.value(), false, true);
  if (!answer) return answer.error();
  const json::Value& body = answer.value();
  // The order of the tests matters: the body is const, so indexing cannot create a missing "data",
  // and contains has to succeed first. A body of another shape counts as no URL, not as an error.
  if (!body.is_object() || !body.contains("data") || !body["data"].is_object()) return std::optional<std::string>();
  // The first member in key order that yields a URL wins: if "a" has none and "b" and "c" do, the
  // one from "b" is returned.
  for (const auto& [key, value] : members_by_key(body["data"])) {
    if (std::optional<std::string> url = nested_url(*value)) return url;
  }
  return std::optional<std::string>();
}

}  // namespace ovidra::cloud115
