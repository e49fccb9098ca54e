/*
 * These tests check how subtitles for a cloud video are named, gathered and cached. The plain
 * tests call the name and candidate functions directly. The fixture tests run the whole
 * preparation against the fake service, which supplies subtitles by pick code and by files lying
 * in the video's folder. Both sources end as downloads under /subs/, so counting requests to that
 * path shows what came from the network and what from the cache folder. The order of the calls
 * inside a test matters, since later calls find the files and tokens that earlier ones left.
 */
#include "cloud/cloud_subtitles.h"

#include <filesystem>
#include <fstream>
#include <thread>

#include "cloud/tests/cloud_harness.h"
#include "common/files/read_file.h"
#include "common/json/strict_reader.h"

namespace ovidra::cloud115::testing {
namespace {

using ovidra::testing::FakeCloud;
using ovidra::testing::RecordedRequest;
using ovidra::testing::Reply;

json::Value parsed_subtitles(std::string_view text) { return *json::parse_strict(text); }

// Matching and rank are checked separately because neither follows from the other.
// "Movie.2019.mkv" against itself has rank 0, as the stems are equal, yet is no match because mkv
// is not a subtitle extension. "Movie.2019-forced.srt" matches with rank 4, the same rank that the
// unrelated "Other.srt" gets without matching.
TEST(CloudSubtitleNames, MatchAndRankFollowTheVideoStem) {
  struct Case {
    const char* video;
    const char* file;
    bool matches;
    int rank;
  };
  // A lower rank is better: 0 for the bare stem, 1 for the chs and 简体 names, 2 for zh-tw and 双语, 3
  // for English, 4 for the rest. After the stem a dot, dash or underscore may follow, but not a
  // space, so "Movie.2019 cd1.srt" is refused. The last row shows that blanks before the video
  // name and differences in case do not count.
  const Case cases[] = {
      {"Movie.2019.mkv", "Movie.2019.chs.srt", true, 1},
      {"Movie.2019.mkv", "Movie.2019.srt", true, 0},
      {"Movie.2019.mkv", "Movie.2019.en.ass", true, 3},
      {"Movie.2019.mkv", "Movie.2019-forced.srt", true, 4},
      {"Movie.2019.mkv", "Movie.2019 cd1.srt", false, 4},
      {"Movie.2019.mkv", "Movie.2019.mkv", false, 0},
      {"Movie.mkv", "Movie.cht.srt", true, 4},
      {"Movie.mkv", "Movie.zh-tw.srt", true, 2},
      {"Movie.mkv", "Movie.English.srt", true, 3},
      {"Movie.mkv", "MOVIE_双语.SRT", true, 2},
      {"Movie.mkv", "Movie.subtitles", false, 0},
      {"Movie.mkv", "Other.srt", false, 4},
      {"  Film.mp4", "film.简体.vtt", true, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matching_subtitle_name(c.video, c.file), c.matches) << c.video << " / " << c.file;
    EXPECT_EQ(subtitle_match_rank(c.video, c.file), c.rank) << c.video << " / " << c.file;
  }
}

TEST(CloudSubtitleNames, ExtensionAndLanguageLabels) {
  EXPECT_EQ(subtitle_extension("a.ASS"), "ass");
  EXPECT_EQ(subtitle_extension("a.lrc"), "lrc");
  // The whole extension has to be known: "srtx" does not pass for starting with "srt", and a name
  // without a dot has no extension at all.
  EXPECT_EQ(subtitle_extension("a.srtx"), std::nullopt);
  EXPECT_EQ(subtitle_extension("srt"), std::nullopt);
  struct Case {
    const char* name;
    const char* label;
  };
  // A language mark is found after a dot or an underscore and in any case, and a name without one
  // gets 自动识别 rather than an empty label.
  const Case cases[] = {
      {"Movie.en.srt", "English"},     {"movie_en.srt", "English"},   {"Movie.ENGLISH.srt", "English"},
      {"Movie.CHT.srt", "繁体中文"},   {"电影.繁中.ass", "繁体中文"}, {"Movie.chs.srt", "简体中文"},
      {"Movie.zh-CN.srt", "简体中文"}, {"电影.简体.srt", "简体中文"}, {"Movie.srt", "自动识别"}};
  for (const Case& c : cases) EXPECT_EQ(subtitle_language(c.name), c.label) << c.name;
}

TEST(CloudSubtitleCandidates, ServiceEntriesAreReadFieldByField) {
  // Six entries go in and three come out. The plain http address, the bare string and the object
  // without a url are dropped one by one, without failing the rest. The autoload entry comes
  // first, ahead of the list.
  const auto candidates = parse_open_subtitle_candidates(parsed_subtitles(R"({"state":true,"data":{
      "autoload":{"url":"https://cdn.115.com/s/1.srt","title":"中文","sid":"s1","language":"简体中文","type":".ASS"},
      "list":[{"url":"http://cdn.115.com/s/2.srt","title":"plain http"},
              {"url":"https://cdn.115.com/s/3.vtt","language":"English"},
              {"url":"https://cdn.115.com/s/4","file_name":"x.lrc","file_id":77},
              "not an object",
              {"title":"no url"}]}})"));
  ASSERT_EQ(candidates.size(), 3u);
  EXPECT_EQ(candidates[0].id, "s1");
  EXPECT_EQ(candidates[0].format, "ass");
  EXPECT_EQ(candidates[0].language, "简体中文");
  // This entry has only a url and a language, so the title falls back to the language and the id
  // to the url. The format becomes "srt" although the url ends in .vtt: that ending is not
  // consulted.
  EXPECT_EQ(candidates[1].title, "English");
  EXPECT_EQ(candidates[1].id, "https://cdn.115.com/s/3.vtt");
  EXPECT_EQ(candidates[1].format, "srt");
  // The numeric file_id 77 is read as text, the format comes from the ending of file_name, and a
  // missing language becomes 未知.
  EXPECT_EQ(candidates[2].id, "77");
  EXPECT_EQ(candidates[2].format, "lrc");
  EXPECT_EQ(candidates[2].language, "未知");
  EXPECT_TRUE(parse_open_subtitle_candidates(parsed_subtitles(R"({"data":[]})")).empty());
}

TEST(CloudSubtitleCandidates, CacheNameIsTheDigestOfIdAndUrl) {
  const std::string name = subtitle_cache_name({"s1", "t", "l", "srt", "https://cdn.115.com/s/1.srt"});
  // 32 bytes in base64 without padding take 43 characters (256 bits / 6, rounded up), and ".srt"
  // adds 4. The name must work as a file name, hence the check below that the characters +, / and
  // = do not occur.
  EXPECT_EQ(name.size(), 43u + 4u);
  EXPECT_TRUE(name.ends_with(".srt"));
  EXPECT_EQ(name.find_first_of("+/="), std::string::npos);
  // The id is part of the digest, so the same url under another id gets a file of its own.
  EXPECT_NE(name, subtitle_cache_name({"s2", "t", "l", "srt", "https://cdn.115.com/s/1.srt"}));
}

// Signs in and answers the subtitle request from a text that each test can replace, and adds
// helpers for folder files and download counts.
class CloudSubtitlesTest : public CloudTest {
 protected:
  void SetUp() override {
    sign_in_stored();
    // The handler reads service_answer when a request arrives, so a test may still change it after
    // SetUp. A request without a valid token gets 401 before any answer is given.
    fake.server().on("GET", "/open/video/subtitle", [this](const RecordedRequest& request) {
      if (!fake.authorized(request)) return Reply{.status = 401, .headers = {}, .body = R"({"state":false})"};
      return Reply{.status = 200, .headers = {}, .body = service_answer, .content_type = "application/json"};
    });
  }

