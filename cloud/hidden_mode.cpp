/*
 * Turns the display of hidden 115 files on or off and reports whether that is possible. Both entry
 * points start from the same cookie lookup, which can fail, succeed without a session, or yield
 * the client and cookie to send with. The switch runs straight down: each check returns its error
 * before the next step, so no request goes out until session and password have passed, and no
 * cache is dropped until the answer has been read.
 */
#include "cloud/hidden_mode.h"

#include <algorithm>

#include "cloud/credential_store.h"
#include "cloud/listing_cache.h"
#include "cloud/request_sending.h"
#include "cloud/response_checks.h"
#include "common/json/members.h"

namespace ovidra::cloud115 {

namespace {

constexpr std::string_view kShowContext = "115 隐藏内容显示失败";
constexpr std::string_view kHideContext = "115 隐藏内容收起失败";

CommandError no_session(bool show_hidden) {
  return CommandError{"cloud_hidden_session_unavailable",
                      show_hidden ? "无法验证隐藏模式：当前没有可用的 115 会话，请先完成 115 账号登录"
                                  : "隐藏模式会在本次网盘会话结束时自动收起",
                      false};
}

}  // namespace

json::Value hidden_capability_json(const HiddenContentCapability& capability) {
  return json::Value{{"available", capability.available},
                     {"requiresSafePassword", capability.available},
                     {"reason", json::or_null(capability.reason)}};
}

bool is_valid_safe_password(std::string_view password) {
  return password.size() == 6 &&
         std::all_of(password.begin(), password.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Outcome<HiddenContentCapability> hidden_content_capability(Cloud115State& state) {
  // A failed lookup is passed on as an error, while a lookup that finds no cookie is a normal
  // answer: unavailable, with a reason for display.
  auto cookie = try_get_playback_cookie(state);
  if (!cookie) return cookie.error();
  if (cookie.value()) return HiddenContentCapability{true, std::nullopt};
  return HiddenContentCapability{false, "当前仅有开放平台目录授权，无法在客户端验证隐藏模式；需要可用的 115 会话"};
}

Outcome<bool> set_hidden_visibility(Cloud115State& state, bool show_hidden,
                                    const std::optional<std::string>& safe_password) {
  auto session = try_get_playback_cookie(state);
  if (!session) return session.error();
  if (!session.value()) return no_session(show_hidden);
  const auto& [client, cookie] = *session.value();

  url::FormPairs form{{"show", show_hidden ? "1" : "0"}};
  if (show_hidden) {
    // Only showing needs the password; when hiding, whatever was passed is ignored and not sent.
    if (!safe_password || !is_valid_safe_password(*safe_password))
      return CommandError{"cloud_hidden_safe_password_invalid", "请输入 6 位数字安全密码", false};
    form.emplace_back("safe_pwd", *safe_password);
  }
  const std::string_view context = show_hidden ? kShowContext : kHideContext;
  http::Request request;
  request.method = "POST";
  request.url = state.endpoints().cloud_web + "/files/hiddenswitch";
  request.set_form(form);
  apply_playback_request_headers(request, cookie, state.endpoints());
  Outcome<http::Response> response =
      send_cloud_request(state, client, std::chrono::nanoseconds::zero(), std::move(request), context, false);
  if (!response) return response.error();
  Outcome<json::Value> answer = read_web_response(response.value(), context);
  if (!answer) return answer.error();
  // Placed after the error returns, so a refused switch leaves the cached pages in use.
  clear_hidden_listing_cache(state);
  return show_hidden;
}

}  // namespace ovidra::cloud115
