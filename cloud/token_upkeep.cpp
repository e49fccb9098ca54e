/*
 * Hands out access tokens, renews them and ends a sign-in that can no longer be renewed.
 * ensure_access_token returns the token in memory when it can; otherwise renew_locked looks in
 * memory again, then in the secret store, and only then calls refresh_access_token, whose answer
 * parse_token reads. Locks are taken in a fixed order: refresh_lock, then the process lock, with
 * lock_inner held only for short copies and updates. Failures are mapped after refresh_lock and
 * the process lock are released, since mapping may delete the credentials and empty the directory
 * cache.
 */
#include "cloud/token_upkeep.h"

#include <limits>
#include <mutex>

#include "cloud/cache_block.h"
#include "cloud/cloud_log.h"
#include "cloud/credential_store.h"
#include "cloud/json_readers.h"
#include "cloud/request_sending.h"
#include "cloud/response_checks.h"

namespace ovidra::cloud115 {

namespace {

// Seconds of life a token must have beyond now, so that it does not run out during the request it
// is handed out for.
constexpr std::uint64_t kTokenMargin = 120;
// Lifetime in seconds assumed when the answer gives none that can be read.
constexpr std::uint64_t kDefaultExpiresIn = 7200;

// Compares before adding, so the sum stops at the maximum instead of wrapping. A huge expires_in
// would otherwise turn into an expiry in the past.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// A token still in date is not enough after a forced refresh: the one the caller already holds
// must not come back, or the renewal would change nothing.
bool adoptable(const std::optional<TokenState>& token, const std::optional<std::string>& rejected, std::uint64_t now) {
  return is_token_usable(token, now) && (!rejected || token->access_token != *rejected);
}

// Mapping of failures after the locks are released.
CommandError map_refresh_failure(Cloud115State& state, CommandError error) {
  // refresh_access_token sets this code when the answer itself refuses the refresh token. It stays
  // internal: callers get cloud_reauthorization_required, the same code the session snapshot
  // carries.
  if (error.code == "cloud_refresh_token_invalid") {
    (void)invalidate_directory_credentials(state, std::string(kRefusedRefreshMessage));
    return CommandError{"cloud_reauthorization_required", std::string(kRefusedRefreshMessage), false};
  }
  // Here the session is only marked; the stored credentials are not deleted through
  // invalidate_directory_credentials.
  if (is_reauthorization(error)) (void)mark_session_reauthorization_required(state, std::string(kReauthorizeMessage));
  return error;
}

// Copied under a single inner lock, so the token and its unsaved flag belong together. When
// unsaved is set, the secret store holds older tokens than memory.
struct MemoryTokens {
  http::Client client;
  std::optional<TokenState> token;
  bool unsaved = false;
};

Outcome<MemoryTokens> memory_tokens(Cloud115State& state) {
  return lock_inner(state, [](Cloud115Inner& inner) {
    return MemoryTokens{inner.client, inner.token_state, inner.token_state_unsaved};
  });
}

// The refresh token to renew with: the one in memory while only memory holds the newest tokens,
// else the stored one.
Outcome<std::optional<std::string>> refresh_token_to_use(Cloud115State& state, const MemoryTokens& memory) {
  if (memory.unsaved && memory.token) return std::optional<std::string>(memory.token->refresh_token);
  return load_persisted_refresh_token(state.secrets());
}

// The renewal under both locks; the adopted or new token state.
Outcome<TokenState> renew_locked(Cloud115State& state, const http::Client& client,
                                 const std::optional<std::string>& rejected, const std::string& first_refresh_token) {
  // This local keeps the hold until the function returns, so reading the store, renewing and
  // saving form one step for other processes too.
  Outcome<AuthLockHold> process_lock = hold_process_lock(state);
  if (!process_lock) return process_lock.error();
  // Read after the locks are held, so that time spent waiting for them counts against the tokens
  // examined below.
  const std::uint64_t now = now_unix_seconds(state);

  Outcome<MemoryTokens> memory = memory_tokens(state);
  if (!memory) return memory.error();
  // Another task may have renewed while this one waited for refresh_lock; the copy made in
  // ensure_access_token would not show that.
  if (adoptable(memory.value().token, rejected, now)) return *memory.value().token;

  Outcome<std::optional<TokenState>> persisted = load_token_state(state.secrets());
  if (!persisted) return persisted.error();
  if (adoptable(persisted.value(), rejected, now)) {
    const TokenState adopted = *persisted.value();
    // Memory now equals the store, so the unsaved flag is cleared and a later renewal reads its
    // refresh token from the store again.
    if (Status failed = lock_inner(state, [&](Cloud115Inner& inner) {
          inner.token_state = adopted;
          inner.token_state_unsaved = false;
        }))
      return *failed;
    return adopted;
  }

  // The refresh token is read again under the locks, because the one read before them may have
  // been replaced since. That first one serves only when none is found now.
  Outcome<std::optional<std::string>> again = refresh_token_to_use(state, memory.value());
  if (!again) return again.error();
  const std::string refresh_token = again.value().value_or(first_refresh_token);

  Outcome<TokenState> renewed = refresh_access_token(state, client, refresh_token);
  if (!renewed) return renewed.error();
  // The old refresh token may be spent now: unsaved new tokens are still kept and used.
  const Status saved = store_persisted_token(state.secrets(), renewed.value());
  if (saved) log_line("renewed tokens could not be saved: " + saved->code);
  if (Status failed = lock_inner(state, [&](Cloud115Inner& inner) {
        inner.token_state = renewed.value();
        // The flag makes the next renewal use the refresh token from memory, as the stored one is
        // out of date.
        inner.token_state_unsaved = saved.has_value();
        if (saved) inner.session.message = saved->message + "，本次运行仍保持登录，重启后需要重新扫码";
      }))
    return *failed;
  return renewed;
}

}  // namespace

CommandError not_signed_in() { return CommandError{"cloud_not_signed_in", "请先登录 115 生活账号", false}; }

bool is_reauthorization(const CommandError& error) {
  return error.code == "cloud_not_signed_in" || error.code == "cloud_authorization_expired";
}

// The comparison is strict: at now = 1000 a token expiring at 1120 is refused and one expiring at
// 1121 accepted. No token and an empty token are refused as well.
bool is_token_usable(const std::optional<TokenState>& token, std::uint64_t now) {
  return token && !token->access_token.empty() && token->expires_at > saturating_add(now, kTokenMargin);
}

Outcome<AuthLockHold> hold_process_lock(Cloud115State& state) {
  auto held = lock_inner(state, [](Cloud115Inner& inner) { return inner.auth_lock; });
  if (!held) return held.error();
  if (held.value()) return held.value();
  return acquire_auth_process_lock(state.settings.data_folder);
}

Outcome<AccessGrant> ensure_access_token(Cloud115State& state, bool force_refresh) {
  // Client and token are copied out so that no network or store access happens under the inner
  // lock.
  auto copied = lock_inner(state, [](Cloud115Inner& inner) { return std::make_pair(inner.client, inner.token_state); });
  if (!copied) return copied.error();
  auto& [client, token] = copied.value();
  if (!force_refresh && is_token_usable(token, now_unix_seconds(state)))
    return AccessGrant{client, token->access_token};

  // Set only for a forced refresh with a token in memory. In the ordinary case the old token
  // already fails the expiry check.
  const std::optional<std::string> rejected =
      force_refresh && token ? std::optional<std::string>(token->access_token) : std::nullopt;
  Outcome<std::optional<std::string>> refresh_token = load_persisted_refresh_token(state.secrets());
  if (!refresh_token) return refresh_token.error();
  // With nothing stored to renew from, the call ends here without touching either lock.
  if (!refresh_token.value()) return not_signed_in();

  // The lambda bounds the lock_guard: refresh_lock is free again before map_refresh_failure runs.
  Outcome<TokenState> renewed = [&] {
    std::lock_guard refresh(state.refresh_lock);
    return renew_locked(state, client, rejected, *refresh_token.value());
  }();
  if (!renewed) return map_refresh_failure(state, renewed.error());
  return AccessGrant{client, renewed.value().access_token};
}

Outcome<TokenState> refresh_access_token(Cloud115State& state, const http::Client& client,
                                         const std::string& refresh_token) {
  http::Request request;
  request.method = "POST";
  request.url = state.endpoints().cloud_passport + "/open/refreshToken";
  request.set_form({{"refresh_token", refresh_token}});
  Outcome<http::Response> response =
      send_cloud_request(state, client, kLoginGap, std::move(request), "115 登录状态已失效，请重新授权", false);
  if (!response) return response.error();
  Outcome<json::Value> answer = read_api_response(response.value(), false, true);
  if (!answer) {
    // Only a refusal in the answer is turned into the code that ends the sign-in. Errors from
    // sending are returned unchanged above, so a network failure does not cost the user the login.
    if (is_reauthorization(answer.error()))
      return CommandError{"cloud_refresh_token_invalid", "115 登录授权已失效：" + answer.error().message, false};
    return answer.error();
  }
  return parse_token(answer.value(), refresh_token, now_unix_seconds(state));
}

Outcome<TokenState> parse_token(const json::Value& answer, std::optional<std::string> previous_refresh_token,
                                std::uint64_t now) {
  Outcome<const json::Value*> data = object_field(answer, "data");
  if (!data) return data.error();
  const json::Value& fields = *data.value();
  Outcome<std::string> access = required_string(fields, "access_token");
  if (!access) return access.error();

  // The token just used stays valid for the result unless the answer brings a new one as a string.
  // With neither, as on a first login whose answer lacks it, parsing fails.
  std::optional<std::string> refresh = std::move(previous_refresh_token);
  if (const auto found = fields.find("refresh_token"); found != fields.end() && found->is_string())
    refresh = found->get<std::string>();
  if (!refresh) return CommandError{"missing_refresh_token", "115 授权响应缺少 refresh token", false};

  std::uint64_t expires_in = kDefaultExpiresIn;
  if (const auto found = fields.find("expires_in"); found != fields.end()) {
    // Other types, such as null or a fraction, leave the default in place, as does a value
    // json_u64 cannot read.
    if (found->is_number_integer() || found->is_number_unsigned() || found->is_string())
      expires_in = json_u64(*found).value_or(kDefaultExpiresIn);
  }
  // Stored as an absolute time: now = 1000 with 7200 s gives 8200, and is_token_usable accepts the
  // token while now is below 8080.
  return TokenState{std::move(access).value(), std::move(*refresh), saturating_add(now, expires_in)};
}

// Clears the stored credentials, the profile file and the directory cache before the state in
// memory. The results of the two secret deletions are dropped, so a store that refuses them does
// not keep the session signed in.
Outcome<SessionSnapshot> invalidate_directory_credentials(Cloud115State& state, const std::string& message) {
  (void)delete_refresh_token(state.secrets());
  (void)delete_keychain_value(state.secrets(), kTokenStateItem);
  delete_account_profile(state.settings.data_folder);
  clear_directory_cache(state);
  return lock_inner(state, [&](Cloud115Inner& inner) {
    // All fields change under one lock, so no reader sees the error session beside a live token. A
    // pending QR login is dropped together with its lock hold.
    inner.token_state.reset();
    inner.token_state_unsaved = false;
    inner.profile.reset();
    inner.pending_login.reset();
    inner.auth_lock.reset();
    SessionSnapshot session;
    session.state = kError;
    session.message = message;
    session.error_code = "cloud_reauthorization_required";
    inner.session = session;
    return session;
  });
}

}  // namespace ovidra::cloud115
