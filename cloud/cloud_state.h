// Cloud115State: the one shared record of the cloud-drive client, kept by the shell (SubsystemStates)
// for the life of the process and handed to the commands that use it.
//
// It is built once at start-up (no network; one secret-store read per item and one file read)
// and holds what every operation shares: the settings it was built with (endpoints, secret store,
// data folder, clock and sleeper), the request throttle, the asynchronous locks that order login
// and token work (`refresh_lock`) and the library scans (`scan_lock`), the per-account caches, and
// the inner record (session snapshot, pending login, tokens, cookie, profile, HTTP client, the
// held login lock file).
//
// Locks, outermost first: refresh_lock, the cross-process lock file, then `inner` (held only for
// copies and updates, never across a request). The throttle's own FIFO lock is taken only while
// waiting for a request slot and never while holding `inner`. Each cache map has its own mutex,
// never nested. A poisoned `inner` fails every later operation with cloud_state_unavailable; a
// poisoned cache acts empty. Any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "cloud/account_records.h"
#include "cloud/file_item.h"
#include "cloud/file_search_cache.h"
#include "cloud/playback_history_cache.h"
#include "cloud/playback_sources.h"
#include "cloud/video_thumbnails_cache.h"
#include "common/error/outcome.h"
#include "common/http/client.h"
#include "common/http/endpoints.h"
#include "common/runtime/clock.h"
#include "common/runtime/fifo_mutex.h"
#include "common/runtime/poisonable.h"
#include "common/runtime/request_gate.h"
#include "platform/keychain/secret_store.h"

namespace ovidra::cloud115 {

inline constexpr std::string_view kDesktopUserAgent =
    "Mozilla/5.0 (Macintosh; Apple Silicon Mac OS X) AppleWebKit/605.1.15 Ovidra/0.1";

struct CloudSettings {
  http::Endpoints endpoints;
  std::shared_ptr<keychain::SecretStore> secrets;
  std::filesystem::path data_folder;
  const runtime::Clock* clock = &runtime::system_clock();
  runtime::Sleeper* sleeper = &runtime::system_sleeper();
  // How long one attempt of an API request may take, the wait for its first byte included.
  std::chrono::milliseconds attempt_time_limit = std::chrono::seconds(30);
};

// The program's settings: current_endpoints(), the store OVIDRA_SECRET_STORE names, the real clock.
CloudSettings default_settings(const std::filesystem::path& data_folder);

struct DeviceAuthorization {
  std::string uid;
  std::string time;
  std::string sign;
  std::string qrcode;
  std::string code_verifier;
};

// The open, flock-ed "115-auth.lock"; closing (destroying the last holder) releases the lock.
class AuthLockFile {
 public:
  explicit AuthLockFile(int fd) : fd_(fd) {}
  ~AuthLockFile();
  AuthLockFile(const AuthLockFile&) = delete;
  AuthLockFile& operator=(const AuthLockFile&) = delete;

 private:
  int fd_;
};
using AuthLockHold = std::shared_ptr<AuthLockFile>;

struct Cloud115Inner {
  SessionSnapshot session;
  std::optional<DeviceAuthorization> pending_login;
  std::optional<TokenState> token_state;
  bool token_state_unsaved = false;  // the secret store refused `token_state`; it is the only copy
  std::optional<std::string> cookie;
  std::optional<UserProfile> profile;
  http::Client client;
  AuthLockHold auth_lock;
};

struct CachedDirectory {
  std::vector<CloudFileItem> items;
  std::uint64_t stored_at = 0;  // Unix seconds
};
using DirectoryCache = std::map<std::string, CachedDirectory, std::less<>>;

struct CachedPlaybackSources {
  VideoSources sources;  // merged and sorted, before the request's filter
  runtime::MonotonicTime cached_at;
  bool includes_origin = false;
};
using PlaybackSourceCache = std::map<std::string, CachedPlaybackSources, std::less<>>;

class Cloud115State {
 public:
  explicit Cloud115State(CloudSettings settings);
  Cloud115State(const Cloud115State&) = delete;
  Cloud115State& operator=(const Cloud115State&) = delete;

  const CloudSettings settings;
  keychain::SecretStore& secrets() const { return *settings.secrets; }
  const runtime::Clock& clock() const { return *settings.clock; }
  runtime::Sleeper& sleeper() const { return *settings.sleeper; }
  const http::Endpoints& endpoints() const { return settings.endpoints; }

  runtime::RequestGate throttle;
  runtime::FifoMutex refresh_lock;
  runtime::FifoMutex scan_lock;
  runtime::Poisonable<DirectoryCache> directory_cache;
  SearchCache search_cache;
  PlaybackHistoryCache playback_history_cache;
  HistoryReportTimes history_report_times;
  ThumbnailCache thumbnail_cache;
  runtime::Poisonable<PlaybackSourceCache> playback_source_cache;
  runtime::Poisonable<Cloud115Inner> inner;
};

CommandError state_unavailable();

// Runs `fn` on the inner record under its lock: its result, or cloud_state_unavailable when the
// lock is poisoned. A void `fn` gives a Status.
template <class F>
auto lock_inner(Cloud115State& state, F&& fn) {
  using R = std::invoke_result_t<F&, Cloud115Inner&>;
  auto guard = state.inner.lock();
  if constexpr (std::is_void_v<R>) {
    if (guard.poisoned()) return Status(state_unavailable());
    fn(*guard);
    return Status();
  } else {
    if (guard.poisoned()) return Outcome<R>(state_unavailable());
    return Outcome<R>(fn(*guard));
  }
}

Outcome<SessionSnapshot> snapshot(Cloud115State& state);
Outcome<SessionSnapshot> mark_session_reauthorization_required(Cloud115State& state, const std::string& message);
// The shared HTTP client (copies share one connection pool).
Outcome<http::Client> cloned_client(Cloud115State& state);

// Whole seconds since 1970; 0 when the clock reads earlier.
std::uint64_t now_unix_seconds(const Cloud115State& state);

}  // namespace ovidra::cloud115
