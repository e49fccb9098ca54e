/*
 * Plays the service as one account whose whole state lives in a single Account object. Route
 * handlers and the public methods work on that object under its mutex, so a token a test expires
 * or a folder it replaces shows in the next answer. Login runs from the device-code request, which
 * stores a challenge, through the scripted status polls to the exchange, which checks the verifier
 * and issues the first token pair. Renewals then replace both tokens together. The open-platform
 * routes check the access token, the web routes the fixed cookie, and both listings read the same
 * folders.
 */
#include "testing/fake_cloud/fake_cloud.h"

#include <algorithm>
#include <deque>

#include "common/hash/base64.h"
#include "common/hash/sha256.h"
#include "common/json/writer.h"
#include "testing/fake_cloud/drive_routes.h"

namespace ovidra::testing {

namespace {

// The certificates and the loopback map are both built from this list, so a host the client is to
// reach must be added here to get either of them.
const std::vector<std::string> kHosts = {"passportapi.115.com", "qrcodeapi.115.com", "proapi.115.com",
                                         "webapi.115.com",      "115.com",           "cdn.115.com"};

Reply json_reply(const json::Value& body, int status = 200) {
  return Reply{.status = status, .headers = {}, .body = json::write_compact(body), .content_type = "application/json"};
}

// Refusals go out as HTTP 200 by default, so the client has to read "state" and "code" in the
// body. In this file only the access-token refusals pass another status, 401.
Reply failure(int code, const std::string& message, int status = 200) {
  return json_reply(json::Value{{"state", false}, {"code", code}, {"message", message}}, status);
}

// The PKCE challenge the client must have sent for `verifier`.
std::string challenge_of(const std::string& verifier) {
  const hash::Sha256Digest digest = hash::sha256(verifier);
  // A SHA-256 digest has 32 bytes, which gives 43 base64url characters without padding. PKCE
  // leaves the padding out, and a trailing "=" here would make every correct verifier fail the
  // comparison.
  return hash::base64url_encode(std::span<const std::uint8_t>(digest), hash::Base64Padding::kNone);
}

// Empty, non-numeric or out-of-range text gives the fallback. Digits followed by other text still
// count: "12x" gives 12.
std::uint64_t number_or(const std::string& text, std::uint64_t fallback) {
  try {
    return text.empty() ? fallback : std::stoull(text);
  } catch (...) {
    return fallback;
  }
}

}  // namespace

const char* const FakeCloud::kCookie = "UID=10086_A1; CID=fakecid; SEID=fakeseid; KID=fakekid";

// Methods ending in _locked expect the caller to hold `mutex`; arrive() takes it itself. The mutex
// is not recursive, so a handler has to call arrive() before it locks.
struct FakeCloud::Account {
  mutable std::mutex mutex;
  // Borrowed from the test and null until set_clock(); it must stay alive while requests can still
  // arrive.
  const runtime::Clock* clock = nullptr;
  std::vector<Arrival> arrivals;
  std::deque<int> qr_statuses;
  int last_qr_status = 0;
  std::string challenge;
  std::string access;
  std::string refresh;
  // A flag rather than a cleared token, so access_token() still returns the refused value for a
  // test to compare.
  bool access_expired = false;
  // Nothing here resets this: neither a new login nor issue_tokens() makes renewals work again.
  bool refresh_revoked = false;
  // Counts each token pair made by rotate_locked(), while `renewals` counts only those made
  // through the refresh route. After one login and one renewal, generation is 2, renewals is 1 and
  // the access token is "fake-access-2".
  int generation = 0;
  int renewals = 0;
  std::map<std::string, std::vector<json::Value>> folders;
  std::uint64_t next_folder_id = 9000;

  // Replaces both tokens at once, so the previous pair stops working immediately. The reported
  // lifetime of 7200 is only told to the client; no timer runs here, and a token expires only
  // through expire_access_token().
  json::Value rotate_locked() {
    ++generation;
    access = "fake-access-" + std::to_string(generation);
    refresh = "fake-refresh-" + std::to_string(generation);
    access_expired = false;
    return json::Value{
        {"state", true},
        {"data", json::Value{{"access_token", access}, {"refresh_token", refresh}, {"expires_in", 7200}}}};
  }

