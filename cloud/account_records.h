// The records of one signed-in account: TokenState (the open-platform tokens), UserProfile (what
// the page shows of the account) and SessionSnapshot (what the page is told about the login),
// with their JSON forms. Pure; any thread.
//
// TokenState's JSON is {"access_token","refresh_token","expires_at"} (the secret-store item);
// UserProfile's is {"userId","userName","avatarSmallUrl","avatarMediumUrl","avatarLargeUrl"} with
// every key written, absent avatars as null; SessionSnapshot's is {"state","profile","qrCodeUrl",
// "message","errorCode","retryAfterMs"} with every key written, missing values as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json/value.h"

namespace ovidra::cloud115 {

struct TokenState {
  std::string access_token;
  std::string refresh_token;
  std::uint64_t expires_at = 0;
  bool operator==(const TokenState&) const = default;
};

struct UserProfile {
  std::string user_id;
  std::string user_name;
  std::optional<std::string> avatar_small_url;
  std::optional<std::string> avatar_medium_url;
  std::optional<std::string> avatar_large_url;
  bool operator==(const UserProfile&) const = default;
};

inline constexpr std::string_view kSignedOut = "signedOut";
inline constexpr std::string_view kAuthorizing = "authorizing";
inline constexpr std::string_view kSignedIn = "signedIn";
inline constexpr std::string_view kError = "error";
inline constexpr std::uint64_t kRetryAfterMs = 1500;

struct SessionSnapshot {
  std::string state = std::string(kSignedOut);
  std::optional<UserProfile> profile;
  std::optional<std::string> qr_code_url;
  std::optional<std::string> message;
  std::optional<std::string> error_code;
  std::optional<std::uint64_t> retry_after_ms;
  bool operator==(const SessionSnapshot&) const = default;
};

json::Value token_state_json(const TokenState& token);
// A JSON object with the three members of the right types (other members ignored); else nothing.
std::optional<TokenState> read_token_state(const json::Value& value);

json::Value profile_json(const UserProfile& profile);
// userId and userName required (strings); avatars strings or absent/null.
std::optional<UserProfile> read_profile(const json::Value& value);

json::Value snapshot_json(const SessionSnapshot& snapshot);

SessionSnapshot error_snapshot(std::string message, bool retry);
SessionSnapshot signed_out_snapshot(std::string message);
SessionSnapshot cached_signed_in_snapshot(const UserProfile& profile);

}  // namespace ovidra::cloud115
