/*
 * Checks the life of a 115 login: QR sign-in, restart, token renewal, logout, restoring and the
 * move of old token files. Commands act on the state behind cloud(), while the secret store, the
 * profile file and the login lock file hold what outlives it; restart() rebuilds the state from
 * those stores. Tests seed the stores or script the fake server, run a command, then compare the
 * snapshot with the stores and the requests sent. A login must be begun before it can be polled,
 * and a pending one holds the lock file until it ends. Token rules such as the 120-second margin
 * are also checked directly on the small functions behind the commands.
 */
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <future>
#include <thread>

#include "cloud/legacy_tokens.h"
#include "cloud/qr_login.h"
#include "cloud/request_sending.h"
#include "cloud/session_commands.h"
#include "cloud/tests/cloud_harness.h"
#include "cloud/token_upkeep.h"
#include "common/json/strict_reader.h"
#include "common/json/writer.h"
#include "testing/support/temp_folder.h"
#include "testing/support/test_files.h"

namespace ovidra::cloud115::testing {
namespace {

// Comparing the whole JSON text also fixes the order of the keys and the presence of null ones,
// which a field-by-field check would miss.
std::string snapshot_text(Cloud115State& state) { return json::write_compact(snapshot_json(snapshot(state).value())); }

class SessionTest : public CloudTest {
 protected:
  // Status 2 is the confirmed one, so a single poll finishes the login. Failures are recorded with
  // EXPECT because ASSERT returns without a value and cannot be used in a function that returns a
  // snapshot; the empty snapshot only lets the test carry on.
  SessionSnapshot login() {
    fake.script_qr_statuses({2});
    EXPECT_TRUE(begin_115_login(cloud(), false).ok());
    Outcome<SessionSnapshot> confirmed = poll_115_login(cloud());
    EXPECT_TRUE(confirmed.ok()) << confirmed.error().message;
    return confirmed.ok() ? confirmed.value() : SessionSnapshot{};
  }
};

TEST_F(SessionTest, FreshStateIsSignedOutWithEveryKeyNullAndSendsNothing) {
  EXPECT_EQ(
      snapshot_text(cloud()),
      R"({"state":"signedOut","profile":null,"qrCodeUrl":null,"message":null,"errorCode":null,"retryAfterMs":null})");
  // A token with no lifetime left still counts as signed in, because a snapshot neither checks nor
  // renews it. The empty request list confirms that.
  sign_in_stored(/*lifetime=*/0);
  EXPECT_EQ(snapshot(cloud()).value().state, "signedIn");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(SessionTest, StartUpDerivesTheFirstSnapshotFromWhatIsStored) {
  struct Case {
    const char* name;
    std::optional<std::string> token_state;
    std::optional<std::string> refresh_token;
    bool profile;
    const char* state;
    const char* message;
  };
  // The extra key must not make the state unreadable. The unreadable case further down lacks
  // expires_at instead, and there the separate refresh token is enough to stay signed in.
  const std::string valid = R"({"access_token":"a","refresh_token":"r","expires_at":1,"extra":true})";
  const Case cases[] = {
      {"token and profile", valid, std::nullopt, true, "signedIn", "115 开放平台登录状态已保留"},
      {"token without profile", valid, std::nullopt, false, "signedIn", "115 本机登录状态已保留，进入云端时按需校验"},
      {"refresh token only", std::nullopt, "r", false, "signedIn", "115 本机登录状态已保留，进入云端时按需校验"},
      {"unreadable token state, refresh token", R"({"access_token":"a","refresh_token":"r"})", "r", false, "signedIn",
       "115 本机登录状态已保留，进入云端时按需校验"},
      {"unreadable token state alone", "not json", std::nullopt, true, "signedOut", nullptr},
      {"blank refresh token", std::nullopt, "  ", false, "signedOut", nullptr},
  };
  for (const Case& c : cases) {
    // The cases share one home, so both secrets and the profile are cleared first; otherwise one
    // case would inherit what the last one stored.
    SCOPED_TRACE(c.name);
    (void)secrets->remove(kTokenStateItem);
    (void)secrets->remove(kRefreshTokenItem);
    delete_account_profile(home.app_data_dir());
    if (c.token_state) {
      // A set Status holds an error, so ASSERT_FALSE here means that the write succeeded.
      ASSERT_FALSE(secrets->write(kTokenStateItem, *c.token_state));
    }
    if (c.refresh_token) {
      ASSERT_FALSE(secrets->write(kRefreshTokenItem, *c.refresh_token));
    }
    if (c.profile) home.write_file(kProfileFile, R"({"userId":"7","userName":"甲"})");
    // The starting snapshot is worked out when the state is built, so the stores must be filled
    // before this call.
    restart();
    const SessionSnapshot session = snapshot(cloud()).value();
    EXPECT_EQ(session.state, c.state);
    EXPECT_EQ(session.message, c.message ? std::optional<std::string>(c.message) : std::nullopt);
    // A stored profile alone signs no one in, and it is not shown while signed out.
    EXPECT_EQ(session.profile.has_value(), c.profile && std::string(c.state) == "signedIn");
  }
}

TEST_F(SessionTest, CookiesAreUsableOnlyWithAllFourNamedValues) {
  struct Case {
    const char* cookie;
    bool usable;
  };
  // Spaces around names and values are dropped and order details such as a trailing gap do not
  // matter, but names are case-sensitive. A value that is empty or only spaces counts as missing.
  const Case cases[] = {{"UID=1; CID=2; SEID=3; KID=4", true}, {" UID = 1 ;CID=2;  SEID=3;KID= 4 ", true},
                        {"UID=1; CID=2; SEID=3", false},       {"uid=1; CID=2; SEID=3; KID=4", false},
                        {"UID=; CID=2; SEID=3; KID=4", false}, {"UID=  ; CID=2; SEID=3; KID=4", false}};
  for (const Case& c : cases) EXPECT_EQ(is_usable_playback_cookie(c.cookie), c.usable) << c.cookie;
}

TEST_F(SessionTest, QrLoginWithPkceReachesSignedInAndSurvivesARestart) {
  // Statuses 0 and 1 keep the login waiting and 2 confirms it, so the three polls below use them
  // up in order.
  fake.script_qr_statuses({0, 1, 2});
  Outcome<SessionSnapshot> begun = begin_115_login(cloud(), false);
  ASSERT_TRUE(begun.ok()) << begun.error().message;
  EXPECT_EQ(begun.value().state, "authorizing");
  EXPECT_EQ(begun.value().qr_code_url, "https://115.com/scan/?uid=fake-uid");
  EXPECT_EQ(begun.value().retry_after_ms, 1500u);

  const auto device = fake.requests_to("/open/authDeviceCode");
  ASSERT_EQ(device.size(), 1u);
  // The whole form is compared, so an added or reordered field fails as well as a missing one.
  EXPECT_EQ(device[0].form, (ovidra::testing::NameValues{{"client_id", "100195123"},
                                                         {"code_challenge", fake.last_code_challenge()},
                                                         {"code_challenge_method", "sha256"}}));
  EXPECT_EQ(poll_115_login(cloud()).value().message, "等待扫码确认");
  EXPECT_EQ(poll_115_login(cloud()).value().state, "authorizing");
  Outcome<SessionSnapshot> confirmed = poll_115_login(cloud());
  ASSERT_TRUE(confirmed.ok()) << confirmed.error().message;

  const auto exchange = fake.requests_to("/open/deviceCodeToToken");
  ASSERT_EQ(exchange.size(), 1u);
  // The verifier appears only now, in the exchange; the first request carried just its hash. The
  // fake's recorded challenge must therefore match the hash of this value.
  const std::string verifier = exchange[0].form_value("code_verifier");
  EXPECT_EQ(verifier.size(), 64u);
  EXPECT_EQ(verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_EQ(fake.last_code_challenge(), code_challenge(verifier));
  // SHA-256 gives 32 bytes, which take 43 characters in base64url without padding.
  EXPECT_EQ(code_challenge(verifier).size(), 43u);
  const auto polls = fake.requests_to("/get/status/");
  ASSERT_EQ(polls.size(), 3u);
  // The sign is percent-encoded: its space, slash, plus and equals sign would otherwise change the
  // query's meaning.
  EXPECT_EQ(polls[0].target, "/get/status/?uid=fake-uid&time=1700000000&sign=fake%20sign%2F%2B%3D");

  const SessionSnapshot& session = confirmed.value();
  EXPECT_EQ(session.state, "signedIn");
  EXPECT_EQ(session.message, "115 云端账号已连接，文件管理与播放能力已授权");
  EXPECT_EQ(session.profile, (UserProfile{"10086", "测试用户", "https://avatars.115.com/s.png",
                                          "https://avatars.115.com/m.png", std::nullopt}));
  EXPECT_TRUE(home.exists(kProfileFile));
  EXPECT_EQ(load_token_state(*secrets).value()->access_token, fake.access_token());

  // Each login request waits for the login spacing after the previous cloud request.
  const auto arrivals = fake.arrivals();
  for (std::size_t i = 1; i < arrivals.size(); ++i) EXPECT_GE(arrivals[i].at - arrivals[i - 1].at, 1200ms) << i;

  restart();
  // After a restart the snapshot is rebuilt from the saved profile, so it equals the cached form
  // and not the message shown right after login.
  EXPECT_EQ(snapshot(cloud()).value(), cached_signed_in_snapshot(*session.profile));
  // Polling with no login pending is no error while signed in; it just answers with that state.
  EXPECT_EQ(poll_115_login(cloud()).value().state, "signedIn");
}

TEST(Pkce, ChallengeIsBase64UrlOfTheVerifiersSha256) {
  // The worked example of the PKCE standard.
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  const std::string verifier = generate_code_verifier().value();
  EXPECT_EQ(verifier.size(), 64u);
  // A verifier must be new for each login, so two calls may not return the same text.
  EXPECT_NE(generate_code_verifier().value(), verifier);
}

TEST_F(SessionTest, ExpiredAndCancelledCodesEndTheLogin) {
  struct Case {
    int status;
    const char* message;
  };
  for (const Case c : {Case{-1, "二维码已失效，请重新获取"}, Case{-2, "已取消 115 登录，请重新扫码"}}) {
    fake.script_qr_statuses({c.status});
    ASSERT_TRUE(begin_115_login(cloud(), true).ok());
    EXPECT_EQ(poll_115_login(cloud()).value(), error_snapshot(c.message, false));
    // The second poll repeats the stored outcome without asking the server. Two cases with two
    // polls each thus make only two status requests.
    EXPECT_EQ(poll_115_login(cloud()).value(), error_snapshot(c.message, false));
    // The lock file of the ended login is released.
    EXPECT_TRUE(acquire_auth_process_lock(home.app_data_dir()).ok());
  }
  EXPECT_EQ(fake.requests_to("/get/status/").size(), 2u);
}

TEST_F(SessionTest, BeginReusesAPendingLoginUnlessForced) {
  const SessionSnapshot first = begin_115_login(cloud(), false).value();
  EXPECT_EQ(begin_115_login(cloud(), false).value(), first);
  EXPECT_EQ(fake.requests_to("/open/authDeviceCode").size(), 1u);

  // The forced start gives up the pending login even though no new code arrives. What remains is a
  // signed-out snapshot with the progress message, nothing to poll and a free lock.
  fake.server().fail_next("POST", "/open/authDeviceCode", ovidra::testing::Faults{.close_connection = true});
  Outcome<SessionSnapshot> forced = begin_115_login(cloud(), true);
  ASSERT_FALSE(forced.ok());
  EXPECT_EQ(forced.error(), (CommandError{"cloud_network_error", "115 登录接口暂时不可用：网络请求失败", true}));
  EXPECT_EQ(snapshot(cloud()).value(), signed_out_snapshot("正在生成新的 115 授权二维码"));
  EXPECT_EQ(poll_115_login(cloud()).error().code, "login_not_started");
  EXPECT_TRUE(acquire_auth_process_lock(home.app_data_dir()).ok());
}

TEST_F(SessionTest, WithoutAClientIdLoginFailsAtOnceAndSendsNothing) {
  // A variable with no value and one holding only spaces are treated alike.
  for (const char* value : {static_cast<const char*>(nullptr), "   "}) {
    ScopedVariable unset("OVIDRA_OPEN_APP_ID", value);
    Outcome<SessionSnapshot> begun = begin_115_login(cloud(), true);
    ASSERT_FALSE(begun.ok());
    EXPECT_EQ(begun.error().code, "cloud_open_app_id_missing");
    EXPECT_NE(begun.error().message.find("OVIDRA_OPEN_APP_ID"), std::string::npos);
  }
  EXPECT_TRUE(fake.requests().empty());
  // The refusal comes before the session is touched, so the snapshot is still the default one even
  // though the start was forced.
  EXPECT_EQ(snapshot(cloud()).value(), SessionSnapshot{});
}

TEST_F(SessionTest, LogoutLeavesNoSecretAndSignsOut) {
  login();
  // The cookie is stored by hand so that the check for an empty store below covers it along with
  // the tokens.
  ASSERT_FALSE(secrets->write(kCookieItem, ovidra::testing::FakeCloud::kCookie));
  Outcome<SessionSnapshot> out = logout_115(cloud());
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(
      json::write_compact(snapshot_json(out.value())),
      R"({"state":"signedOut","profile":null,"qrCodeUrl":null,"message":"已退出 115 账号","errorCode":null,"retryAfterMs":null})");
  EXPECT_EQ(secrets->size(), 0u);
  EXPECT_FALSE(home.exists(kProfileFile));
  EXPECT_EQ(ensure_access_token(cloud(), false).error(),
            (CommandError{"cloud_not_signed_in", "请先登录 115 生活账号", false}));
  // Rebuilding from the stores shows that nothing left behind can sign the user in again.
  restart();
  EXPECT_EQ(snapshot(cloud()).value().state, "signedOut");
}

TEST_F(SessionTest, TwoRequestsWithAnExpiredTokenShareOneRefresh) {
  // Exactly 120 seconds left is already too little, since a usable token needs more than that.
  // Both callers therefore find a token that must be renewed.
  sign_in_stored(/*lifetime=*/120);
  std::promise<void> go;
  // Both threads wait on one shared future, so they are let go together and their calls are likely
  // to overlap.
  std::shared_future<void> start = go.get_future().share();
  auto ask = [&] {
    start.wait();
    return ensure_access_token(cloud(), false);
  };
  auto first = std::async(std::launch::async, ask);
  auto second = std::async(std::launch::async, ask);
  go.set_value();
  Outcome<AccessGrant> a = first.get();
  Outcome<AccessGrant> b = second.get();
  ASSERT_TRUE(a.ok() && b.ok());
  // The caller that comes second must take the token the first one obtained. A second renewal
  // would send a refresh token that the first had already spent.
  EXPECT_EQ(fake.renewals(), 1);
  EXPECT_EQ(a.value().access_token, fake.access_token());
  EXPECT_EQ(b.value().access_token, fake.access_token());
  EXPECT_EQ(fake.requests_to("/open/refreshToken")[0].form_value("refresh_token"), "fake-refresh-seeded");
  // The renewal also replaces the refresh token, and the new one has to reach the store or the
  // next start would use the old one.
  EXPECT_EQ(load_token_state(*secrets).value()->refresh_token, fake.refresh_token());
}

TEST_F(SessionTest, ForcedRefreshNeverAdoptsTheRefusedToken) {
  sign_in_stored();
  // The stored token still has time left, so only the force flag can cause this renewal. It is
  // meant for a token that the server has refused despite its expiry time.
  Outcome<AccessGrant> forced = ensure_access_token(cloud(), true);
  ASSERT_TRUE(forced.ok());
  EXPECT_NE(forced.value().access_token, "fake-access-seeded");
  EXPECT_EQ(fake.renewals(), 1);
}

TEST_F(SessionTest, ARefusedRefreshTokenSignsOutForANewQrLogin) {
  sign_in_stored(/*lifetime=*/0);
  // The cookie is stored to show that a refused refresh token clears the two token items and the
  // profile but leaves the cookie in place.
  store_cookie();
  fake.revoke_refresh_token();
  Outcome<AccessGrant> grant = ensure_access_token(cloud(), false);
  ASSERT_FALSE(grant.ok());
  EXPECT_EQ(grant.error(),
            (CommandError{"cloud_reauthorization_required", "115 登录授权已失效，请重新扫码授权", false}));
  const SessionSnapshot session = snapshot(cloud()).value();
  EXPECT_EQ(session.state, "error");
  EXPECT_EQ(session.error_code, "cloud_reauthorization_required");
  EXPECT_EQ(session.retry_after_ms, std::nullopt);
  EXPECT_FALSE(secrets->read(kTokenStateItem).value);
  EXPECT_FALSE(secrets->read(kRefreshTokenItem).value);
  EXPECT_TRUE(secrets->read(kCookieItem).value);
  EXPECT_FALSE(home.exists(kProfileFile));
  // With the tokens gone, a later call reports that no one is signed in and does not repeat the
  // request for a new authorization.
  EXPECT_EQ(ensure_access_token(cloud(), false).error().code, "cloud_not_signed_in");
}

TEST_F(SessionTest, AnotherProcessHoldingTheLoginLockIsReportedAtOnce) {
  sign_in_stored(/*lifetime=*/0);
  // The child reports through the first pipe whether it got the lock, and holds it until a byte
  // arrives on the second. This makes the order certain without any sleeping.
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  // The path is built before the fork, so the child needs no memory allocation of its own.
  const std::string lock_path = (home.app_data_dir() / kAuthLockFile).string();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child keeps to plain system calls and leaves through _exit, so it runs none of the
  // parent's destructors or exit handlers. Its lock goes when the process ends.
  if (child == 0) {
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0666);
    const char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? '1' : '0';
    (void)!::write(ready[1], &ok, 1);
    char byte;
    (void)!::read(release[0], &byte, 1);
    ::_exit(0);
  }
  char ok = '0';
  // Blocks until the child has tried the lock, so the commands below cannot run ahead of it.
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, '1');
  // All three results are gathered before any is checked, so the child is released and reaped
  // whatever they turn out to be.
  Outcome<AccessGrant> grant = ensure_access_token(cloud(), false);
  Outcome<SessionSnapshot> begun = begin_115_login(cloud(), true);
  Outcome<SessionSnapshot> out = logout_115(cloud());
  (void)!::write(release[1], "x", 1);
  ::waitpid(child, nullptr, 0);
  for (const CommandError* error : {&grant.error(), &begun.error(), &out.error()}) {
    EXPECT_EQ(*error,
              (CommandError{"cloud_auth_in_use",
                            "另一个 115 测试包正在使用登录状态，请关闭另一个包后再试；播放器不会重复扫码登录", true}));
  }
  EXPECT_EQ(fake.renewals(), 0);
  EXPECT_TRUE(fake.requests_to("/open/authDeviceCode").empty());
}

TEST_F(SessionTest, RenewedTokensThatCannotBeSavedAreStillUsedAndTheUserIsTold) {
  sign_in_stored(/*lifetime=*/60);
  // Writes fail from here on, after the sign-in has been stored. The renewal works on the server,
  // but the new tokens stay in memory only.
  secrets->fail_writes_for_testing(true);
  Outcome<AccessGrant> grant = ensure_access_token(cloud(), false);
  ASSERT_TRUE(grant.ok()) << grant.error().message;
  EXPECT_EQ(grant.value().access_token, fake.access_token());
  const SessionSnapshot session = snapshot(cloud()).value();
  EXPECT_EQ(session.state, "signedIn");
  ASSERT_TRUE(session.message);
  EXPECT_NE(session.message->find("未能保存到 系统钥匙串"), std::string::npos);
  // The store still holds the old token with 60 seconds left, so an answer without a second
  // renewal shows that memory is used ahead of the store.
  EXPECT_EQ(ensure_access_token(cloud(), false).value().access_token, fake.access_token());
  EXPECT_EQ(fake.renewals(), 1);

  // The spent refresh token in the store is not used again: the next renewal takes the one in memory.
  clock.advance(7200s);
  Outcome<AccessGrant> later = ensure_access_token(cloud(), false);
  ASSERT_TRUE(later.ok()) << later.error().message;
  EXPECT_EQ(later.value().access_token, fake.access_token());
  EXPECT_EQ(fake.renewals(), 2);
}

// The file secret store's own faults are named as such, not as the system keyring.
TEST(CredentialStore, FileStoreFaultsNameTheFileNotTheKeyring) {
  ovidra::testing::TempFolder home("cloud-credentials");
  auto store = keychain::make_file_store(home / "secrets");
  // An ordinary write comes first, since mkfifo and create_symlink both need the secrets folder to
  // exist.
  ASSERT_FALSE(store->write("other", "x"));
  // A named pipe under the item's name stands for anything that is not a regular file. Opening one
  // for reading can block until a writer appears, so the store must refuse it and not wait.
  ASSERT_EQ(::mkfifo((home / "secrets/115-account-cookie").c_str(), 0600), 0);
  const auto read = load_keychain_value(*store, "115-account-cookie");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message, "本机凭据文件不是普通文件，已拒绝读取，无法读取 115 登录状态");
  // The link's target does not exist. A write that followed the link would create a file outside
  // the secrets folder.
  std::filesystem::create_symlink(home / "elsewhere", home / "secrets/115-oauth-token-state");
  const Status written = store_persisted_token(*store, TokenState{"a", "r", 1});
  ASSERT_TRUE(written);
  EXPECT_EQ(written->message, "本机凭据文件是符号链接，已拒绝写入，115 登录状态未能保存");
}

TEST_F(SessionTest, APendingQrLoginBlocksNeitherRefreshNorLogout) {
  sign_in_stored(/*lifetime=*/60);
  ASSERT_TRUE(begin_115_login(cloud(), true).ok());
  // The pending login already holds the lock file in this process. The renewal has to work under
  // that lock, because trying to take it a second time fails, as the check after it shows.
  Outcome<AccessGrant> grant = ensure_access_token(cloud(), false);
  ASSERT_TRUE(grant.ok()) << grant.error().message;
  EXPECT_EQ(fake.renewals(), 1);
  EXPECT_FALSE(acquire_auth_process_lock(home.app_data_dir()).ok());

  // Logout also ends the pending login: the lock becomes free and a poll finds nothing to
  // continue.
  Outcome<SessionSnapshot> out = logout_115(cloud());
  ASSERT_TRUE(out.ok()) << out.error().message;
  EXPECT_EQ(out.value().message, "已退出 115 账号");
  EXPECT_TRUE(acquire_auth_process_lock(home.app_data_dir()).ok());
  EXPECT_EQ(poll_115_login(cloud()).error().code, "login_not_started");
}

TEST_F(SessionTest, RestoreReadsTheProfileStoresAndAnswersSignedIn) {
  // The token has 7200 seconds left but no profile is stored, so the profile request is the only
  // one that restoring needs to send.
  sign_in_stored(7200, /*with_profile=*/false);
  EXPECT_EQ(snapshot(cloud()).value().message, "115 本机登录状态已保留，进入云端时按需校验");
  Outcome<SessionSnapshot> restored = restore_115_session(cloud());
  ASSERT_TRUE(restored.ok()) << restored.error().message;
  EXPECT_EQ(restored.value().state, "signedIn");
  EXPECT_EQ(restored.value().message, "115 开放平台登录状态已保留");
  EXPECT_EQ(restored.value().profile->user_id, "10086");
  EXPECT_TRUE(home.exists(kProfileFile));
  EXPECT_EQ(fake.requests_to("/open/user/info").size(), 1u);

  // Once the profile is known, restoring again answers from memory and the total stays at one
  // request.
  EXPECT_EQ(restore_115_session(cloud()).value(), restored.value());
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(SessionTest, RestoreAnswersWithTheStateThatExplainsFailures) {
  // With nothing stored, restoring is no failure; it answers with the default signed-out snapshot.
  EXPECT_EQ(restore_115_session(cloud()).value(), SessionSnapshot{});

  sign_in_stored(/*lifetime=*/0);
  fake.revoke_refresh_token();
  // Restoring reports a login problem through the snapshot's state and not as a failed outcome, so
  // callers have to read the state even when ok() is true.
  Outcome<SessionSnapshot> refused = restore_115_session(cloud());
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(refused.value().state, "error");
  EXPECT_EQ(refused.value().error_code, "cloud_reauthorization_required");
  EXPECT_EQ(refused.value().message, "115 登录授权已失效，请重新扫码授权");

  sign_in_stored(7200, /*with_profile=*/false);
  // By its stored expiry time the token still looks usable, but the server refuses it. Unlike the
  // refused refresh token above, this error state carries a retry delay of 1500 ms.
  fake.expire_access_token();
  Outcome<SessionSnapshot> expired = restore_115_session(cloud());
  ASSERT_TRUE(expired.ok());
  EXPECT_EQ(expired.value().state, "error");
  EXPECT_EQ(expired.value().retry_after_ms, 1500u);
  EXPECT_EQ(expired.value().message, "115 开放平台授权需重新授权，云端文件与播放能力暂不可用");
}

TEST_F(SessionTest, ReauthorizationMarkKeepsAKnownProfile) {
  sign_in_stored();
  // The session stays signed in because the profile is known; only the error code tells that a new
  // authorization is needed.
  const SessionSnapshot marked = mark_session_reauthorization_required(cloud(), "重新授权").value();
  EXPECT_EQ(marked.state, "signedIn");
  EXPECT_TRUE(marked.profile);
  EXPECT_EQ(marked.error_code, "cloud_reauthorization_required");
  EXPECT_EQ(marked.retry_after_ms, std::nullopt);
}

TEST_F(SessionTest, APoisonedStateRefusesEveryCommand) {
  // Poisoning marks the shared state as unusable, and the commands below must answer with an error
  // instead of reading it.
  cloud().inner.poison_for_testing();
  EXPECT_EQ(snapshot(cloud()).error(), (CommandError{"cloud_state_unavailable", "115 服务状态暂时不可用", true}));
  EXPECT_EQ(begin_115_login(cloud(), false).error().code, "cloud_state_unavailable");
  EXPECT_EQ(logout_115(cloud()).error().code, "cloud_state_unavailable");
}

TEST_F(SessionTest, TokenUsabilityAndTokenAnswers) {
  // With the time at 1000, an expiry of 1120 leaves exactly 120 seconds and is refused, while 1121
  // is accepted. An empty access token is refused however late it expires.
  EXPECT_FALSE(is_token_usable(TokenState{"a", "r", 1000 + 120}, 1000));
  EXPECT_TRUE(is_token_usable(TokenState{"a", "r", 1000 + 121}, 1000));
  EXPECT_FALSE(is_token_usable(TokenState{"", "r", 99999}, 1000));
  // Only 5 seconds are left here, so the token is not usable. Adding the 120-second margin to the
  // current time would wrap round to 114 and make the expiry look far away.
  EXPECT_FALSE(is_token_usable(TokenState{"a", "r", std::numeric_limits<std::uint64_t>::max()},
                               std::numeric_limits<std::uint64_t>::max() - 5));
  struct Case {
    const char* data;
    std::uint64_t expires_in;
    const char* refresh;
  };
  // A lifetime may be text, with or without a plus sign. Negative, fractional and null values fall
  // back to 7200 seconds, while 0 is kept as given. A missing refresh token keeps the old one, but
  // an empty one replaces it.
  const Case cases[] = {{R"({"access_token":"a","expires_in":"3600"})", 3600, "old"},
                        {R"({"access_token":"a","expires_in":"+3600","refresh_token":""})", 3600, ""},
                        {R"({"access_token":"a","expires_in":"-1"})", 7200, "old"},
                        {R"({"access_token":"a","expires_in":36.5})", 7200, "old"},
                        {R"({"access_token":"a","expires_in":null})", 7200, "old"},
                        {R"({"access_token":7,"expires_in":0})", 0, "old"}};
  for (const Case& c : cases) {
    const json::Value answer{{"data", *json::parse_strict(c.data)}};
    Outcome<TokenState> token = parse_token(answer, "old", 1000);
    ASSERT_TRUE(token.ok()) << c.data;
    // The lifetime is added to the time passed in, so 3600 seconds from 1000 gives 4600.
    EXPECT_EQ(token.value().expires_at, 1000 + c.expires_in) << c.data;
    EXPECT_EQ(token.value().refresh_token, c.refresh) << c.data;
  }
  // With neither a refresh token in the answer nor an old one to keep, parsing fails, since the
  // session could never be renewed.
  EXPECT_EQ(parse_token(json::Value{{"data", {{"access_token", "a"}}}}, std::nullopt, 0).error().code,
            "missing_refresh_token");
  EXPECT_EQ(parse_token(json::Value{{"data", 1}}, "r", 0).error().code, "missing_data");
}

TEST_F(SessionTest, LegacyTokenFilesMoveIntoTheSecretStoreAndDisappear) {
  const std::filesystem::path legacy = home.home() / "legacy/115-auth.json";
  ovidra::testing::write_test_file(
      legacy, R"({"access_token":"fake-access-old","refresh_token":"fake-refresh-old","expires_at":1900000000})");
  ASSERT_FALSE(import_legacy_tokens(cloud(), legacy));
  EXPECT_FALSE(std::filesystem::exists(legacy));
  EXPECT_EQ(load_token_state(*secrets).value(), (TokenState{"fake-access-old", "fake-refresh-old", 1900000000}));
  EXPECT_EQ(snapshot(cloud()).value().state, "signedIn");

  ovidra::testing::write_test_file(legacy,
                                   R"({"access_token":"fake-access-older","refresh_token":"r","expires_at":1})");
  // A token state already in the store wins over the file. The import still succeeds and removes
  // the file, so it is not offered again.
  ASSERT_FALSE(import_legacy_tokens(cloud(), legacy));
  EXPECT_EQ(load_token_state(*secrets).value()->access_token, "fake-access-old");
  EXPECT_FALSE(std::filesystem::exists(legacy));

  // A file that cannot be read as tokens holds nothing worth keeping and is removed too, without
  // an error.
  ovidra::testing::write_test_file(legacy, "garbage");
  ASSERT_FALSE(import_legacy_tokens(cloud(), legacy));
  EXPECT_FALSE(std::filesystem::exists(legacy));

  (void)secrets->remove(kTokenStateItem);
  // The stored state has just been removed, so this import really has to write. As the write
  // fails, the file must stay, because it is the only copy of the tokens.
  secrets->fail_writes_for_testing(true);
  ovidra::testing::write_test_file(legacy, R"({"access_token":"fake-access-x","refresh_token":"r","expires_at":1})");
  EXPECT_TRUE(import_legacy_tokens(cloud(), legacy));
  EXPECT_TRUE(std::filesystem::exists(legacy));
}

TEST_F(SessionTest, LogLinesNameOperationsButNeverSecrets) {
  login();
  // Three closed connections use up all attempts, so the call ends in an error and its failure is
  // logged.
  fake.server().fail_next("GET", "/open/ufile/files", ovidra::testing::Faults{.close_connection = true}, 3);
  EXPECT_EQ(send_cloud_request(
                cloud(), cloned_client(cloud()).value(), 0ns,
                [&] {
                  http::Request request;
                  // The query and the header both carry values that must not reach the log. The
                  // line expected below has the path without its query.
                  request.url = cloud().endpoints().cloud_open + "/open/ufile/files?cid=1&sign=x";
                  request.add_header("Authorization", "Bearer " + fake.access_token(), true);
                  return request;
                }(),
                "ctx", true)
                .error()
                .code,
            "cloud_network_error");
  ASSERT_TRUE(begin_115_login(cloud(), true).ok());
  fake.server().fail_next("GET", "/get/status/", ovidra::testing::Faults{.close_connection = true});
  EXPECT_EQ(poll_115_login(cloud()).error().code, "cloud_network_error");
  http::Request outside;
  // A plain http address is one that the cookie is withheld from, so this call covers the refusal
  // as well, with a real cookie value at hand.
  outside.url = "http://webapi.115.com/files";
  apply_playback_request_headers(outside, ovidra::testing::FakeCloud::kCookie, cloud().endpoints());

  const std::vector<std::string> lines = log.lines();
  EXPECT_GE(lines.size(), 5u);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& line) { return line == "GET /open/ufile/files failed: network"; }));
  // The destructor checks every captured line against the tokens, cookie, verifier and signed queries.
}

}  // namespace
}  // namespace ovidra::cloud115::testing
