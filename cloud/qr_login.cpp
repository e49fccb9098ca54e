/*
 * Signs in to the cloud account by QR code, as a device authorisation with a proof key.
 * begin_115_login creates a secret verifier, sends only its hash and keeps the pending login in
 * the shared inner state; poll_115_login then asks once per call how far the user has got. After
 * confirmation complete_login trades the verifier for tokens, reads the profile and stores both.
 * Both entry points hold refresh_lock for their whole run, so they never overlap, while the inner
 * state is locked only for short reads and writes and not during requests. A poll needs a
 * preceding begin.
 */
#include "cloud/qr_login.h"

#include <cstdlib>
#include <mutex>

#include "cloud/cache_block.h"
#include "cloud/cloud_log.h"
#include "cloud/credential_store.h"
#include "cloud/json_readers.h"
#include "cloud/request_sending.h"
#include "cloud/response_checks.h"
#include "cloud/token_upkeep.h"
#include "common/hash/base64.h"
#include "common/hash/secure_random.h"
#include "common/hash/sha256.h"
#include "common/text/utf8.h"
#include "common/text/white_space.h"

namespace ovidra::cloud115 {

namespace {

// 48 bytes divide evenly into groups of three, so the encoded verifier has exactly 64 characters.
constexpr std::size_t kVerifierBytes = 48;
// Running into this limit is not a failure of the login: poll_115_login reports it as still
// waiting.
constexpr auto kStatusTimeout = std::chrono::seconds(12);

CommandError app_id_missing() {
  return CommandError{"cloud_open_app_id_missing",
                      "未配置 115 开放平台应用 ID（环境变量 OVIDRA_OPEN_APP_ID），无法开始扫码登录", false};
}

// Starts from an empty snapshot, so no profile or error of an earlier session shows beside the new
// QR code.
SessionSnapshot authorizing_snapshot(const std::string& qrcode) {
  SessionSnapshot session;
  session.state = kAuthorizing;
  session.qr_code_url = qrcode;
  session.message = "请使用 115 客户端扫码，授权云端文件与播放能力";
  session.retry_after_ms = kRetryAfterMs;
  return session;
}

// Keeps profile, QR code and error code; the poll's "still waiting" marks.
Outcome<SessionSnapshot> mark_waiting(Cloud115State& state, const char* message) {
  return lock_inner(state, [&](Cloud115Inner& inner) {
    inner.session.state = kAuthorizing;
    inner.session.message = message;
    inner.session.retry_after_ms = kRetryAfterMs;
    return inner.session;
  });
}

// Drops the pending login together with the process lock held for it, so the next attempt must
// begin with a new QR code.
Outcome<SessionSnapshot> end_login(Cloud115State& state, const char* message) {
  return lock_inner(state, [&](Cloud115Inner& inner) {
    inner.pending_login.reset();
    inner.auth_lock.reset();
    inner.session = error_snapshot(message, false);
    return inner.session;
  });
}

// Accepts a JSON false as well as a zero. A value that reads as neither a boolean nor an integer
// is not taken for false.
bool reads_as_false(const json::Value& value) { return json_bool(value) == false || json_i64(value) == 0; }

enum class QrStatus { kWaiting, kExpired, kCancelled, kConfirmed };

// A negative "state" outranks the status and counts as expired. Anything not recognised, including
// a missing status or an answer that is no object, means waiting, so an unexpected answer does not
// end the login.
QrStatus judge_status(const json::Value& answer) {
  if (answer.is_object()) {
    if (const auto state = answer.find("state"); state != answer.end() && reads_as_false(*state))
      return QrStatus::kExpired;
  }
  std::optional<std::int64_t> status;
  if (answer.is_object()) {
    const auto data = answer.find("data");
    if (data != answer.end() && data->is_object()) {
      if (const auto found = data->find("status"); found != data->end()) status = json_i64(*found);
    }
  }
  if (status == -1) return QrStatus::kExpired;
  if (status == -2) return QrStatus::kCancelled;
  if (status == 2) return QrStatus::kConfirmed;
  return QrStatus::kWaiting;
}

http::Request passport_post(const Cloud115State& state, std::string_view path, const url::FormPairs& form) {
  http::Request request;
  request.method = "POST";
  request.url = state.endpoints().cloud_passport + std::string(path);
  request.set_form(form);
  return request;
}

// Exchange, profile and storage of a confirmed login; nothing is stored on a failure.
Outcome<SessionSnapshot> complete_login(Cloud115State& state, const http::Client& client,
                                        const DeviceAuthorization& pending) {
  // The login requests sent directly from this code each pass this throttle first.
  throttle_login_request(state);
  Outcome<http::Response> response = send_once(
      state, client,
      passport_post(state, "/open/deviceCodeToToken", {{"uid", pending.uid}, {"code_verifier", pending.code_verifier}}),
      "115 授权确认失败");
  if (!response) return response.error();
  Outcome<json::Value> answer = read_api_response(response.value(), false, true);
  if (!answer) return answer.error();
  Outcome<TokenState> tokens = parse_token(answer.value(), std::nullopt, now_unix_seconds(state));
  if (!tokens) return tokens.error();
  // The profile is read before anything is written. If a step up to the storing of the token
  // fails, the pending login is still in place, because it is cleared only in the last section
  // below.
  Outcome<UserProfile> profile = fetch_user_profile(state, client, tokens.value().access_token);
  if (!profile) return profile.error();
  // Storage comes before memory: if it fails, the session in memory keeps its previous state.
  if (Status failed = store_persisted_token(state.secrets(), tokens.value())) return *failed;
  // Listings cached until now may belong to another account.
  clear_directory_cache(state);
  // The cookie is read and the profile written before the inner lock is taken. The result of
  // writing the profile is discarded on purpose, so a failure there does not undo a login whose
  // token is already stored.
  const std::optional<std::string> cookie = load_usable_cookie(state.secrets());
  (void)store_account_profile(state.settings.data_folder, profile.value());
  // Everything changes in one locked section, so no reader sees the new token beside the old
  // profile or a login that still looks pending.
  return lock_inner(state, [&](Cloud115Inner& inner) {
    inner.pending_login.reset();
    inner.auth_lock.reset();
    inner.token_state = tokens.value();
    inner.token_state_unsaved = false;
    inner.cookie = cookie;
    inner.profile = profile.value();
    // A new snapshot leaves the QR code and the retry interval behind.
    SessionSnapshot session;
    session.state = kSignedIn;
    session.profile = profile.value();
    session.message = "115 云端账号已连接，文件管理与播放能力已授权";
    inner.session = session;
    return session;
  });
}

}  // namespace

// An unset variable, invalid UTF-8 and a blank value all count as not configured. The text is
// copied because the buffer behind getenv may change later.
std::optional<std::string> open_app_id() {
  const char* value = std::getenv("OVIDRA_OPEN_APP_ID");
  if (!value || !text::is_valid_utf8(value)) return std::nullopt;
  const std::string_view trimmed = text::trim(value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The verifier stays in the process until complete_login sends it, which proves that the same
// party began the login.
Outcome<std::string> generate_code_verifier() {
  const std::optional<std::string> bytes = hash::secure_random_bytes(kVerifierBytes);
  if (!bytes) return CommandError{"random_source_unavailable", "无法生成安全登录请求，请重试", true};
  return hash::base64url_encode(*bytes, hash::Base64Padding::kNone);
}

// Hashes the verifier's encoded text, not the random bytes behind it, since that text is what the
// server receives later and hashes for comparison. The 32-byte digest gives 43 characters without
// padding.
std::string code_challenge(const std::string& verifier) {
  const hash::Sha256Digest digest = hash::sha256(verifier);
  return hash::base64url_encode(std::span<const std::uint8_t>(digest), hash::Base64Padding::kNone);
}

// All four fields are required, and the first one missing ends the parse with its error. The
// verifier is kept beside the uid it was created for, as the exchange needs both.
Outcome<DeviceAuthorization> parse_device_authorization(const json::Value& answer, std::string code_verifier) {
  Outcome<const json::Value*> data = object_field(answer, "data");
  if (!data) return data.error();
  DeviceAuthorization authorization;
  authorization.code_verifier = std::move(code_verifier);
  const std::pair<const char*, std::string*> fields[] = {{"uid", &authorization.uid},
                                                         {"time", &authorization.time},
                                                         {"sign", &authorization.sign},
                                                         {"qrcode", &authorization.qrcode}};
  for (const auto& [key, target] : fields) {
    Outcome<std::string> value = required_string(*data.value(), key);
    if (!value) return value.error();
    *target = std::move(value).value();
  }
  return authorization;
}

Outcome<UserProfile> fetch_user_profile(Cloud115State& state, const http::Client& client,
                                        const std::string& access_token) {
  http::Request request;
  request.url = state.endpoints().cloud_open + "/open/user/info";
  request.add_header("Authorization", "Bearer " + access_token, true);
  Outcome<http::Response> response =
      send_cloud_request(state, client, kLoginGap, std::move(request), "无法读取 115 用户资料", true);
  if (!response) return response.error();
  Outcome<json::Value> answer = read_api_response(response.value(), false, true);
  if (!answer) return answer.error();
  Outcome<const json::Value*> data = object_field(answer.value(), "data");
  if (!data) return data.error();
  const json::Value& fields = *data.value();
  const auto face_member = fields.find("face");
  // Null when "face" is absent or not an object; the avatars then come from the flat fields alone.
  const json::Value* face = face_member != fields.end() && face_member->is_object() ? &*face_member : nullptr;

  Outcome<std::string> id = required_string(fields, "user_id");
  if (!id) return id.error();
  Outcome<std::string> name = required_string(fields, "user_name");
  if (!name) return name.error();
  // Each size is looked up on its own, first in "face" and then among the flat fields. A missing
  // avatar stays empty and is no failure, unlike a missing user id or name.
  const auto avatar = [&](const char* face_key, const char* data_key) {
    std::optional<std::string> url = face ? https_url(*face, face_key) : std::nullopt;
    return url ? url : https_url(fields, data_key);
  };
  return UserProfile{std::move(id).value(), std::move(name).value(), avatar("face_s", "user_face_s"),
                     avatar("face_m", "user_face_m"), avatar("face_l", "user_face_l")};
}

Outcome<SessionSnapshot> begin_115_login(Cloud115State& state, bool force_refresh) {
  std::lock_guard refresh(state.refresh_lock);
  // A repeated call gets the session that is already signed in or the QR code already shown,
  // instead of making the latter worthless with a new one. The state alone is not enough: without
  // its token or pending login the session is started afresh.
  auto reused = lock_inner(state, [&](Cloud115Inner& inner) -> std::optional<SessionSnapshot> {
    if (force_refresh) return std::nullopt;
    if (inner.session.state == kSignedIn && inner.token_state) return inner.session;
    if (inner.session.state == kAuthorizing && inner.pending_login) return inner.session;
    return std::nullopt;
  });
  if (!reused) return reused.error();
  if (reused.value()) return *reused.value();
  // Checked before anything is reset, so a missing app id leaves an existing session untouched
  // even on a forced refresh.
  const std::optional<std::string> client_id = open_app_id();
  if (!client_id) return app_id_missing();

  auto client = lock_inner(state, [&](Cloud115Inner& inner) {
    // The old login goes before the new one is requested, so if a later step fails, no poll
    // continues with the old code. Without force the inner state is written only at the end.
    if (force_refresh) {
      inner.pending_login.reset();
      inner.auth_lock.reset();
      inner.session = signed_out_snapshot("正在生成新的 115 授权二维码");
    }
    return inner.client;
  });
  if (!client) return client.error();
  // Kept in a local variable until the login is under way. It then moves into the inner state and
  // stays until the login ends, completes or is forced to restart.
  Outcome<AuthLockHold> process_lock = hold_process_lock(state);
  if (!process_lock) return process_lock.error();

  Outcome<std::string> verifier = generate_code_verifier();
  if (!verifier) return verifier.error();
  const std::string challenge = code_challenge(verifier.value());
  throttle_login_request(state);
  Outcome<http::Response> response = send_once(
      state, client.value(),
      passport_post(state, "/open/authDeviceCode",
                    {{"client_id", *client_id}, {"code_challenge", challenge}, {"code_challenge_method", "sha256"}}),
      "115 登录接口暂时不可用");
  if (!response) return response.error();
  Outcome<json::Value> answer = read_api_response(response.value(), false, true);
  if (!answer) return answer.error();
  Outcome<DeviceAuthorization> authorization = parse_device_authorization(answer.value(), std::move(verifier).value());
  if (!authorization) return authorization.error();

  return lock_inner(state, [&](Cloud115Inner& inner) {
    inner.auth_lock = process_lock.value();
    // The QR code must be read before the next line moves the authorization away.
    inner.session = authorizing_snapshot(authorization.value().qrcode);
    inner.pending_login = std::move(authorization).value();
    return inner.session;
  });
}

Outcome<SessionSnapshot> poll_115_login(Cloud115State& state) {
  std::lock_guard refresh(state.refresh_lock);
  // Copies are taken so that the request runs without the inner lock. They also let complete_login
  // go on using the login after it has cleared the one in the inner state.
  auto pending = lock_inner(
      state, [](Cloud115Inner& inner) { return std::make_tuple(inner.pending_login, inner.client, inner.session); });
  if (!pending) return pending.error();
  auto& [login, client, session] = pending.value();
  if (!login) {
    // A page that polls once more after the end gets the final session again. Any other state
    // means that no login was begun.
    if (session.state == kError || session.state == kSignedIn) return session;
    return CommandError{"login_not_started", "请先生成 115 登录二维码", false};
  }

  throttle_login_request(state);
  http::Request request;
  // The values are escaped because a "+" or "&" inside them would otherwise change the query.
  request.url = state.endpoints().cloud_qrcode + "/get/status/?uid=" + encode(login->uid) +
                "&time=" + encode(login->time) + "&sign=" + encode(login->sign);
  request.total_timeout = kStatusTimeout;
  request.max_body_bytes = kCloudBodyLimit;
  http::Result result = client.send(std::move(request));
  if (!result.ok()) {
    // The log names only the path and the kind of failure, not the query, which carries the
    // login's uid and sign.
    log_line("GET /get/status/ failed: " + std::string(http::to_string(result.error().kind)));
    // No answer in time is taken as the user not having acted yet. Other network failures are
    // returned as errors, but the pending login remains, so a later poll can carry on.
    if (result.error().kind == http::ErrorKind::kTimeout) return mark_waiting(state, "二维码仍在等待扫码确认");
    return network_error("无法检查 115 二维码状态");
  }
  Outcome<json::Value> answer = read_api_response(result.response(), true, true);
  if (!answer) return answer.error();
  switch (judge_status(answer.value())) {
    case QrStatus::kExpired:
      return end_login(state, "二维码已失效，请重新获取");
    case QrStatus::kCancelled:
      return end_login(state, "已取消 115 登录，请重新扫码");
    case QrStatus::kWaiting:
      return mark_waiting(state, "等待扫码确认");
    // Leaves the switch for the exchange below; the other outcomes have returned by then.
    case QrStatus::kConfirmed:
      break;
  }
  return complete_login(state, client, *login);
}

}  // namespace ovidra::cloud115
