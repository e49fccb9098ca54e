/*
 * Checks how an HTTP answer becomes either JSON or an error with a code, a message and a retry
 * flag, and how loosely typed JSON fields are read. The three response readers judge the same
 * kinds of failure differently, so each has its own expectations, compared as whole errors. The
 * last test covers the small field readers, mostly at the edges where a value is refused.
 */
#include "cloud/response_checks.h"

#include <gtest/gtest.h>

#include "cloud/json_readers.h"
#include "common/json/strict_reader.h"

namespace ovidra::cloud115 {
namespace {

// Sets only status and body; everything else keeps its default.
http::Response response(int status, std::string body) {
  http::Response answer;
  answer.status = status;
  answer.body = std::move(body);
  return answer;
}

json::Value parse(std::string_view text) { return *json::parse_strict(text); }

struct CheckCase {
  const char* name;
  int status;
  std::string body;
  bool ignore_state;
  const char* api_code;  // nullptr: passes
  // Compared, like the retry flag, only when api_code is set.
  const char* api_message;
  bool api_retryable;
};

// An error value that is not empty means failure, even the integer 0, while code and errno mean
// success at 0, also as text. A code of 0 does not end the search: errno 99 after it still fails.
// Ignoring state skips that one field and leaves the other checks on. Status 500 fails despite a
// good body, and 401 or words asking for a new login give the authorization code, which is not
// retryable.
TEST(ReadApiResponse, FollowsTheServicesWaysOfSpellingFailure) {
  // The message depends on what the service sent: text alone is passed through, text with a code
  // gets the general prefix and the code in front, and without text only the general sentence
  // remains, even when errno is 99.
  const CheckCase cases[] = {
      {"two byte-order marks, state true", 200, "\xEF\xBB\xBF\xEF\xBB\xBF{\"state\":true}", false, nullptr, "", false},
      {"state false with error", 200, R"({"state":false,"error":"坏了"})", false, "cloud_request_failed", "坏了", true},
      {"state ignored, still error", 200, R"({"state":false,"error":"坏了"})", true, "cloud_request_failed", "坏了",
       true},
      {"state ignored alone passes", 200, R"({"state":false})", true, nullptr, "", false},
      {"error 0 integer fails", 200, R"({"error":0})", false, "cloud_request_failed", "0", true},
      {"empty error passes", 200, R"({"error":""})", false, nullptr, "", false},
      {"errno text 0 passes", 200, R"({"errno":"0"})", false, nullptr, "", false},
      {"state 1 code text 0 passes", 200, R"({"state":1,"code":"0"})", false, nullptr, "", false},
      {"code 0 then errno 99", 200, R"({"code":0,"errno":99})", false, "cloud_request_failed", "115 接口请求失败",
       true},
      {"login words", 200, R"({"state":false,"msg":"请重新登录"})", false, "cloud_authorization_expired", "请重新登录",
       false},
      {"login words with errno", 200, R"({"state":false,"msg":"请重新登录","errno":990001})", false,
       "cloud_authorization_expired", "115 接口请求失败（错误码 990001）：请重新登录", false},
      {"401 empty object", 401, "{}", false, "cloud_authorization_expired", "115 接口请求失败", false},
      {"500 success body", 500, R"({"state":true})", false, "cloud_request_failed", "115 接口请求失败", true},
      {"empty body", 200, "", false, "invalid_cloud_response", "115 接口返回了无法识别的数据（HTTP 200）", true},
      {"message beats msg", 200, R"({"state":0,"message":"A","msg":"B","code":"E1"})", false, "cloud_request_failed",
       "115 接口请求失败（错误码 E1）：A", true},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome<json::Value> checked = read_api_response(response(c.status, c.body), c.ignore_state, true);
    if (!c.api_code) {
      // The streamed part is evaluated only when the check fails, so error() is not read from a
      // successful result.
      EXPECT_TRUE(checked.ok()) << checked.error().code;
      continue;
    }
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error(), (CommandError{c.api_code, c.api_message, c.api_retryable}));
  }
}

TEST(ReadOtherResponses, ClassifyTheirOwnWay) {
  // The same 401 that ends the authorization elsewhere is an ordinary, retryable playback failure
  // here.
  Outcome<json::Value> playback = read_playback_response(response(401, "{}"));
  ASSERT_FALSE(playback.ok());
  EXPECT_EQ(playback.error(), (CommandError{"cloud_playback_request_failed", "115 接口请求失败", true}));

  const std::string context = "115 隐藏内容搜索失败";
  struct WebCase {
    int status;
    const char* body;
    CommandError expected;
  };
  // Every message starts with the caller's context, followed by the error code if there is one. A
  // 401 means the web session is unusable and is not retryable; a refused security password has
  // its own code, so the caller can tell it from a general failure.
  const WebCase cases[] = {
      {401, "{}", {"cloud_hidden_session_unavailable", context + "：115 接口请求失败", false}},
      {200,
       R"({"state":false,"error":"安全密钥错误","errno":1})",
       {"cloud_hidden_safe_password_invalid", context + "（错误码 1）：安全密钥错误", true}},
      {200, R"({"state":false,"error":"忙"})", {"cloud_hidden_request_failed", context + "：忙", true}},
      {200, "nope", {"invalid_cloud_response", context + "：115 返回了无法识别的数据（HTTP 200）", true}},
  };
  for (const WebCase& c : cases) {
    Outcome<json::Value> web = read_web_response(response(c.status, c.body), context);
    ASSERT_FALSE(web.ok()) << c.body;
    EXPECT_EQ(web.error(), c.expected) << c.body;
  }
}

TEST(JsonReaders, ReadValuesByTheirRules) {
  // Integers count as true unless zero, and text is matched exactly: "0" is read, "TRUE" is not. A
  // number written as 1.0 is refused rather than rounded.
  EXPECT_EQ(json_bool(parse("true")), true);
  EXPECT_EQ(json_bool(parse("7")), true);
  EXPECT_EQ(json_bool(parse("\"0\"")), false);
  EXPECT_EQ(json_bool(parse("\"TRUE\"")), std::nullopt);
  EXPECT_EQ(json_bool(parse("1.0")), std::nullopt);

  EXPECT_EQ(json_i64(parse("\"+42\"")), 42);
  EXPECT_EQ(json_i64(parse("\"-9223372036854775808\"")), std::numeric_limits<std::int64_t>::min());
  // The two large values exceed the signed 64-bit range, the second by exactly one, and must be
  // refused instead of wrapping. Spaces are not trimmed.
  for (const char* refused : {"\"\"", "\"-\"", "\" 1\"", "1.5", "18446744073709551615", "\"9223372036854775808\""})
    EXPECT_EQ(json_i64(parse(refused)), std::nullopt) << refused;

  EXPECT_EQ(bool_field(parse(R"({"a":"1"})"), "a"), true);
  // A missing key, or a value that is not an object, gives nullopt, so callers can tell it from
  // false.
  EXPECT_EQ(bool_field(parse(R"({"a":"1"})"), "b"), std::nullopt);
  EXPECT_EQ(bool_field(parse("[1]"), "a"), std::nullopt);
  EXPECT_EQ(value_string(parse("-5")), "-5");
  EXPECT_EQ(value_string(parse("18446744073709551615")), std::nullopt);

  const json::Value object = parse(R"({"a":"//cdn/x","b":"http://x","c":"https://","d":"  ","e":12})");
  // An address starting with // gets https: in front. Plain http is refused, and so is a scheme
  // with no host after it.
  EXPECT_EQ(https_url(object, "a"), "https://cdn/x");
  EXPECT_EQ(https_url(object, "b"), std::nullopt);
  EXPECT_EQ(https_url(object, "c"), std::nullopt);
  ASSERT_FALSE(required_string(object, "d").ok());
  // Blank text counts as missing, and the field's name becomes part of both code and message. A
  // number is accepted and turned into text.
  EXPECT_EQ(required_string(object, "d").error(), (CommandError{"missing_d", "115 响应缺少 d", false}));
  EXPECT_EQ(required_string(object, "e").value(), "12");
  EXPECT_EQ(object_field(object, "a").error().code, "missing_a");

  // Keys are visited in alphabetical order, so "a" comes before "z" although it is written later.
  // The array's first element has no url, and the second leads one level further down.
  EXPECT_EQ(nested_url(parse(R"({"z":{"url":"late"},"a":[{"x":1},{"url":{"url":"deep"}}]})")), "deep");
  // The blank cid is passed over, and the number found deeper down is returned as text.
  EXPECT_EQ(first_string_field(parse(R"({"b":{"cid":"  "},"a":{"data":{"cid":42}}})"), {"cid", "id"}), "42");
  // Encoding works on UTF-8 bytes, so é becomes %C3%A9. The slash is encoded too, which keeps a
  // value inside one path or query part.
  EXPECT_EQ(encode("a b/é~"), "a%20b%2F%C3%A9~");
}

}  // namespace
}  // namespace ovidra::cloud115
