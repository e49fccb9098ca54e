// Signing in by QR code with PKCE: begin_115_login asks the passport for a device code bound to a
// code challenge (base64url of SHA-256 of a 64-character verifier from 48 secure random bytes)
// and answers the "authorizing" snapshot with the QR content; each poll_115_login asks the QR
// endpoint once for the code's status and, once confirmed, exchanges the device code and verifier
// for tokens, reads the profile, stores everything and answers "signedIn".
//
// The client id comes only from OVIDRA_OPEN_APP_ID (trimmed): without it a login fails at once
// with cloud_open_app_id_missing and sends nothing. Both commands hold refresh_lock throughout;
// a pending login keeps the cross-process lock file in `auth_lock` until it ends. Blocking; task
// threads.
#pragma once

#include <optional>
#include <string>

#include "cloud/cloud_state.h"
#include "common/error/outcome.h"

namespace ovidra::cloud115 {

Outcome<SessionSnapshot> begin_115_login(Cloud115State& state, bool force_refresh);
Outcome<SessionSnapshot> poll_115_login(Cloud115State& state);

Outcome<std::string> generate_code_verifier();
std::string code_challenge(const std::string& verifier);
// The trimmed OVIDRA_OPEN_APP_ID; nothing when unset, not UTF-8 or blank.
std::optional<std::string> open_app_id();
Outcome<DeviceAuthorization> parse_device_authorization(const json::Value& answer, std::string code_verifier);
Outcome<UserProfile> fetch_user_profile(Cloud115State& state, const http::Client& client,
                                        const std::string& access_token);

}  // namespace ovidra::cloud115
