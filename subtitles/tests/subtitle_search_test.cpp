/*
 * Checks the subtitle searches of OpenSubtitles and ASSRT against the fake server, along with the
 * label helpers they use. Each search trims and validates its arguments, sends one request, parses
 * the answer strictly and maps usable items to candidates, or returns a CommandError. The tests
 * compare the logged request as well as the result, so wire format and mapping are both fixed.
 * SubtitleServices redirects the endpoints while it lives, so it must be created before a search
 * is called.
 */
#include "subtitles/search/subtitle_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "subtitles/search/subtitle_labels.h"
#include "subtitles/tests/subtitle_fakes.h"

namespace ovidra::subtitles {
namespace {

using testing_fakes::json_reply;
using testing_fakes::SubtitleServices;

std::vector<SubtitleCandidate> candidates(const SearchOutcome& outcome) {
  // A failure is recorded and an empty list returned, so the size checks in the tests stop them
  // before they index into it.
  if (const auto* error = std::get_if<CommandError>(&outcome)) {
    ADD_FAILURE() << error->code << ": " << error->message;
    return {};
  }
  return std::get<std::vector<SubtitleCandidate>>(outcome);
}

CommandError error_of(const SearchOutcome& outcome) {
  if (const auto* error = std::get_if<CommandError>(&outcome)) return *error;
  ADD_FAILURE() << "expected a failure";
  return {};
}

// The files argument is raw JSON and goes in unescaped. The release becomes "R" followed by the
// index, and the whole number 7 as rating lets a test see it formatted as "7.0".
std::string opensubtitles_item(int index, const std::string& files) {
  return R"({"id":")" + std::to_string(index) + R"(","attributes":{"language":"en","release":"R)" +
         std::to_string(index) + R"(","download_count":3,"ratings":7,"files":)" + files + "}}";
}

TEST(OpenSubtitlesSearchTest, SendsTheQueryAndMapsTheAnswer) {
  SubtitleServices services;
  // The four items cover the fallbacks. Item 9 has a blank release and a null file name, so both
  // become "9.srt", and only its first file, 77, is used. Item 10 has no file to download and is
  // dropped. Item 11 takes its format from the extension and, having no rating, shows "0.0". Item
  // 12 has no language and gets the label for an unknown one.
  services.server().reply("GET", "/api/v1/subtitles", json_reply(R"({"total":2,"data":[
        {"id":"9","attributes":{"language":"ze","release":" ","download_count":0,"ratings":8.5,
          "files":[{"file_id":77,"file_name":null},{"file_id":78,"file_name":"other.ass"}],"extra":{"x":[1]}}},
        {"id":"10","attributes":{"files":[]}},
        {"id":"11","attributes":{"language":"fr","release":"Movie.2020","files":[{"file_id":5,"file_name":"m.ASS"}]}},
        {"id":"12","attributes":{"files":[{"file_id":6}]}}]})"));
  // The outer spaces are trimmed from all three arguments, while the space inside the title must
  // reach the service.
  const auto found = candidates(search_opensubtitles("  key  ", " 电影 名 ", " zh-cn "));
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0], (SubtitleCandidate{"9", 77, "9.srt", "9.srt", "0 次下载", "中英双语", "SRT", "8.5"}));
  EXPECT_EQ(found[1], (SubtitleCandidate{"11", 5, "m.ASS", "Movie.2020", "0 次下载", "fr", "ASS", "0.0"}));
  EXPECT_EQ(found[2].language, "未知语言");

  const auto request = services.server().requests_to("/api/v1/subtitles").at(0);
  EXPECT_EQ(request.header("Api-Key"), "key");
  // The ASSRT test expects a different User-Agent, so the value is chosen per service and cannot
  // be shared.
  EXPECT_EQ(request.header("User-Agent"), "Ovidra/0.1.0");
  EXPECT_EQ(request.query, (ovidra::testing::NameValues{{"query", "电影 名"}, {"languages", "zh-cn"}}));
}

TEST(OpenSubtitlesSearchTest, KeepsTheFirstThirtyUsableItemsAndSendsNoBlankLanguage) {
  SubtitleServices services;
  std::string data;
  for (int i = 0; i < 40; ++i)
    data += (i ? "," : "") + opensubtitles_item(i, R"([{"file_id":)" + std::to_string(i + 1) + "}]");
  services.server().reply("GET", "/api/v1/subtitles", json_reply(R"({"data":[)" + data + "]}"));
  const auto found = candidates(search_opensubtitles("k", "q", "   "));
  ASSERT_EQ(found.size(), 30u);
  EXPECT_EQ(found.front().id, "0");
  EXPECT_EQ(found.back().id, "29");
  EXPECT_EQ(found.front().rating, "7.0");
  EXPECT_EQ(found.front().detail, "3 次下载");
  // A blank language leaves the parameter out altogether instead of sending it empty.
  EXPECT_EQ(services.server().requests().at(0).query, (ovidra::testing::NameValues{{"query", "q"}}));
}