  // A same-folder file named `name`, with pick code `pick`, downloadable at /subs/<pick>.
  json::Value folder_file(const std::string& id, const std::string& name, const std::string& pick) {
    // Three things must agree for a folder file to be fetched: the pick code of the listing entry,
    // the download answer stored under that pick code, and the path served below. For pick "ps0"
    // the url ends in /subs/ps0. The body contains the file name, so files differ in content.
    fake.set_video_answers(
        pick, {.download = json::Value{{"state", true}, {"data", {{id, {{"url", {{"url", subs_url(pick)}}}}}}}}});
    fake.server().serve_bytes("/subs/" + pick, "1\n00:00:01,000 --> 00:00:02,000\n" + name + "\n");
    return json::Value{{"fid", id}, {"cid", "500"}, {"fc", "1"}, {"fn", name}, {"pc", pick}};
  }

  static std::string subs_url(const std::string& name) { return "https://cdn.115.com/subs/" + name; }
  std::size_t downloads() const {
    std::size_t count = 0;
    // Requests are counted, not successes, so a download answered with 404 counts as well.
    for (const RecordedRequest& request : fake.requests()) count += request.path.starts_with("/subs/") ? 1 : 0;
    return count;
  }

  std::string service_answer = R"({"state":true,"data":{}})";
};

// With nothing to ask for, the call still succeeds with an empty array and still creates the cache
// folder.
TEST_F(CloudSubtitlesTest, BlankPickCodeAndNoFolderAskNothing) {
  Outcome<json::Value> items = prepare_115_matching_subtitles(cloud(), "  ", std::nullopt, "Movie.mkv");
  ASSERT_TRUE(items.ok()) << items.error().message;
  EXPECT_EQ(items.value(), json::Value::array());
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_TRUE(std::filesystem::is_directory(home.app_data_dir() / "subtitles" / "cloud115"));
}

TEST_F(CloudSubtitlesTest, GathersRanksDeduplicatesAndReusesTheCache) {
  fake.server().serve_bytes("/subs/service.srt", "1\n00:00:01,000 --> 00:00:02,000\n服务\n");
  // The autoload entry and the first list entry share one url under the ids a1 and a2, which makes
  // them duplicates. The third url is never served, so its download gets a 404.
  service_answer = R"({"state":true,"data":{
      "autoload":{"url":")" +
                   subs_url("service.srt") + R"(","title":"自动","sid":"a1","language":"简体中文"},
      "list":[{"url":")" +
                   subs_url("service.srt") + R"(","title":"again","sid":"a2"},
              {"url":")" +
                   subs_url("missing.srt") + R"(","title":"gone","sid":"a3","type":"srt"}]}})";
  std::vector<json::Value> entries = {
      json::Value{{"fid", "900"}, {"cid", "500"}, {"fc", "1"}, {"fn", "Movie.2019.mkv"}, {"pc", "pcv"}}};
  const char* const names[] = {"Movie.2019.chs.srt", "Movie.2019-forced.srt", "Movie.2019.srt",    "Movie.2019.en.ass",
                               "Movie.2019 cd1.srt", "Movie.2019.x1.srt",     "Movie.2019.x2.srt", "Movie.2019.x3.srt",
                               "Movie.2019.x4.srt",  "Movie.2019.x5.srt",     "Movie.2019.x6.srt"};
  int n = 0;
  // Each file gets its own id and pick code by position: the first is 1000 with ps0, the eleventh
  // 1010 with ps10.
  for (const char* name : names) {
    const std::string pick = "ps" + std::to_string(n);
    entries.push_back(folder_file(std::to_string(1000 + n), name, pick));
    ++n;
  }
  fake.set_folder("500", entries);

  Outcome<json::Value> items = prepare_115_matching_subtitles(cloud(), " pcv ", "500", "Movie.2019.mkv");
  ASSERT_TRUE(items.ok()) << items.error().message;
  std::vector<std::string> labels;
  for (const json::Value& item : items.value()) labels.push_back(item["label"].get<std::string>());
  // The service's subtitle once (under its first id), the 404 left out, then the 8 best of the
  // folder's 10 matches by rank (the spaced name does not match).
  EXPECT_EQ(labels, (std::vector<std::string>{"自动", "Movie.2019.srt", "Movie.2019.chs.srt", "Movie.2019.en.ass",
                                              "Movie.2019-forced.srt", "Movie.2019.x1.srt", "Movie.2019.x2.srt",
                                              "Movie.2019.x3.srt", "Movie.2019.x4.srt"}));
  // The pick code was passed as " pcv ", so this also shows that it is trimmed before it is sent.
  EXPECT_EQ(fake.requests_to("/open/video/subtitle").at(0).query_value("pick_code"), "pcv");
  // Ten names match, but download addresses are asked for only eight: the list is cut by rank
  // before any address is resolved, not afterwards.
  EXPECT_EQ(fake.requests_to("/open/ufile/downurl").size(), 8u);
  const json::Value& first = items.value()[0];
  EXPECT_EQ(first["id"], "a1");
  EXPECT_EQ(first["language"], "简体中文");
  EXPECT_EQ(first["format"], "SRT");
  const std::filesystem::path path = first["path"].get<std::string>();
  EXPECT_EQ(path.parent_path(), home.app_data_dir() / "subtitles" / "cloud115");
  EXPECT_EQ(path.filename().string().size(), 47u);
  EXPECT_EQ(items.value()[3]["format"], "ASS");
  EXPECT_EQ(items.value()[3]["language"], "English");
  const std::size_t first_downloads = downloads();
  EXPECT_EQ(first_downloads, 10u);  // service.srt once, missing.srt, 8 folder files
  // A download that was committed or given up must leave no .part file behind in the cache folder.
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
    EXPECT_FALSE(entry.path().string().ends_with(".part")) << entry.path();
  }

  Outcome<json::Value> again = prepare_115_matching_subtitles(cloud(), "pcv", "500", "Movie.2019.mkv");
  ASSERT_TRUE(again.ok());
  // The cached result has to equal the first one in full, including paths and order, not just hold
  // the same files.
  EXPECT_EQ(again.value(), items.value());
  EXPECT_EQ(downloads(), first_downloads + 1);  // only the 404 is asked again; every file came from the cache
}

