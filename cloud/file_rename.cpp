/*
 * Renames one item over one of two routes, chosen by whether a playback cookie is available.
 * rename_file trims and checks the input, picks the route and, once that reports success, drops
 * cached listings. The web route demands proof of the new name in the answer through
 * confirms_rename, while the open platform route relies on the general response check.
 */
#include "cloud/file_rename.h"

#include "cloud/credential_store.h"
#include "cloud/json_readers.h"
#include "cloud/listing_cache.h"
#include "cloud/request_sending.h"
#include "cloud/response_checks.h"
#include "cloud/token_upkeep.h"
#include "common/text/white_space.h"

namespace ovidra::cloud115 {

namespace {

constexpr std::string_view kRenameContext = "115 云端文件重命名失败";

// For id "123" the answer must look like {"data": {"123": "new.mkv"}}. Each level is checked
// before it is searched, so an unexpected shape counts as unconfirmed. The returned name need not
// equal the requested one; it only has to be non-blank.
bool confirms_rename(const json::Value& body, const std::string& file_id) {
  if (!body.is_object()) return false;
  const auto data = body.find("data");
  if (data == body.end() || !data->is_object()) return false;
  const auto renamed = data->find(file_id);
  if (renamed == data->end()) return false;
  const std::optional<std::string> name = value_string(*renamed);
  return name && !text::is_blank(*name);
}

Status rename_on_web(Cloud115State& state, const http::Client& client, const std::string& cookie,
                     const std::string& file_id, const std::string& new_name) {
  http::Request request;
  request.method = "POST";
  request.url = state.endpoints().cloud_web + "/files/batch_rename";
  // The id is part of the field name: for "123" the key is "files_new_name[123]".
  request.set_form({{"files_new_name[" + file_id + "]", new_name}, {"share_id", "0"}});
  apply_playback_request_headers(request, cookie, state.endpoints());
  http::Result result = send_data_request(state, client, std::move(request));
  if (!result.ok()) return network_error(kRenameContext);
  Outcome<json::Value> answer = read_playback_response(result.response());
  if (!answer) return answer.error();
  // An answer that passes the response check can still leave the name unchanged, so this second
  // check decides success.
  if (!confirms_rename(answer.value(), file_id))
    return CommandError{"cloud_file_rename_not_applied", "115 未确认文件名已更新，请刷新目录后重试", true};
  return std::nullopt;
}

Status rename_on_open_platform(Cloud115State& state, const std::string& file_id, const std::string& new_name) {
  Outcome<AccessGrant> grant = ensure_access_token(state, false);
  if (!grant) return grant.error();
  http::Request request;
  request.method = "POST";
  request.url = state.endpoints().cloud_open + "/open/ufile/update";
  // Sent as multipart parts, unlike the form pairs of the web route.
  request.parts = {{"file_id", file_id, "", ""}, {"file_name", new_name, "", ""}};
  request.add_header("Authorization", "Bearer " + grant.value().access_token, true);
  Outcome<http::Response> response = send_cloud_request(state, grant.value().client, std::chrono::nanoseconds::zero(),
                                                        std::move(request), kRenameContext, false);
  if (!response) return response.error();
  Outcome<json::Value> answer = read_api_response(response.value(), false, true);
  if (!answer) return answer.error();
  return std::nullopt;
}

}  // namespace

Status rename_file(Cloud115State& state, std::string_view file_id, std::string_view new_name,
                   const std::optional<std::string>& parent_id) {
  const std::string id(text::trim(file_id));
  const std::string name(text::trim(new_name));
  if (id.empty() || name.empty())
    return CommandError{"cloud_file_rename_invalid", "云端文件 ID 或新文件名不能为空", false};
  auto session = try_get_playback_cookie(state);
  // The session has three outcomes: an error ends the rename here, an empty value selects the open
  // platform, and a client with its cookie selects the web route.
  if (!session) return session.error();
  Status renamed = session.value() ? rename_on_web(state, session.value()->first, session.value()->second, id, name)
                                   : rename_on_open_platform(state, id, name);
  // A set Status is a failure, so this returns early and leaves the cached listings untouched.
  if (renamed) return renamed;
  const bool has_parent = parent_id && !text::is_blank(*parent_id);
  invalidate_file_caches(state, has_parent ? std::vector<std::string>{*parent_id} : std::vector<std::string>{});
  return std::nullopt;
}

}  // namespace ovidra::cloud115