TEST(OpenSubtitlesSearchTest, Failures) {
  SubtitleServices services;
  struct Case {
    std::string name;
    ovidra::testing::Reply reply;
    std::string code;
    std::string message;
  };
  // For an error status the service's own message is used as it stands, even when empty, and the
  // status line steps in when the body holds no message. For a 200 the parsing is strict: a
  // duplicate key, trailing text or one field of the wrong type fails the whole answer. The item
  // with the null release has no files and would be dropped anyway, so types are checked before
  // items are filtered.
  const std::vector<Case> cases = {
      {"message text", json_reply(R"({"message":"配额已用完"})", 429), "subtitle_search_rejected", "配额已用完"},
      {"error object", json_reply(R"({"error":{"message":"bad key","error":"x"}})", 401), "subtitle_search_rejected",
       "bad key"},
      {"empty message", json_reply(R"({"message":""})", 400), "subtitle_search_rejected", ""},
      {"not json", json_reply("<html>", 503), "subtitle_search_rejected",
       "OpenSubtitles 搜索失败（HTTP 503 Service Unavailable）"},
      {"unknown status", json_reply("[]", 599), "subtitle_search_rejected",
       "OpenSubtitles 搜索失败（HTTP 599 <unknown status code>）"},
      {"fractional file id", json_reply(R"({"data":[{"id":"1","attributes":{"files":[{"file_id":1.5}]}}]})"),
       "subtitle_search_response_invalid", "OpenSubtitles 返回了无法解析的数据"},
      {"duplicate key", json_reply(R"({"data":[],"data":[]})"), "subtitle_search_response_invalid",
       "OpenSubtitles 返回了无法解析的数据"},
      {"trailing text", json_reply(R"({"data":[]} x)"), "subtitle_search_response_invalid",
       "OpenSubtitles 返回了无法解析的数据"},
      {"null release", json_reply(R"({"data":[{"id":"1","attributes":{"release":null}}]})"),
       "subtitle_search_response_invalid", "OpenSubtitles 返回了无法解析的数据"},
  };
  for (const Case& c : cases) {
    services.server().reply("GET", "/api/v1/subtitles", c.reply);
    const CommandError error = error_of(search_opensubtitles("k", "q", ""));
    EXPECT_EQ(error.code, c.code) << c.name;
    EXPECT_EQ(error.message, c.message) << c.name;
    // Every case in this table is retryable, including the refused key with status 401.
    EXPECT_TRUE(error.retryable) << c.name;
  }
}

TEST(OpenSubtitlesSearchTest, RefusesBlankArgumentsAndBadKeysWithoutSendingOrLeakingThem) {
  SubtitleServices services;
  const CommandError blank = error_of(search_opensubtitles("   ", "q", ""));
  EXPECT_EQ(blank, (CommandError{"subtitle_search_parameters_missing", "字幕搜索需要 OpenSubtitles API Key 和影片名称",
                                 false}));
  EXPECT_EQ(error_of(search_opensubtitles("k", " ", "")).code, "subtitle_search_parameters_missing");
  const CommandError control =
      error_of(search_opensubtitles("se\x01"
                                    "cret",
                                    "q", ""));
  // The whole error is compared, so any piece of the key in the message would fail the test.
  EXPECT_EQ(control, (CommandError{"subtitle_search_network_failed", "连接 OpenSubtitles 失败", true}));
  EXPECT_TRUE(services.server().requests().empty());
}

TEST(OpenSubtitlesSearchTest, AConnectionClosedWithoutAnswerIsANetworkFailure) {
  SubtitleServices services;
  services.server().reply("GET", "/api/v1/subtitles", json_reply("{}"));
  ovidra::testing::Faults faults;
  // The server drops the connection although a reply is registered, so there is no status to
  // report and the code must be the network one.
  faults.close_connection = true;
  services.server().set_faults("GET", "/api/v1/subtitles", faults);
  EXPECT_EQ(error_of(search_opensubtitles("k", "q", "")).code, "subtitle_search_network_failed");
}

