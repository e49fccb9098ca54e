// FakeCloud: a scripted HTTPS stand-in for the 115 service's passport, QR-code, open-platform and
// web-interface endpoints, for tests of the cloud-drive client and for whole-program runs.
//
// One loopback FakeServer (127.0.0.1 only, stops by itself after `lifetime`) answers for the
// production host names; endpoints() gives the production base URLs with the test CA and the
// host-to-loopback map, so the client under test speaks real TLS to the real names.
//
// The service it plays: a device-code login whose token exchange checks the PKCE verifier against
// the challenge sent with the device-code request; QR statuses answered from a script (the last
// one repeats; 0 "waiting" when empty); one account whose access and refresh tokens rotate on each
// exchange or renewal, and which tests may expire or revoke; folders served page by page from
// `offset`/`limit` with a "count"; file operations and renames answered as successes and
// recorded. Every request is recorded (requests_to), and with a clock set, the clock's monotonic
// reading at each arrival (arrivals). Thread-safe.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/http/endpoints.h"
#include "common/json/value.h"
#include "common/runtime/clock.h"
#include "testing/http/fake_server.h"
#include "testing/tls/test_certificates.h"

namespace ovidra::testing {

struct Arrival {
  std::string path;
  runtime::MonotonicTime at;
};

class FakeCloud {
 public:
  explicit FakeCloud(std::chrono::seconds lifetime = std::chrono::seconds(90));
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  http::Endpoints endpoints() const;
  FakeServer& server() { return *server_; }

  std::vector<RecordedRequest> requests_to(std::string_view path) const { return server_->requests_to(path); }
  std::vector<RecordedRequest> requests() const { return server_->requests(); }
  void set_clock(const runtime::Clock* clock);
  std::vector<Arrival> arrivals() const;

  // QR statuses for the next polls, in order (2 confirms, -1 expires, -2 cancels).
  void script_qr_statuses(std::vector<int> statuses);
  // The challenge of the latest device-code request.
  std::string last_code_challenge() const;

  // The account's current tokens (after the latest exchange or renewal).
  std::string access_token() const;
  std::string refresh_token() const;
  int renewals() const;
  // The current access token is refused from now on (401), until the next renewal.
  void expire_access_token();
  // Renewals are refused from now on.
  void revoke_refresh_token();
  // Tokens the service accepts without a login (a test seeding the secret store uses these).
  void issue_tokens(const std::string& access, const std::string& refresh);

  // Folder contents as raw listing entries (the service's own field names).
  void set_folder(const std::string& folder_id, std::vector<json::Value> entries);
  // Entries of `count` generated files ("name-<n>", ids from `first_id`).
  static std::vector<json::Value> generated_files(std::size_t count, std::uint64_t first_id = 1);

  static const char* const kCookie;
  // Whether the request carries the current access token (the open platform's check).
  bool authorized(const RecordedRequest& request) const;

  // Playback (fake_cloud_playback.cpp): the raw answers of "/open/video/play", "/files/video"
  // (without and with local=1) and "/open/ufile/downurl" for one pick code; a null answer is the
  // service's "file not found". Each route checks the access token or the session cookie first.
  struct VideoAnswers {
    json::Value open_play;
    json::Value web;
    json::Value web_local;
    json::Value download;
  };
  void set_video_answers(const std::string& pick_code, VideoAnswers answers);

  // Transcoded HLS (fake_cloud_hls.cpp): every file of `folder` served at "{route}/{name}" on the
  // transcode host kHlsHost, answered 403 without the site's Referer and "X-Play-Token:
  // {play_token}". Returns the base URL "https://{kHlsHost}{route}".
  static constexpr std::string_view kHlsHost = "cdn.115.com";
  std::string serve_hls(const std::filesystem::path& folder, const std::string& route, const std::string& play_token);

 private:
  struct Account;
  struct Playback;
  void install_routes();
  void install_playback_routes();

  TestCertificates certificates_;
  std::unique_ptr<FakeServer> server_;
  std::unique_ptr<Account> account_;
  std::shared_ptr<Playback> playback_;
};

}  // namespace ovidra::testing