  bool authorized_locked(const RecordedRequest& request) const {
    // Without the empty check, a bare "Bearer " header would match before any token has been
    // issued.
    return !access.empty() && !access_expired && request.header("Authorization") == "Bearer " + access;
  }

  // Handlers call this before their own checks, so refused requests are counted as arrivals too.
  // Without a clock nothing is stored.
  void arrive(const RecordedRequest& request) {
    std::lock_guard lock(mutex);
    if (clock) arrivals.push_back({request.path, clock->monotonic_now()});
  }

  // "count" is the size of the whole folder, not of the page. With 45 entries, offset 40 and limit
  // 20, the page holds entries 40 to 44 and the count is 45; offset 45 gives an empty page with
  // the same count. An unknown folder is answered as a success with count 0.
  json::Value page_locked(const std::string& folder, std::uint64_t offset, std::uint64_t limit) const {
    const auto found = folders.find(folder);
    json::Value data = json::Value::array();
    std::uint64_t total = 0;
    if (found != folders.end()) {
      total = found->second.size();
      for (std::uint64_t i = offset; i < total && i < offset + limit; ++i) data.push_back(found->second[i]);
    }
    return json::Value{{"state", true}, {"count", total}, {"data", data}};
  }
};

// The order of the members matters: the server receives a pointer to certificates_, which must be
// built first, and the routes bind to *account_, so they are installed once it exists.
FakeCloud::FakeCloud(std::chrono::seconds lifetime)
    : certificates_(kHosts),
      server_(std::make_unique<FakeServer>(FakeServer::Options{&certificates_, lifetime})),
      account_(std::make_unique<Account>()) {
  install_routes();
  install_playback_routes();
}

// Members are destroyed in reverse order, so playback_ and account_ go before server_. The
// handlers hold references into both, which is why the server is stopped before any member is
// destroyed.
FakeCloud::~FakeCloud() { server_->stop(); }

http::Endpoints FakeCloud::endpoints() const {
  http::Endpoints endpoints;
  endpoints.ca_file = certificates_.ca_file();
  const std::string address = "127.0.0.1:" + std::to_string(server_->port());
  // Every name leads to the same port. Routes are registered by method and path alone, so paths
  // must not clash between hosts.
  for (const std::string& host : kHosts) endpoints.loopback[host] = address;
  return endpoints;
}

// Takes the account mutex, so code that already holds it must call authorized_locked() instead.
bool FakeCloud::authorized(const RecordedRequest& request) const {
  std::lock_guard lock(account_->mutex);
  return account_->authorized_locked(request);
}

void FakeCloud::set_clock(const runtime::Clock* clock) {
  std::lock_guard lock(account_->mutex);
  account_->clock = clock;
}

std::vector<Arrival> FakeCloud::arrivals() const {
  std::lock_guard lock(account_->mutex);
  return account_->arrivals;
}

void FakeCloud::script_qr_statuses(std::vector<int> statuses) {
  std::lock_guard lock(account_->mutex);
  // Replaces statuses not yet polled, but leaves last_qr_status as it was. An empty script
  // therefore repeats the last status answered.
  account_->qr_statuses.assign(statuses.begin(), statuses.end());
}

std::string FakeCloud::last_code_challenge() const {
  std::lock_guard lock(account_->mutex);
  return account_->challenge;
}

std::string FakeCloud::access_token() const {
  std::lock_guard lock(account_->mutex);
  return account_->access;
}

std::string FakeCloud::refresh_token() const {
  std::lock_guard lock(account_->mutex);
  return account_->refresh;
}

int FakeCloud::renewals() const {
  std::lock_guard lock(account_->mutex);
  return account_->renewals;
}

void FakeCloud::expire_access_token() {
  std::lock_guard lock(account_->mutex);
  account_->access_expired = true;
}

void FakeCloud::revoke_refresh_token() {
  std::lock_guard lock(account_->mutex);
  account_->refresh_revoked = true;
}

// Leaves `generation` alone, so the next renewal continues the numbered series instead of deriving
// from the names given here.
void FakeCloud::issue_tokens(const std::string& access, const std::string& refresh) {
  std::lock_guard lock(account_->mutex);
  account_->access = access;
  account_->refresh = refresh;
  account_->access_expired = false;
}

void FakeCloud::set_folder(const std::string& folder_id, std::vector<json::Value> entries) {
  std::lock_guard lock(account_->mutex);
  // Replaces the folder's whole contents. The key is compared as text with the request's "cid";
  // the root is "0".
  account_->folders[folder_id] = std::move(entries);
}

// With count 2 and first_id 5 this gives ids 5 and 6, the first being "name-5.mkv" with size 1005
// and pick code "pick5". Folders that should not share ids need ranges that don't overlap.
std::vector<json::Value> FakeCloud::generated_files(std::size_t count, std::uint64_t first_id) {
  std::vector<json::Value> entries;
  entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t id = first_id + i;
    entries.push_back(json::Value{{"fid", std::to_string(id)},
                                  {"pid", "0"},
                                  {"fc", "1"},
                                  {"fn", "name-" + std::to_string(id) + ".mkv"},
                                  {"fs", 1000 + id},
                                  {"pc", "pick" + std::to_string(id)},
                                  {"upt", "1700000000"},
                                  {"ism", "0"}});
  }
  return entries;
}