// A service that answers a few bytes a second costs a request seconds, not its whole 30 s limit.
TEST(SubtitleServiceLimits, ATricklingServiceIsGivenUpWithinSeconds) {
  SubtitleServices services;
  ovidra::testing::Faults trickle;
  trickle.bytes_per_second = 4;
  for (const char* path : {"/api/v1/subtitles", "/v1/sub/search"}) {
    // At 4 bytes a second these 402 bytes would take about 100 seconds. Leading spaces are valid
    // JSON, so the answer is not wrong, merely slow, and speed is the one reason to give up.
    services.server().reply("GET", path, json_reply(std::string(400, ' ') + "{}"));
    services.server().set_faults("GET", path, trickle);
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(std::holds_alternative<CommandError>(search_opensubtitles("k", "q", "")));
  EXPECT_TRUE(std::holds_alternative<CommandError>(search_assrt("t", "query", "")));
  // Two requests that each ran into a 30 second limit would take 60 seconds, so staying under 40
  // shows that they were cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(40));
  // One request per service: a search that is given up is not tried again, which would double the
  // wait.
  EXPECT_EQ(services.server().requests_to("/api/v1/subtitles").size(), 1u);
  EXPECT_EQ(services.server().requests_to("/v1/sub/search").size(), 1u);
}

std::string assrt_answer(const std::string& subs) { return R"({"status":0,"sub":{"subs":[)" + subs + "]}}"; }

TEST(AssrtSearchTest, SendsTheQueryAndMapsFiltersTheAnswer) {
  SubtitleServices services;
  // Item 42 has an empty native name and falls back to the video name; its blank upload time is
  // left out of the detail, and its score of 150 is capped at "10.0". Item 43 is English and is
  // filtered out for zh-cn. Item 44 has no language and stays, takes its title from the file name,
  // and its negative score becomes "0.0". Item 45 is bilingual and stays, with 85 shown as "8.5".
  services.server().reply("GET", "/v1/sub/search", json_reply(assrt_answer(R"(
        {"id":42,"native_name":"","videoname":"Video","subtype":"VobSub","release_site":"  站点  ","upload_time":" ",
         "lang":{"desc":"简体"},"vote_score":150,"filelist":[{"f":"a.zip","url":"u"}]},
        {"id":43,"native_name":"原名","subtype":"","upload_time":"2020-01-01","lang":{"desc":"英"},"vote_score":85},
        {"id":44,"subtype":"ASS","release_site":"s","upload_time":"t","vote_score":-3},
        {"id":45,"subtype":"SSA","lang":{"desc":"双语"},"vote_score":85})")));
  const auto found = candidates(search_assrt(" tok ", "  abc  ", "zh-cn"));
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0], (SubtitleCandidate{"assrt-42", 42, "assrt-42.sub", "Video", "站点", "简体", "SUB", "10.0"}));
  EXPECT_EQ(found[1],
            (SubtitleCandidate{"assrt-44", 44, "assrt-44.ass", "assrt-44.ass", "s · t", "未知语言", "ASS", "0.0"}));
  EXPECT_EQ(found[2].format, "SSA");
  EXPECT_EQ(found[2].rating, "8.5");

  const auto request = services.server().requests_to("/v1/sub/search").at(0);
  EXPECT_EQ(request.header("authorization"), "Bearer tok");
  EXPECT_EQ(request.header("User-Agent"), "Ovidra/0.2.7");
  // The language is not part of the request, so the filtering above happens on this side, after
  // the answer has arrived.
  EXPECT_EQ(request.query, (ovidra::testing::NameValues{{"q", "abc"}, {"cnt", "15"}, {"is_file", "1"}}));
}

TEST(AssrtSearchTest, StatusAndShapeFailures) {
  SubtitleServices services;
  struct Case {
    std::string name;
    std::string body;
    CommandError error;
  };
  // An answer without "sub" is an empty result, and its blank error marks it as a success for the
  // loop below. Status 20001 is the one rejection here that is not retryable. A "message" that is
  // not text hides the "msg" beside it, so the generic text is used. "errmsg" and "message" fill
  // the same field, so having both makes the answer invalid.
  const std::vector<Case> cases = {
      {"no sub", R"({"status":0})", {}},
      {"token refused", R"({"status":20001,"errmsg":"Token 无效"})", {"subtitle_search_rejected", "Token 无效", false}},
      {"other status", R"({"status":30900})", {"subtitle_search_rejected", "ASSRT 搜索失败（状态 30900）", true}},
      {"blank errmsg", R"({"status":1,"errmsg":"  "})", {"subtitle_search_rejected", "ASSRT 搜索失败（状态 1）", true}},
      {"error object msg", R"({"status":1,"error":{"msg":"m"}})", {"subtitle_search_rejected", "m", true}},
      {"message not text",
       R"({"status":1,"error":{"message":3,"msg":"m"}})",
       {"subtitle_search_rejected", "ASSRT 搜索失败（状态 1）", true}},
      {"two error fields",
       R"({"status":1,"errmsg":"a","message":"b"})",
       {"subtitle_search_response_invalid", "ASSRT 返回了无法解析的数据", true}},
      {"null videoname",
       R"({"status":0,"sub":{"subs":[{"id":1,"videoname":null}]}})",
       {"subtitle_search_response_invalid", "ASSRT 返回了无法解析的数据", true}},
  };
  for (const Case& c : cases) {
    services.server().reply("GET", "/v1/sub/search", json_reply(c.body));
    const SearchOutcome outcome = search_assrt("t", "abc", "");
    // An empty code stands for a search that succeeds with no candidates.
    if (c.error.code.empty()) {
      EXPECT_TRUE(candidates(outcome).empty()) << c.name;
      continue;
    }
    EXPECT_EQ(error_of(outcome), c.error) << c.name;
  }
}

TEST(AssrtSearchTest, ShortQueriesAreRefusedBeforeSending) {
  SubtitleServices services;
  services.server().reply("GET", "/v1/sub/search", json_reply(R"({"status":0})"));
  EXPECT_EQ(
      error_of(search_assrt("t", " ab ", "")),
      (CommandError{"subtitle_search_parameters_missing", "ASSRT 搜索需要个人 Token，影片名称至少 3 个字符", false}));
  EXPECT_EQ(error_of(search_assrt(" ", "abc", "")).code, "subtitle_search_parameters_missing");
  EXPECT_TRUE(services.server().requests().empty());
  // Three Chinese characters meet the minimum, so a short native title can be searched.
  EXPECT_TRUE(candidates(search_assrt("t", "三个字", "")).empty());
  // The count of one belongs to the valid search and confirms that the refused ones sent nothing.
  EXPECT_EQ(services.server().requests().size(), 1u);
}

TEST(SubtitleLabelsTest, Tables) {
  EXPECT_EQ(subtitle_format("a/b.ass"), "ASS");
  EXPECT_EQ(subtitle_format("noext"), "SRT");
  // A leading dot starts a hidden name rather than an extension, and a trailing dot leaves the
  // extension empty. Both fall back to SRT, as does a name without a dot.
  EXPECT_EQ(subtitle_format(".hidden"), "SRT");
  EXPECT_EQ(subtitle_format("name."), "SRT");
  EXPECT_EQ(subtitle_format("x/.."), "SRT");
  EXPECT_EQ(assrt_extension("MicroDVD"), "sub");
  EXPECT_EQ(assrt_extension("Advanced SubStation Alpha(ASS)"), "ass");
  // A result without a language description matches any request, so it is shown rather than lost.
  // The same "英" is refused for zh-cn but accepted for fr, so the filter is not a strict
  // comparison of languages.
  EXPECT_TRUE(assrt_language_matches("", "en"));
  EXPECT_TRUE(assrt_language_matches("繁体 双语", "zh-tw"));
  EXPECT_FALSE(assrt_language_matches("英", "zh-cn"));
  EXPECT_TRUE(assrt_language_matches("英", "fr"));
  EXPECT_EQ(status_line_text(401), "401 Unauthorized");
}

TEST(SubtitleLabelsTest, RejectedBodiesAreDecodedByTheirCharset) {
  http::Response answer;
  answer.status = 400;
  answer.headers = {{"Content-Type", "application/json; charset=GBK"}};
  answer.body = "{\"message\":\"\xD7\xD6\xC4\xBB\"}";  // 字幕 in GBK
  // "f" is the fallback text and must not appear, since the body does hold a message once it is
  // decoded with the declared charset.
  EXPECT_EQ(rejected_answer_message(answer, "f"), "字幕");
  answer.headers.clear();
  // With no charset declared the body is read as UTF-8. The byte FF is not valid there and becomes
  // the replacement character U+FFFD, bytes EF BF BD, so the rest of the message is still usable.
  answer.body = "{\"message\":\"a\xFF\"}";
  EXPECT_EQ(rejected_answer_message(answer, "f"), "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace ovidra::subtitles
