/*
 * Sets up the cloud-drive state from stored credentials and gives locked access to its session and
 * client. The constructor loads the credentials once and derives the first session from them
 * without a request of its own. Later reads and changes of the inner state go through lock_inner,
 * and what callers receive is a copy taken under that lock.
 */
#include "cloud/cloud_state.h"

#include "cloud/credential_store.h"

namespace ovidra::cloud115 {

namespace {

runtime::RequestGateLimits throttle_limits() {
  return runtime::RequestGateLimits{std::chrono::milliseconds(210), 5, std::chrono::seconds(1)};
}

http::Client build_client(const http::Endpoints& endpoints) {
  return http::Client(http::client_settings_for(endpoints, std::string(kDesktopUserAgent)));
}

// No credentials give the default signed-out snapshot. Credentials without a profile still count
// as signed in, with a message and no profile to show.
SessionSnapshot first_session(const StoredCredentials& loaded) {
  if (!loaded.has_credentials) return SessionSnapshot{};
  if (loaded.profile) return cached_signed_in_snapshot(*loaded.profile);
  SessionSnapshot session;
  session.state = kSignedIn;
  session.message = "115 本机登录状态已保留，进入云端时按需校验";
  return session;
}

Cloud115Inner first_inner(const CloudSettings& settings) {
  StoredCredentials loaded = load_stored_credentials(*settings.secrets, settings.data_folder);
  Cloud115Inner inner;
  // Has to come before the moves below, which empty the parts of `loaded` that first_session
  // reads.
  inner.session = first_session(loaded);
  inner.token_state = std::move(loaded.token_state);
  inner.cookie = std::move(loaded.cookie);
  inner.profile = std::move(loaded.profile);
  inner.client = build_client(settings.endpoints);
  return inner;
}

}  // namespace

CloudSettings default_settings(const std::filesystem::path& data_folder) {
  CloudSettings settings;
  settings.endpoints = http::current_endpoints();
  settings.secrets = keychain::open_secret_store(OVIDRA_APP_ID, data_folder);
  settings.data_folder = data_folder;
  return settings;
}

// The throttle and the inner state read the `settings` member, as settings_in has been moved from.
// Members are initialized in declaration order, so `settings` must stay declared ahead of both.
// The clock, sleeper and secret store are dereferenced here and must not be null.
Cloud115State::Cloud115State(CloudSettings settings_in)
    : settings(std::move(settings_in)),
      throttle(throttle_limits(), *settings.clock, *settings.sleeper),
      inner(first_inner(settings)) {}

CommandError state_unavailable() { return CommandError{"cloud_state_unavailable", "115 服务状态暂时不可用", true}; }

Outcome<SessionSnapshot> snapshot(Cloud115State& state) {
  return lock_inner(state, [](Cloud115Inner& inner) { return inner.session; });
}

Outcome<http::Client> cloned_client(Cloud115State& state) {
  return lock_inner(state, [](Cloud115Inner& inner) { return inner.client; });
}

// Drops the tokens but leaves the cookie and profile alone. With a profile the page still shows
// the account as signed in, plus the error code; without one it gets the error state and a retry
// after 1500 ms.
Outcome<SessionSnapshot> mark_session_reauthorization_required(Cloud115State& state, const std::string& message) {
  return lock_inner(state, [&](Cloud115Inner& inner) {
    inner.token_state.reset();
    // With the tokens gone, nothing is left to save.
    inner.token_state_unsaved = false;
    SessionSnapshot session;
    session.message = message;
    session.error_code = "cloud_reauthorization_required";
    if (inner.profile) {
      session.state = kSignedIn;
      session.profile = inner.profile;
    } else {
      session.state = kError;
      session.retry_after_ms = kRetryAfterMs;
    }
    inner.session = session;
    return session;
  });
}

std::uint64_t now_unix_seconds(const Cloud115State& state) { return runtime::unix_seconds(state.clock()).value_or(0); }

}  // namespace ovidra::cloud115
