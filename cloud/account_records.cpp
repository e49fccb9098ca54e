#include "cloud/account_records.h"

#include "common/json/members.h"

namespace ovidra::cloud115 {

json::Value token_state_json(const TokenState& token) {
  return json::Value{
      {"access_token", token.access_token}, {"refresh_token", token.refresh_token}, {"expires_at", token.expires_at}};
}

std::optional<TokenState> read_token_state(const json::Value& value) {
  TokenState token;
  if (!json::read_member(value, "access_token", token.access_token) ||
      !json::read_member(value, "refresh_token", token.refresh_token) ||
      !json::read_member(value, "expires_at", token.expires_at)) {
    return std::nullopt;
  }
  return token;
}

json::Value profile_json(const UserProfile& profile) {
  return json::Value{{"userId", profile.user_id},
                     {"userName", profile.user_name},
                     {"avatarSmallUrl", json::or_null(profile.avatar_small_url)},
                     {"avatarMediumUrl", json::or_null(profile.avatar_medium_url)},
                     {"avatarLargeUrl", json::or_null(profile.avatar_large_url)}};
}

std::optional<UserProfile> read_profile(const json::Value& value) {
  UserProfile profile;
  if (!json::read_member(value, "userId", profile.user_id) ||
      !json::read_member(value, "userName", profile.user_name) ||
      !json::read_member(value, "avatarSmallUrl", profile.avatar_small_url) ||
      !json::read_member(value, "avatarMediumUrl", profile.avatar_medium_url) ||
      !json::read_member(value, "avatarLargeUrl", profile.avatar_large_url))
    return std::nullopt;
  return profile;
}

json::Value snapshot_json(const SessionSnapshot& snapshot) {
  return json::Value{{"state", snapshot.state},
                     {"profile", snapshot.profile ? profile_json(*snapshot.profile) : json::Value()},
                     {"qrCodeUrl", json::or_null(snapshot.qr_code_url)},
                     {"message", json::or_null(snapshot.message)},
                     {"errorCode", json::or_null(snapshot.error_code)},
                     {"retryAfterMs", json::or_null(snapshot.retry_after_ms)}};
}

SessionSnapshot error_snapshot(std::string message, bool retry) {
  SessionSnapshot snapshot;
  snapshot.state = kError;
  snapshot.message = std::move(message);
  if (retry) snapshot.retry_after_ms = kRetryAfterMs;
  return snapshot;
}

SessionSnapshot signed_out_snapshot(std::string message) {
  SessionSnapshot snapshot;
  snapshot.message = std::move(message);
  return snapshot;
}

SessionSnapshot cached_signed_in_snapshot(const UserProfile& profile) {
  SessionSnapshot snapshot;
  snapshot.state = kSignedIn;
  snapshot.profile = profile;
  snapshot.message = "115 开放平台登录状态已保留";
  return snapshot;
}

}  // namespace ovidra::cloud115
