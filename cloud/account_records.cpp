#include "cloud/account_records.h"

namespace ovidra::cloud115 {

namespace {

json::Value optional_text(const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(); }

// A string member, absent or null as nothing; any other kind refuses the record.
bool read_optional_text(const json::Value& object, std::string_view key, std::optional<std::string>& out) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return true;
  if (!found->is_string()) return false;
  out = found->get<std::string>();
  return true;
}

}  // namespace

json::Value token_state_json(const TokenState& token) {
  return json::Value{
      {"access_token", token.access_token}, {"refresh_token", token.refresh_token}, {"expires_at", token.expires_at}};
}

std::optional<TokenState> read_token_state(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  const auto access = value.find("access_token");
  const auto refresh = value.find("refresh_token");
  const auto expires = value.find("expires_at");
  if (access == value.end() || !access->is_string()) return std::nullopt;
  if (refresh == value.end() || !refresh->is_string()) return std::nullopt;
  if (expires == value.end() || !expires->is_number_unsigned()) return std::nullopt;
  return TokenState{access->get<std::string>(), refresh->get<std::string>(), expires->get<std::uint64_t>()};
}

json::Value profile_json(const UserProfile& profile) {
  return json::Value{{"userId", profile.user_id},
                     {"userName", profile.user_name},
                     {"avatarSmallUrl", optional_text(profile.avatar_small_url)},
                     {"avatarMediumUrl", optional_text(profile.avatar_medium_url)},
                     {"avatarLargeUrl", optional_text(profile.avatar_large_url)}};
}

std::optional<UserProfile> read_profile(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  const auto id = value.find("userId");
  const auto name = value.find("userName");
  if (id == value.end() || !id->is_string() || name == value.end() || !name->is_string()) return std::nullopt;
  UserProfile profile{id->get<std::string>(), name->get<std::string>(), {}, {}, {}};
  if (!read_optional_text(value, "avatarSmallUrl", profile.avatar_small_url) ||
      !read_optional_text(value, "avatarMediumUrl", profile.avatar_medium_url) ||
      !read_optional_text(value, "avatarLargeUrl", profile.avatar_large_url))
    return std::nullopt;
  return profile;
}

json::Value snapshot_json(const SessionSnapshot& snapshot) {
  return json::Value{{"state", snapshot.state},
                     {"profile", snapshot.profile ? profile_json(*snapshot.profile) : json::Value()},
                     {"qrCodeUrl", optional_text(snapshot.qr_code_url)},
                     {"message", optional_text(snapshot.message)},
                     {"errorCode", optional_text(snapshot.error_code)},
                     {"retryAfterMs", snapshot.retry_after_ms ? json::Value(*snapshot.retry_after_ms) : json::Value()}};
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