void FakeCloud::install_routes() {
  // Handlers capture this reference rather than the FakeCloud. The Account sits on the heap for as
  // long as account_ owns it, so the reference stays valid.
  Account& account = *account_;
  FakeServer& server = *server_;

  server.on("POST", "/open/authDeviceCode", [&account](const RecordedRequest& request) {
    account.arrive(request);
    if (request.form_value("client_id").empty()) return failure(40140101, "client_id 缺失");
    std::lock_guard lock(account.mutex);
    // Only the latest challenge is kept: a second device-code request makes the first one's
    // verifier useless. A request refused for its client_id leaves the stored challenge unchanged.
    account.challenge = request.form_value("code_challenge");
    // "state" is the number 1 here and in the status route but true in the token and listing
    // routes, so the client must accept both. The sign contains a space, "/", "+" and "=", which
    // need escaping in a query.
    return json_reply(json::Value{{"state", 1},
                                  {"data", json::Value{{"uid", "fake-uid"},
                                                       {"time", 1700000000},
                                                       {"sign", "fake sign/+="},
                                                       {"qrcode", "https://115.com/scan/?uid=fake-uid"}}}});
  });
  server.on("GET", "/get/status/", [&account](const RecordedRequest& request) {
    account.arrive(request);
    std::lock_guard lock(account.mutex);
    // A script of 1, 2 answers successive polls with 1, 2, 2, 2. The request's own parameters play
    // no part.
    if (!account.qr_statuses.empty()) {
      account.last_qr_status = account.qr_statuses.front();
      account.qr_statuses.pop_front();
    }
    return json_reply(json::Value{{"state", 1}, {"data", json::Value{{"status", account.last_qr_status}}}});
  });
  server.on("POST", "/open/deviceCodeToToken", [&account](const RecordedRequest& request) {
    account.arrive(request);
    std::lock_guard lock(account.mutex);
    // Before any device-code request the challenge is empty and no digest text equals it, so the
    // exchange is refused. The polled QR status is not consulted: an exchange can succeed without
    // a confirmed scan.
    if (request.form_value("uid") != "fake-uid" ||
        challenge_of(request.form_value("code_verifier")) != account.challenge)
      return failure(40140116, "code_verifier 校验失败");
    return json_reply(account.rotate_locked());
  });
  server.on("POST", "/open/refreshToken", [&account](const RecordedRequest& request) {
    account.arrive(request);
    std::lock_guard lock(account.mutex);
    // Since each renewal changes the refresh token, sending the same one twice succeeds once and
    // is then refused.
    if (account.refresh_revoked || request.form_value("refresh_token") != account.refresh)
      return failure(40140119, "refresh_token 已失效");
    ++account.renewals;
    return json_reply(account.rotate_locked());
  });
  server.on("GET", "/open/user/info", [&account](const RecordedRequest& request) {
    account.arrive(request);
    std::lock_guard lock(account.mutex);
    if (!account.authorized_locked(request)) return failure(40140125, "access_token 已过期", 401);
    // The avatar URLs come in three forms: full https, without a scheme, and plain http.
    return json_reply(json::Value{{"state", true},
                                  {"data", json::Value{{"user_id", 10086},
                                                       {"user_name", "测试用户"},
                                                       {"user_face_s", "https://avatars.115.com/s.png"},
                                                       {"face", json::Value{{"face_m", "//avatars.115.com/m.png"},
                                                                            {"face_l", "http://x/l.png"}}}}}});
  });
  server.on("GET", "/open/ufile/files", [&account](const RecordedRequest& request) {
    account.arrive(request);
    std::lock_guard lock(account.mutex);
    if (!account.authorized_locked(request)) return failure(40140125, "access_token 已过期", 401);
    // A missing "cid" means the root here. The web listing below uses the value as sent, so it
    // needs an explicit "0".
    const std::string folder = request.query_value("cid").empty() ? "0" : request.query_value("cid");
    return json_reply(account.page_locked(folder, number_or(request.query_value("offset"), 0),
                                          number_or(request.query_value("limit"), 20)));
  });
  server.on("GET", "/files", [&account](const RecordedRequest& request) {
    account.arrive(request);
    std::lock_guard lock(account.mutex);
    // The whole header is compared, so the cookies must come in kCookie's order and spacing.
    // Expiring the access token has no effect on this route.
    if (request.header("Cookie") != kCookie) return failure(990001, "登录超时，请重新登录", 200);
    return json_reply(account.page_locked(request.query_value("cid"), number_or(request.query_value("offset"), 0),
                                          number_or(request.query_value("limit"), 20)));
  });
  for (const char* path : {"/open/ufile/copy", "/open/ufile/move", "/open/ufile/delete", "/open/ufile/update"}) {
    server.on("POST", path, [&account](const RecordedRequest& request) {
      account.arrive(request);
      std::lock_guard lock(account.mutex);
      if (!account.authorized_locked(request)) return failure(40140125, "access_token 已过期", 401);
      // Folders stay as they are: a deleted or moved file is still listed until the test calls
      // set_folder().
      return json_reply(json::Value{{"state", true}, {"data", json::Value::array()}});
    });
  }
  server.on("POST", "/open/folder/add", [&account](const RecordedRequest& request) {
    account.arrive(request);
    std::lock_guard lock(account.mutex);
    if (!account.authorized_locked(request)) return failure(40140125, "access_token 已过期", 401);
    // Ids run 9000, 9001 and so on. The new folder is not added to any listing.
    const std::uint64_t id = account.next_folder_id++;
    return json_reply(json::Value{
        {"state", true}, {"data", json::Value{{"file_name", request.form_value("file_name")}, {"file_id", id}}}});
  });
  server.on("POST", "/files/batch_rename", [&account](const RecordedRequest& request) {
    account.arrive(request);
    if (request.header("Cookie") != kCookie) return failure(990001, "登录超时，请重新登录", 200);
    json::Value data = json::Value::object();
    for (const auto& [name, value] : request.form) {
      // The prefix has 15 characters and the closing bracket one more, hence the 16.
      // "files_new_name[201]" has 19 characters, so substr(15, 3) yields the id "201". Other form
      // fields are skipped.
      if (name.starts_with("files_new_name[") && name.ends_with("]")) data[name.substr(15, name.size() - 16)] = value;
    }
    return json_reply(json::Value{{"state", true}, {"data", data}});
  });
  // The drive routes get three callbacks instead of the Account: the token check, the cookie check
  // and a copy of all entries. Each call of a check also records an arrival, so one request should
  // use one check once.
  install_drive_routes(server, DriveAccess{[&account](const RecordedRequest& request) {
                                             account.arrive(request);
                                             std::lock_guard lock(account.mutex);
                                             return account.authorized_locked(request);
                                           },
                                           [&account](const RecordedRequest& request) {
                                             account.arrive(request);
                                             return request.header("Cookie") == kCookie;
                                           },
                                           [&account] {
                                             std::lock_guard lock(account.mutex);
                                             std::vector<json::Value> all;
                                             // Folders come in text order of their ids, "10"
                                             // before "9"; entries keep their order within a
                                             // folder.
                                             for (const auto& [id, entries] : account.folders)
                                               all.insert(all.end(), entries.begin(), entries.end());
                                             return all;
                                           }});
}

}  // namespace ovidra::testing
