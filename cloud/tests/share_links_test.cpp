/*
 * Checks how a 115 share is created and how the service's answer is read. The first test feeds
 * literal answers to parse_share_result and compares the outcome with the JSON of
 * share_result_json, with no service involved. The others call create_share against the fake cloud
 * and then inspect the requests it recorded. Their setup matters: sign_in_stored provides the
 * login and store_cookie the web session, and a share needs both before anything is sent.
 */
#include "cloud/share_links.h"

#include "cloud/tests/cloud_harness.h"
#include "common/json/strict_reader.h"
#include "common/json/writer.h"

namespace ovidra::cloud115::testing {
namespace {

using ovidra::testing::NameValues;

// Which key wins depends on the reader's order of preference, not on the order in the answer:
// share_title comes first in one case, yet title supplies "a". A blank value does not count as
// found, so a share_code of " " at the top gives way to "d" under data.
TEST(ShareResultReading, EachFieldTakesItsFirstKeyAnywhereInTheAnswer) {
  struct Case {
    const char* name;
    const char* answer;
    const char* result;  // empty: cloud_share_result_invalid
  };
  const Case cases[] = {
      {"flat",
       R"({"share_id":"1","share_url":"https://115.com/s/a","share_code":"a","receive_code":"r",)"
       R"("share_command":"cmd","title":"T"})",
       R"({"shareId":"1","shareUrl":"https://115.com/s/a","shareCode":"a","receiveCode":"r","shareCommand":"cmd","title":"T"})"},
      {"nested under data, numeric id", R"({"data":{"share_id":42,"shareCode":"c","shareTitle":"标题"}})",
       R"({"shareId":"42","shareUrl":null,"shareCode":"c","receiveCode":null,"shareCommand":null,"title":"标题"})"},
      {"link only, fallbacks", R"({"data":{"shareUrl":"https://115.com/s/x","password":"p","share_msg":"m"}})",
       R"({"shareId":null,"shareUrl":"https://115.com/s/x","shareCode":null,"receiveCode":"p","shareCommand":"m","title":null})"},
      {"title preferred over share_title", R"({"share_code":"c","share_title":"b","title":"a","passwd":"w"})",
       R"({"shareId":null,"shareUrl":null,"shareCode":"c","receiveCode":"w","shareCommand":null,"title":"a"})"},
      {"blank values are passed over", R"({"share_code":" ","share_url":"","data":{"share_code":"d"}})",
       R"({"shareId":null,"shareUrl":null,"shareCode":"d","receiveCode":null,"shareCommand":null,"title":null})"},
      {"neither link nor code", R"({"data":{"share_id":"1","title":"x"}})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<json::Value> answer = json::parse_strict(c.answer);
    ASSERT_TRUE(answer);
    Outcome<ShareResult> share = parse_share_result(*answer);
    // An answer with neither link nor code must fail even when it carries an id and a title,
    // because neither of those can be handed on as a share.
    if (std::string_view(c.result).empty()) {
      ASSERT_FALSE(share.ok());
      EXPECT_EQ(share.error(), (CommandError{"cloud_share_result_invalid", "115 未返回可用的分享链接或分享码", true}));
      continue;
    }
    ASSERT_TRUE(share.ok()) << share.error().message;
    // Comparing the whole compact text also pins the field order and that a field not found is
    // written as null instead of being left out.
    EXPECT_EQ(json::write_compact(share_result_json(share.value())), c.result);
  }
}

class ShareLinksTest : public CloudTest {};

TEST_F(ShareLinksTest, ASharePostsTheFormWithTheSessionCookie) {
  sign_in_stored();
  store_cookie();
  // The ids are trimmed, blanks are dropped and the rest joined with a comma, so these three
  // entries are posted as "11,12".
  Outcome<ShareResult> share = create_share(cloud(), {" 11 ", "", "12"});
  ASSERT_TRUE(share.ok()) << share.error().message;
  EXPECT_EQ(share.value().share_code, "swfake11,12");
  EXPECT_EQ(share.value().title, "分享的文件");
  const auto sent = fake.requests_to("/share/send");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(
      sent[0].form,
      (NameValues{
          {"user_id", "10086"}, {"file_ids", "11,12"}, {"ignore_warn", "1"}, {"share_from", "0"}, {"format", "json"}}));
  EXPECT_EQ(sent[0].header("Cookie"), ovidra::testing::FakeCloud::kCookie);
  EXPECT_EQ(sent[0].header("Referer"), "https://115.com/");
  EXPECT_FALSE(sent[0].has_header("Authorization"));
}

TEST_F(ShareLinksTest, WithoutAProfileTheUserIdIsEmpty) {
  sign_in_stored(7200, false);
  store_cookie();
  ASSERT_TRUE(create_share(cloud(), {"5"}).ok());
  EXPECT_EQ(fake.requests_to("/share/send").at(0).form_value("user_id"), "");
}

TEST_F(ShareLinksTest, RefusalsComeBeforeAnyRequest) {
  sign_in_stored();
  // No cookie is stored yet, so getting the empty-ids error here also shows that the ids are
  // checked before the session.
  Outcome<ShareResult> no_ids = create_share(cloud(), {" ", ""});
  ASSERT_FALSE(no_ids.ok());
  EXPECT_EQ(no_ids.error().code, "cloud_file_ids_empty");
  Outcome<ShareResult> no_session = create_share(cloud(), {"5"});
  ASSERT_FALSE(no_session.ok());
  EXPECT_EQ(no_session.error(), (CommandError{"cloud_share_session_unavailable",
                                              "当前登录没有可复用的分享会话，文件浏览和播放不受影响", false}));
  EXPECT_TRUE(fake.requests_to("/share/send").empty());

  store_cookie();
  // Each attempt is cut without an answer. Since the log was empty just before, the three requests
  // counted below all belong to this one create_share call.
  fake.server().set_faults("POST", "/share/send", {.close_connection = true});
  Outcome<ShareResult> lost = create_share(cloud(), {"5"});
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(lost.error(), (CommandError{"cloud_network_error", "115 文件分享创建失败：网络请求失败", true}));
  EXPECT_EQ(fake.requests_to("/share/send").size(), 3u);
}

}  // namespace
}  // namespace ovidra::cloud115::testing
