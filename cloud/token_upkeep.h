// Keeping a usable access token: ensure_access_token hands out the token in memory while it has
// more than 120 s left; otherwise, under refresh_lock and the cross-process lock file, it adopts
// a token another task or process stored meanwhile, or renews with the refresh token at the
// passport endpoint. A refused refresh token ends the sign-in (credentials deleted, caches
// emptied, snapshot "error" with cloud_reauthorization_required).
//
// Renewed tokens that the secret store refuses to keep are still used for the running session
// (the old refresh token may already be spent); the snapshot's message tells the user that the
// login was not saved. While a QR login of this process holds the lock file, renewals share its
// hold instead of failing on our own lock. Blocking; task-pool threads.
#pragma once

#include <optional>
#include <string>

#include "cloud/cloud_state.h"
#include "common/error/outcome.h"

namespace ovidra::cloud115 {

struct AccessGrant {
  http::Client client;
  std::string access_token;
};

inline constexpr std::string_view kRefusedRefreshMessage = "115 登录授权已失效，请重新扫码授权";
inline constexpr std::string_view kReauthorizeMessage = "115 开放平台授权需重新授权，云端文件与播放能力暂不可用";

bool is_token_usable(const std::optional<TokenState>& token, std::uint64_t now);

Outcome<AccessGrant> ensure_access_token(Cloud115State& state, bool force_refresh);
Outcome<TokenState> refresh_access_token(Cloud115State& state, const http::Client& client,
                                         const std::string& refresh_token);
Outcome<TokenState> parse_token(const json::Value& answer, std::optional<std::string> previous_refresh_token,
                                std::uint64_t now);
Outcome<SessionSnapshot> invalidate_directory_credentials(Cloud115State& state, const std::string& message);

// The cross-process login lock for work done under refresh_lock: the hold of this process's
// pending QR login when there is one, else a new lock on the file.
Outcome<AuthLockHold> hold_process_lock(Cloud115State& state);

CommandError not_signed_in();
// cloud_not_signed_in or cloud_authorization_expired: a request worth one forced renewal.
bool is_reauthorization(const CommandError& error);

}  // namespace ovidra::cloud115
