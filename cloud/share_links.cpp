/*
 * Creates a share in one pass: the ids are normalized, the session cookie and user id are taken
 * from the state, the form is posted, and the checked answer is turned into a ShareResult. Each
 * step returns its own error, so a later step runs only on good input. share_result_json is the
 * way out to JSON.
 */
#include "cloud/share_links.h"

#include "cloud/credential_store.h"
#include "cloud/file_operations.h"
#include "cloud/json_readers.h"
#include "cloud/request_sending.h"
#include "cloud/response_checks.h"
#include "common/json/members.h"

namespace ovidra::cloud115 {

namespace {

constexpr std::string_view kContext = "115 文件分享创建失败";

}  // namespace

json::Value share_result_json(const ShareResult& share) {
  return json::Value{
      {"shareId", json::or_null(share.share_id)},           {"shareUrl", json::or_null(share.share_url)},
      {"shareCode", json::or_null(share.share_code)},       {"receiveCode", json::or_null(share.receive_code)},
      {"shareCommand", json::or_null(share.share_command)}, {"title", json::or_null(share.title)}};
}

Outcome<ShareResult> parse_share_result(const json::Value& answer) {
  ShareResult share;
  share.share_id = first_string_field(answer, {"share_id", "shareId"});
  share.share_url = first_string_field(answer, {"share_url", "shareUrl"});
  share.share_code = first_string_field(answer, {"share_code", "shareCode"});
  share.receive_code = first_string_field(answer, {"receive_code", "receiveCode", "password", "passwd"});
  share.share_command = first_string_field(answer, {"share_command", "shareCommand", "share_msg"});
  share.title = first_string_field(answer, {"title", "share_title", "shareTitle"});
  // Either one is enough: an answer with only a share_code passes with share_url unset, while one
  // with only a share_id is refused.
  if (!share.share_url && !share.share_code)
    return CommandError{"cloud_share_result_invalid", "115 未返回可用的分享链接或分享码", true};
  return share;
}

Outcome<ShareResult> create_share(Cloud115State& state, std::vector<std::string> file_ids) {
  // Comes before the cookie lookup, so an empty selection gives its own error even when signed
  // out.
  Outcome<std::string> ids = normalize_file_ids(std::move(file_ids));
  if (!ids) return ids.error();
  auto session = try_get_playback_cookie(state);
  if (!session) return session.error();
  // Not an error from the lookup but an empty result: there is no cookie to send with.
  if (!session.value())
    return CommandError{"cloud_share_session_unavailable", "当前登录没有可复用的分享会话，文件浏览和播放不受影响",
                        false};
  const auto& [client, cookie] = *session.value();
  // Copied out under the lock; without a known profile the user_id field is sent empty.
  Outcome<std::string> user_id =
      lock_inner(state, [](Cloud115Inner& inner) { return inner.profile ? inner.profile->user_id : std::string(); });
  if (!user_id) return user_id.error();

  http::Request request;
  request.method = "POST";
  request.url = state.endpoints().cloud_web + "/share/send";
  request.set_form({{"user_id", user_id.value()},
                    {"file_ids", ids.value()},
                    {"ignore_warn", "1"},
                    {"share_from", "0"},
                    {"format", "json"}});
  apply_playback_request_headers(request, cookie, state.endpoints());
  http::Result sent = send_data_request(state, client, std::move(request));
  // Covers requests that got no response; what a received response says is judged by
  // read_playback_response.
  if (!sent.ok()) return network_error(kContext);
  Outcome<json::Value> answer = read_playback_response(sent.response());
  if (!answer) return answer.error();
  return parse_share_result(answer.value());
}

}  // namespace ovidra::cloud115