TEST_F(CloudSubtitlesTest, CallsAtTheSameMomentEachCommitTheirOwnDownload) {
  const std::string body = "1\n00:00:01,000 --> 00:00:02,000\n同时\n";
  fake.server().serve_bytes("/subs/same.srt", body);
  // The delay keeps the first download open while the second call starts, so neither finds a
  // finished file in the cache.
  fake.server().set_faults("GET", "/subs/same.srt", {.delay = std::chrono::milliseconds(300)});
  service_answer = R"({"state":true,"data":{"list":[{"url":")" + subs_url("same.srt") + R"(","sid":"same"}]}})";
  // The state is created on first use without a lock, so it has to exist before two threads call
  // cloud().
  cloud();
  std::optional<Outcome<json::Value>> results[2];
  {
    // Both threads join at the end of this block, so the results are complete before the loop
    // below reads them.
    std::jthread first([&] { results[0] = prepare_115_matching_subtitles(cloud(), "pcv", std::nullopt, "Movie.mkv"); });
    std::jthread second(
        [&] { results[1] = prepare_115_matching_subtitles(cloud(), "pcv", std::nullopt, "Movie.mkv"); });
  }
  for (const auto& result : results) {
    ASSERT_TRUE(result && result->ok()) << (result ? result->error().code : "no result");
    ASSERT_EQ(result->value().size(), 1u);
  }
  // Neither call waits for the other: each downloads by itself, and both end at the same cache
  // file, which must hold one whole body.
  EXPECT_EQ(downloads(), 2u);
  const std::filesystem::path path = results[0]->value()[0]["path"].get<std::string>();
  std::error_code error;
  EXPECT_EQ(files::read_file(path, error), body);
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) entries += entry.exists() ? 1 : 0;
  EXPECT_EQ(entries, 1u);  // no temporary file left beside it
}

