/*
 * Drives the hidden-content switch against a fake cloud server and checks what is offered, sent,
 * refused and dropped from the caches. Each test starts signed in with stored credentials but
 * without a session cookie; store_cookie adds the cookie that the switch depends on. The tests
 * call set_hidden_visibility and then read two things back: the requests the fake server recorded,
 * and the listing and search caches held in the shared cloud state.
 */
#include "cloud/hidden_mode.h"

#include "cloud/file_search.h"
#include "cloud/listing_cache.h"
#include "cloud/tests/cloud_harness.h"
#include "common/json/writer.h"
#include "testing/fake_cloud/drive_routes.h"

namespace ovidra::cloud115::testing {
namespace {

using ovidra::testing::kSafePassword;
using ovidra::testing::NameValues;

class HiddenModeTest : public CloudTest {
 protected:
  void SetUp() override {
    forbidden_log_texts().push_back(kSafePassword);
    sign_in_stored();
  }
  // Erasing by value takes out the entry SetUp pushed, so the password does not stay in the list
  // of forbidden log texts once the test is over.
  void TearDown() override { std::erase(forbidden_log_texts(), std::string(kSafePassword)); }

  // Keys come back in the map's own iteration order. The callers compare them as a vector, so that
  // order is part of what they check.
  std::vector<std::string> listing_keys() {
    std::vector<std::string> keys;
    for (const auto& [key, entry] : *cloud().directory_cache.lock()) keys.push_back(key);
    return keys;
  }
  std::size_t switches() { return fake.requests_to("/files/hiddenswitch").size(); }
};

TEST_F(HiddenModeTest, TheCapabilityFollowsTheSessionCookie) {
  Outcome<HiddenContentCapability> without = hidden_content_capability(cloud());
  ASSERT_TRUE(without.ok());
  EXPECT_EQ(json::write_compact(hidden_capability_json(without.value())),
            R"({"available":false,"requiresSafePassword":false,)"
            R"("reason":"当前仅有开放平台目录授权，无法在客户端验证隐藏模式；需要可用的 115 会话"})");
  store_cookie();
  Outcome<HiddenContentCapability> with = hidden_content_capability(cloud());
  ASSERT_TRUE(with.ok());
  EXPECT_EQ(json::write_compact(hidden_capability_json(with.value())),
            R"({"available":true,"requiresSafePassword":true,"reason":null})");
  // Both answers come from stored state alone: asking for the capability must not cause network
  // traffic, with or without the cookie.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(HiddenModeTest, OnlyAValidSafePasswordIsEverSent) {
  store_cookie();
  struct Case {
    bool show;
    std::optional<std::string> password;
    std::optional<NameValues> form;  // nothing: refused before any request
  };
  // To show hidden items the password must be exactly six ASCII digits. " 12345" is six characters
  // long but is refused untrimmed, and six full-width digits are refused too. To hide them no
  // password is needed, and whatever is passed, malformed or valid, is left out of the form.
  const Case cases[] = {
      {true, "12345", std::nullopt},
      {true, "1234567", std::nullopt},
      {true, "12a456", std::nullopt},
      {true, " 12345", std::nullopt},
      {true, "２４６８１０", std::nullopt},
      {true, std::nullopt, std::nullopt},
      {true, kSafePassword, NameValues{{"show", "1"}, {"safe_pwd", kSafePassword}}},
      {false, std::nullopt, NameValues{{"show", "0"}}},
      {false, "12a", NameValues{{"show", "0"}}},
      {false, kSafePassword, NameValues{{"show", "0"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password.value_or("(none)") + (c.show ? " show" : " hide"));
    // The recorder is emptied for each case, because the checks below count requests and would
    // otherwise see those of earlier cases.
    fake.server().clear_requests();
    Outcome<bool> result = set_hidden_visibility(cloud(), c.show, c.password);
    const auto sent = fake.requests_to("/files/hiddenswitch");
    if (!c.form) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), (CommandError{"cloud_hidden_safe_password_invalid", "请输入 6 位数字安全密码", false}));
      // Looks at the whole request log, not just the switch route, so a refused password must not
      // trigger any other call either.
      EXPECT_TRUE(fake.requests().empty());
      continue;
    }
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result.value(), c.show);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].form, *c.form);
    EXPECT_EQ(sent[0].header("Cookie"), ovidra::testing::FakeCloud::kCookie);
    EXPECT_EQ(sent[0].header("Referer"), "https://115.com/");
  }
}

TEST_F(HiddenModeTest, WithoutASessionTheSessionErrorComesFirst) {
  // "1" is also a malformed password, yet the session error is the one reported, so the session is
  // checked before the password. Showing and hiding share the error code but carry different
  // messages.
  Outcome<bool> show = set_hidden_visibility(cloud(), true, "1");
  ASSERT_FALSE(show.ok());
  EXPECT_EQ(show.error(), (CommandError{"cloud_hidden_session_unavailable",
                                        "无法验证隐藏模式：当前没有可用的 115 会话，请先完成 115 账号登录", false}));
  Outcome<bool> hide = set_hidden_visibility(cloud(), false, std::nullopt);
  ASSERT_FALSE(hide.ok());
  EXPECT_EQ(hide.error(),
            (CommandError{"cloud_hidden_session_unavailable", "隐藏模式会在本次网盘会话结束时自动收起", false}));
  EXPECT_EQ(switches(), 0u);
}

TEST_F(HiddenModeTest, ASwitchClearsHiddenListingsAndSearchesOnlyAfterTheServiceAgrees) {
  store_cookie();
  const auto fill = [&] {
    // Fills plain and hidden variants side by side: four listings, and two searches whose keys
    // differ only in the last argument, the include-hidden flag.
    for (const char* key : {"root", "hidden:root", "7", "hidden:7"}) store_directory_cache(cloud(), key, {});
    store_search(cloud().search_cache, search_cache_key("a", std::nullopt, 0, {}, false), {}, now());
    store_search(cloud().search_cache, search_cache_key("a", std::nullopt, 0, {}, true), {}, now());
  };
  fill();
  fake.server().reply("POST", "/files/hiddenswitch",
                      {.body = R"({"state":false,"errno":990009,"error":"安全密钥错误"})"});
  // "135790" passes the local six-digit check and reaches the service, whose errno 990009 is
  // mapped to the same code as a local refusal. The caches must still hold all four listings and
  // both searches.
  Outcome<bool> refused = set_hidden_visibility(cloud(), true, "135790");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "cloud_hidden_safe_password_invalid");
  EXPECT_EQ(listing_keys().size(), 4u);
  EXPECT_EQ(cloud().search_cache.lock()->size(), 2u);

  fake.server().reply("POST", "/files/hiddenswitch", {.body = R"({"state":true})"});
  Outcome<bool> shown = set_hidden_visibility(cloud(), true, kSafePassword);
  ASSERT_TRUE(shown.ok()) << shown.error().message;
  // Just the keys starting with "hidden:" are gone. "7" sorts before "root", which is why it is
  // expected first.
  EXPECT_EQ(listing_keys(), (std::vector<std::string>{"7", "root"}));
  ASSERT_EQ(cloud().search_cache.lock()->size(), 1u);
  EXPECT_FALSE(cloud().search_cache.lock()->begin()->first.include_hidden);
  EXPECT_EQ(switches(), 2u);  // each sent once
}

}  // namespace
}  // namespace ovidra::cloud115::testing
