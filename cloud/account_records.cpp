/*
 * Turns the account records into JSON and back, and builds the snapshots for common login states.
 * The conversion functions hold no logic of their own: the record codec works from the
 * RecordFields table of the type, so a key is renamed or made optional in its table. The tables
 * stand ahead of the functions because a template has to be specialized before its first use
 * instantiates it. SessionSnapshot is written here but has no reader.
 */
#include "cloud/account_records.h"

#include "common/json/record_codec.h"

namespace ovidra::json {

using cloud115::SessionSnapshot;
using cloud115::TokenState;
using cloud115::UserProfile;

template <>
struct RecordFields<TokenState> {
  static inline const auto fields = std::make_tuple(required("access_token", &TokenState::access_token),
                                                    required("refresh_token", &TokenState::refresh_token),
                                                    required("expires_at", &TokenState::expires_at));
};

template <>
struct RecordFields<UserProfile> {
  static inline const auto fields =
      std::make_tuple(required("userId", &UserProfile::user_id), required("userName", &UserProfile::user_name),
                      optional("avatarSmallUrl", &UserProfile::avatar_small_url),
                      optional("avatarMediumUrl", &UserProfile::avatar_medium_url),
                      optional("avatarLargeUrl", &UserProfile::avatar_large_url));
};

template <>
struct RecordFields<SessionSnapshot> {
  static inline const auto fields = std::make_tuple(
      required("state", &SessionSnapshot::state), optional("profile", &SessionSnapshot::profile),
      optional("qrCodeUrl", &SessionSnapshot::qr_code_url), optional("message", &SessionSnapshot::message),
      optional("errorCode", &SessionSnapshot::error_code), optional("retryAfterMs", &SessionSnapshot::retry_after_ms));
};

}  // namespace ovidra::json

namespace ovidra::cloud115 {

json::Value token_state_json(const TokenState& token) { return json::write_record(token); }
std::optional<TokenState> read_token_state(const json::Value& value) { return json::read_record<TokenState>(value); }

json::Value profile_json(const UserProfile& profile) { return json::write_record(profile); }
std::optional<UserProfile> read_profile(const json::Value& value) { return json::read_record<UserProfile>(value); }

json::Value snapshot_json(const SessionSnapshot& snapshot) { return json::write_record(snapshot); }

// The profile and the error code stay empty. With retry set, retry_after_ms becomes 1500;
// otherwise it stays empty and the page gets null.
SessionSnapshot error_snapshot(std::string message, bool retry) {
  SessionSnapshot snapshot;
  snapshot.state = kError;
  snapshot.message = std::move(message);
  if (retry) snapshot.retry_after_ms = kRetryAfterMs;
  return snapshot;
}

// The state is left to SessionSnapshot's default, kSignedOut, so changing that default would
// change what this returns.
SessionSnapshot signed_out_snapshot(std::string message) {
  SessionSnapshot snapshot;
  snapshot.message = std::move(message);
  return snapshot;
}

// Works from the stored profile alone and checks no token, which lets first_session call it at
// start-up before any request is made.
SessionSnapshot cached_signed_in_snapshot(const UserProfile& profile) {
  SessionSnapshot snapshot;
  snapshot.state = kSignedIn;
  snapshot.profile = profile;
  snapshot.message = "115 开放平台登录状态已保留";
  return snapshot;
}

}  // namespace ovidra::cloud115