TEST_F(CloudSubtitlesTest, FailuresEndTheCallWithTheirCodes) {
  service_answer = R"({"state":true,"data":{"list":[{"url":"https://cdn.115.com/subs/x.srt","sid":"x"}]}})";
  // A broken connection ends the whole call with a retryable error, unlike the 404 in the test
  // above, which only leaves that one subtitle out.
  fake.server().set_faults("GET", "/subs/x.srt", {.close_connection = true});
  Outcome<json::Value> items = prepare_115_matching_subtitles(cloud(), "pcv", std::nullopt, "Movie.mkv");
  ASSERT_FALSE(items.ok());
  EXPECT_EQ(items.error().code, "cloud_network_error");
  EXPECT_TRUE(items.error().retryable);

  // With the access token expired and the refresh token revoked, a renewal cannot succeed, so the
  // call has to fail.
  fake.expire_access_token();
  fake.revoke_refresh_token();
  Outcome<json::Value> refused = prepare_115_matching_subtitles(cloud(), "pcv", std::nullopt, "Movie.mkv");
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(fake.requests_to("/open/video/subtitle").size() >= 1u);

  std::filesystem::create_directories(home.app_data_dir() / "subtitles");
  // An ordinary file takes the place of the cache folder, so the folder cannot be created.
  std::filesystem::remove_all(home.app_data_dir() / "subtitles" / "cloud115");
  { std::ofstream(home.app_data_dir() / "subtitles" / "cloud115") << "a file in the way"; }
  // Pick code and folder are both empty here, so the error shows that the cache folder is prepared
  // even when there is nothing to fetch.
  Outcome<json::Value> blocked = prepare_115_matching_subtitles(cloud(), "", std::nullopt, "Movie.mkv");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().code, "cloud_subtitle_cache_unavailable");
}

}  // namespace
}  // namespace ovidra::cloud115::testing
