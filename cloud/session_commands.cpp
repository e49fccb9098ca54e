/*
 * Both commands take refresh_lock first and the cross-process hold second, and enter the inner
 * state only to copy from it or to publish a result. A restore chooses a token (stored, then in
 * memory, then renewed), finds a profile, saves them and publishes token, cookie, profile and
 * session in one lock_inner call. A logout works in the same direction: the stores first, the
 * memory last.
 */
#include "cloud/session_commands.h"

#include <mutex>

#include "cloud/cache_block.h"
#include "cloud/credential_store.h"
#include "cloud/qr_login.h"
#include "cloud/token_upkeep.h"

namespace ovidra::cloud115 {

namespace {

Outcome<SessionSnapshot> reauthorize(Cloud115State& state) {
  return mark_session_reauthorization_required(state, std::string(kReauthorizeMessage));
}

}  // namespace

Outcome<SessionSnapshot> restore_115_session(Cloud115State& state) {
  std::lock_guard refresh(state.refresh_lock);
  // Works on copies, so the network calls further down run outside lock_inner.
  auto copied = lock_inner(
      state, [](Cloud115Inner& inner) { return std::make_tuple(inner.token_state, inner.profile, inner.client); });
  if (!copied) return copied.error();
  auto& [memory_token, known_profile, client] = copied.value();
  const std::uint64_t now = now_unix_seconds(state);
  // A usable token without a profile does not end here: the run goes on and fetches the profile.
  if (is_token_usable(memory_token, now) && known_profile) return snapshot(state);

  Outcome<AuthLockHold> process_lock = hold_process_lock(state);
  if (!process_lock) return process_lock.error();
  // Read only once the process lock is held, so a token another process has just saved is found
  // and preferred to the one in memory.
  Outcome<std::optional<TokenState>> persisted = load_token_state(state.secrets());
  if (!persisted) return persisted.error();

  TokenState token;
  if (is_token_usable(persisted.value(), now)) {
    token = *persisted.value();
  } else if (is_token_usable(memory_token, now)) {
    token = *memory_token;
  } else {
    Outcome<std::optional<std::string>> refresh_token = load_persisted_refresh_token(state.secrets());
    if (!refresh_token) return refresh_token.error();
    // With nothing to renew from, the current snapshot is the answer, not an error.
    if (!refresh_token.value()) return snapshot(state);
    Outcome<TokenState> renewed = refresh_access_token(state, client, *refresh_token.value());
    if (!renewed) {
      // A refused refresh token takes its own path, so it is tested before the general
      // reauthorization check; other errors go to the caller as they are.
      if (renewed.error().code == "cloud_refresh_token_invalid")
        return invalidate_directory_credentials(state, std::string(kRefusedRefreshMessage));
      if (is_reauthorization(renewed.error())) return reauthorize(state);
      return renewed.error();
    }
    token = renewed.value();
  }

  UserProfile profile;
  if (known_profile) {
    profile = *known_profile;
  } else {
    Outcome<UserProfile> fetched = fetch_user_profile(state, client, token.access_token);
    if (!fetched) return is_reauthorization(fetched.error()) ? reauthorize(state) : fetched.error();
    profile = fetched.value();
  }
  // Must succeed before memory changes: on failure the inner token, cookie and profile stay as
  // they were. The profile file below is optional, its result is dropped.
  if (Status failed = store_persisted_token(state.secrets(), token)) return *failed;
  (void)store_account_profile(state.settings.data_folder, profile);
  clear_directory_cache(state);
  const std::optional<std::string> cookie = load_usable_cookie(state.secrets());
  return lock_inner(state, [&](Cloud115Inner& inner) {
    inner.token_state = token;
    inner.token_state_unsaved = false;
    inner.cookie = cookie;
    inner.profile = profile;
    inner.session = cached_signed_in_snapshot(profile);
    return inner.session;
  });
}

Outcome<SessionSnapshot> logout_115(Cloud115State& state) {
  std::lock_guard refresh(state.refresh_lock);
  Outcome<AuthLockHold> process_lock = hold_process_lock(state);
  if (!process_lock) return process_lock.error();
  // If either of these two deletions fails, logout stops with the in-memory sign-in still in
  // place.
  if (Status failed = delete_refresh_token(state.secrets())) return *failed;
  if (Status failed = delete_keychain_value(state.secrets(), kTokenStateItem)) return *failed;
  (void)delete_keychain_value(state.secrets(), kCookieItem);
  delete_account_profile(state.settings.data_folder);
  clear_directory_cache(state);
  return lock_inner(state, [](Cloud115Inner& inner) {
    inner.auth_lock.reset();
    inner.pending_login.reset();
    inner.token_state.reset();
    inner.token_state_unsaved = false;
    inner.cookie.reset();
    inner.profile.reset();
    inner.session = signed_out_snapshot("已退出 115 账号");
    return inner.session;
  });
}

}  // namespace ovidra::cloud115
