// What survives a restart: the tokens and the web-session cookie in the secret store, the account
// profile file and the cross-process login lock file in the data folder.
//
// Secret-store items (service: the application identifier; account: the item name):
//   "115-oauth-token-state"    the TokenState as compact JSON;
//   "115-oauth-refresh-token"  the refresh token alone;
//   "115-account-cookie"       the web-session cookie (never written by the program).
// Files: "115-account-profile.json" (the UserProfile as compact JSON, replaced atomically) and
// "115-auth.lock" (empty; carries an exclusive flock taken without waiting).
//
// Reads decode UTF-8 lossily and trim white space; an empty item counts as absent. Every failure
// is a CommandError with the codes secure_storage_unavailable, cloud_token_state_invalid,
// cloud_profile_cache_unavailable, cloud_auth_lock_unavailable or cloud_auth_in_use. Blocking;
// any thread (inside commands on the task pool).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cloud/account_records.h"
#include "cloud/cloud_state.h"
#include "common/error/outcome.h"
#include "platform/keychain/secret_store.h"

namespace ovidra::cloud115 {

inline constexpr std::string_view kTokenStateItem = "115-oauth-token-state";
inline constexpr std::string_view kRefreshTokenItem = "115-oauth-refresh-token";
inline constexpr std::string_view kCookieItem = "115-account-cookie";
inline constexpr std::string_view kProfileFile = "115-account-profile.json";
inline constexpr std::string_view kAuthLockFile = "115-auth.lock";

Outcome<std::optional<std::string>> load_keychain_value(keychain::SecretStore& store, std::string_view account);
Status delete_keychain_value(keychain::SecretStore& store, std::string_view account);
Status delete_refresh_token(keychain::SecretStore& store);
Outcome<std::optional<TokenState>> load_token_state(keychain::SecretStore& store);
// The token-state item, then the refresh-token item; the second is not tried when the first fails.
Status store_persisted_token(keychain::SecretStore& store, const TokenState& token);
// Absent or unreadable is nothing; only an unreachable store is an error.
Outcome<std::optional<std::string>> load_keychain_refresh_token(keychain::SecretStore& store);
// The stored token state's refresh token when not blank, else the refresh-token item.
Outcome<std::optional<std::string>> load_persisted_refresh_token(keychain::SecretStore& store);

// A Cookie header text carrying non-blank UID, CID, SEID and KID.
bool is_usable_playback_cookie(std::string_view cookie);
// The usable cookie of the store item (preferred, and remembered in memory) or of memory.
Outcome<std::optional<std::pair<http::Client, std::string>>> try_get_playback_cookie(Cloud115State& state);
Outcome<std::pair<http::Client, std::string>> require_hidden_cookie(Cloud115State& state);
// The store's usable cookie, for the moments the session is (re)established; failures give none.
std::optional<std::string> load_usable_cookie(keychain::SecretStore& store);

std::optional<UserProfile> load_account_profile(const std::filesystem::path& data_folder);
Status store_account_profile(const std::filesystem::path& data_folder, const UserProfile& profile);
void delete_account_profile(const std::filesystem::path& data_folder);

Outcome<AuthLockHold> acquire_auth_process_lock(const std::filesystem::path& data_folder);

struct StoredCredentials {
  std::optional<TokenState> token_state;
  std::optional<std::string> cookie;
  std::optional<UserProfile> profile;
  bool has_credentials = false;
};

// The start-up load: every failure counts as absence, nothing is written.
StoredCredentials load_stored_credentials(keychain::SecretStore& store, const std::filesystem::path& data_folder);

}  // namespace ovidra::cloud115
