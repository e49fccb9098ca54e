/*
 * Checks how playback positions are reported to and read from the cloud. With a session cookie the
 * web interface is tried first; if it answers with a refusal, video goes on to the open platform
 * while music stops there. Without a cookie, video reports go straight to the open platform.
 * Reports are throttled per file and reads are cached, so the tests move the fake clock and count
 * requests by method and route. The final test covers the answer parser alone.
 */
#include "cloud/playback_history.h"

#include "cloud/cache_block.h"
#include "cloud/tests/cloud_harness.h"
#include "common/json/strict_reader.h"
#include "common/json/writer.h"

namespace ovidra::cloud115::testing {
namespace {

using ovidra::testing::NameValues;

constexpr std::string_view kVideo = "视频";
// The surrounding spaces are deliberate input: the kind has to be trimmed before it is recognised.
constexpr std::string_view kMusic = " 音乐 ";
constexpr const char* kRefusedCheck = R"({"state":false,"errno":911,"error":"操作失败"})";

class PlaybackHistoryTest : public CloudTest {
 protected:
  void SetUp() override { sign_in_stored(); }

  std::size_t web_posts() { return count("POST", "/files/history"); }
  std::size_t web_reads() { return count("GET", "/files/history"); }
  std::size_t open_posts() { return count("POST", "/open/video/history"); }
  std::size_t open_reads() { return count("GET", "/open/video/history"); }

  // Reports and reads share one path on each interface and differ only in method, so the path
  // alone would mix the two.
  std::size_t count(std::string_view method, std::string_view path) {
    std::size_t n = 0;
    for (const auto& request : fake.requests_to(path)) n += request.method == method ? 1 : 0;
    return n;
  }

  void refuse_web_checks() {
    fake.server().reply("POST", "/files/history", {.body = kRefusedCheck});
    fake.server().reply("GET", "/files/history", {.body = kRefusedCheck});
  }

  // The result holds an error when there is one and is empty on success, so
  // ASSERT_FALSE(report(...)) in the tests below means the report succeeded.
  Status report(std::string_view pick, std::uint64_t time, std::optional<bool> end = std::nullopt,
                std::string_view kind = kVideo) {
    return report_playback_history(cloud(), pick, kind, time, end);
  }
};

TEST_F(PlaybackHistoryTest, ReportsOfOneFileAreThrottledToOnePerFifteenSeconds) {
  store_cookie();
  ASSERT_FALSE(report(" pc1 ", 10));
  clock.advance(10s);
  // Ten seconds into the window this report is dropped but still counts as success, so a caller
  // cannot tell it from a sent one.
  ASSERT_FALSE(report("pc1", 20));
  ASSERT_FALSE(report("pc2", 20));  // another file has its own window
  EXPECT_EQ(web_posts(), 2u);
  clock.advance(4999ms);
  ASSERT_FALSE(report("pc1", 25, true));  // a watch end is throttled too
  EXPECT_EQ(web_posts(), 2u);
  // Now 15 s have passed since the report at time 10 went out. The dropped attempts in between did
  // not restart the window, or this one would be held back too.
  clock.advance(1ms);
  ASSERT_FALSE(report("pc1", 25));
  EXPECT_EQ(web_posts(), 3u);

  const auto sent = fake.requests_to("/files/history");
  EXPECT_EQ(sent[0].form,
            (NameValues{{"op", "update"}, {"pick_code", "pc1"}, {"time", "10"}, {"category", "1"}, {"share_id", "0"}}));
  EXPECT_EQ(sent[0].header("Cookie"), ovidra::testing::FakeCloud::kCookie);
  // The third request carries 25: the dropped position 20 was discarded, not queued for later.
  EXPECT_EQ(sent[2].form_value("time"), "25");

  // A pick code that is blank after trimming is quietly ignored: no error and no request.
  ASSERT_FALSE(report("  ", 5));
  EXPECT_EQ(fake.requests().size(), 3u);
}

TEST_F(PlaybackHistoryTest, ARefusedWebReportFallsBackToTheOpenPlatform) {
  store_cookie();
  refuse_web_checks();
  ASSERT_FALSE(report("pc1", 90, true));
  ASSERT_EQ(open_posts(), 1u);
  const auto parts = fake.requests_to("/open/video/history")[0].parts;
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].name, "pick_code");
  EXPECT_EQ(parts[0].content, "pc1");
  EXPECT_EQ(parts[1].name, "time");
  EXPECT_EQ(parts[1].content, "90");
  EXPECT_EQ(parts[2].name, "watch_end");
  EXPECT_EQ(parts[2].content, "1");
  EXPECT_EQ(fake.requests_to("/open/video/history")[0].header("Authorization"), "Bearer fake-access-seeded");

  // Another file is used because pc1 is still inside its window. With no end flag given, watch_end
  // is sent as "0" rather than left out.
  ASSERT_FALSE(report("pc2", 5));
  EXPECT_EQ(fake.requests_to("/open/video/history")[1].parts[2].content, "0");
}

TEST_F(PlaybackHistoryTest, WithoutACookieVideoGoesToTheOpenPlatformAndMusicNowhere) {
  ASSERT_FALSE(report("song", 30, std::nullopt, kMusic));
  // There is nowhere to send music without a cookie, and that counts as success, not as an error.
  EXPECT_TRUE(fake.requests().empty());
  ASSERT_FALSE(report("film", 30));
  EXPECT_EQ(open_posts(), 1u);
  EXPECT_EQ(web_posts(), 0u);

  store_cookie();
  refuse_web_checks();
  // Steps past the 15 s window, so the result for "song" does not depend on whether the earlier
  // unsent report opened one.
  clock.advance(15s);
  ASSERT_FALSE(report("song", 40, std::nullopt, kMusic));
  EXPECT_EQ(fake.requests_to("/files/history").at(0).form_value("category"), "3");
  // Still the single video report from before: refused music does not go on to the open platform.
  EXPECT_EQ(open_posts(), 1u);
}

TEST_F(PlaybackHistoryTest, AWebRequestWithoutAnswerIsAnErrorWithoutFallback) {
  store_cookie();
  // The connection drops without an answer. A fallback needs an explicit refusal from the web
  // interface, so here the network error is returned and the open platform is left alone.
  fake.server().set_faults("POST", "/files/history", {.close_connection = true});
  const Status lost = report("pc1", 10);
  ASSERT_TRUE(lost);
  EXPECT_EQ(*lost, (CommandError{"cloud_network_error", "115 播放进度上报失败：网络请求失败", true}));
  EXPECT_EQ(open_posts(), 0u);
}

TEST_F(PlaybackHistoryTest, ReadsAreCachedForFiveMinutesUntilAReport) {
  store_cookie();
  Outcome<std::optional<PlaybackHistoryRecord>> none = get_playback_history(cloud(), " pc1 ", kVideo);
  ASSERT_TRUE(none.ok()) << none.error().message;
  EXPECT_FALSE(none.value());
  EXPECT_EQ(fake.requests_to("/files/history").at(0).target,
            "/files/history?pick_code=pc1&fetch=one&category=1&share_id=0");

  // At 299.9 s the entry is just short of its 300 s lifetime.
  clock.advance(299900ms);
  ASSERT_TRUE(get_playback_history(cloud(), "pc1", kVideo).ok());
  EXPECT_EQ(web_reads(), 1u);  // the absence is cached too

  // Reporting drops the cached answer for this file; otherwise the next read would go on saying
  // there is no record although one now exists.
  ASSERT_FALSE(report("pc1", 120));
  Outcome<std::optional<PlaybackHistoryRecord>> stored = get_playback_history(cloud(), "pc1", kVideo);
  ASSERT_TRUE(stored.ok());
  ASSERT_TRUE(stored.value());
  EXPECT_EQ(web_reads(), 2u);
  EXPECT_EQ(json::write_compact(playback_history_json(*stored.value())),
            R"({"pickCode":"pc1","fileName":"pc1.mkv","thumb":"https://115.com/thumbs/pc1.png","time":120,)"
            R"("addTime":1700000000})");

  // At exactly 300 s the entry has expired, the same boundary rule as for folder listings.
  clock.advance(300s);
  ASSERT_TRUE(get_playback_history(cloud(), "pc1", kVideo).ok());
  EXPECT_EQ(web_reads(), 3u);

  // Clearing the directory cache empties the history cache as well, so the read that follows goes
  // out even though no time has passed.
  clear_directory_cache(cloud());
  ASSERT_TRUE(get_playback_history(cloud(), "pc1", kVideo).ok());
  EXPECT_EQ(web_reads(), 4u);
}

TEST_F(PlaybackHistoryTest, RefusedWebReadsFallBackForVideoAndGiveNothingForMusic) {
  store_cookie();
  refuse_web_checks();
  Outcome<std::optional<PlaybackHistoryRecord>> song = get_playback_history(cloud(), "song", kMusic);
  ASSERT_TRUE(song.ok());
  EXPECT_FALSE(song.value());
  ASSERT_TRUE(get_playback_history(cloud(), "song", kMusic).ok());
  // A refusal is reported as "no record" but not remembered, unlike a genuine absence, so each
  // read asks again and can recover once the service answers.
  EXPECT_EQ(web_reads(), 2u);  // nothing was cached
  EXPECT_EQ(open_reads(), 0u);

  Outcome<std::optional<PlaybackHistoryRecord>> film = get_playback_history(cloud(), "film", kVideo);
  ASSERT_TRUE(film.ok()) << film.error().message;
  EXPECT_EQ(fake.requests_to("/open/video/history").at(0).target, "/open/video/history?pick_code=film");
}

TEST(PlaybackHistoryReading, TheRecordFollowsTheServiceFieldRules) {
  struct Case {
    const char* name;
    const char* answer;
    const char* record;  // empty: no record
  };
  // Unusable times differ by field: time falls back to 0, while addTime becomes null. A missing or
  // blank pick code is replaced by the one asked for. A thumbnail needs http or https and a host
  // of the service, compared without regard to case; "115.com" in the path does not count, and an
  // accepted address is kept exactly as received.
  const Case cases[] = {
      {"no data", R"({"state":true})", ""},
      {"data not an object", R"({"data":[1]})", ""},
      {"integer pick code, signed time", R"({"data":{"pick_code":123,"time":"+90","add_time":"17"}})",
       R"({"pickCode":"123","fileName":null,"thumb":null,"time":90,"addTime":17})"},
      {"blank pick code", R"({"data":{"pick_code":" ","file_name":"","time":-5,"add_time":-5}})",
       R"({"pickCode":"asked","fileName":"","thumb":null,"time":0,"addTime":null})"},
      {"unreadable numbers", R"({"data":{"time":"1.5","add_time":2.5}})",
       R"({"pickCode":"asked","fileName":null,"thumb":null,"time":0,"addTime":null})"},
      {"negative text", R"({"data":{"time":"-5","file_name":7}})",
       R"({"pickCode":"asked","fileName":"7","thumb":null,"time":0,"addTime":null})"},
      {"foreign thumb dropped", R"({"data":{"thumb":"https://evil.example/115.com.png"}})",
       R"({"pickCode":"asked","fileName":null,"thumb":null,"time":0,"addTime":null})"},
      {"ftp thumb dropped", R"({"data":{"thumb":"ftp://img.115.com/a.png"}})",
       R"({"pickCode":"asked","fileName":null,"thumb":null,"time":0,"addTime":null})"},
      {"http thumb kept as received", R"({"data":{"thumb":"http://IMG.115.com/a.png"}})",
       R"({"pickCode":"asked","fileName":null,"thumb":"http://IMG.115.com/a.png","time":0,"addTime":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<json::Value> answer = json::parse_strict(c.answer);
    ASSERT_TRUE(answer);
    const std::optional<PlaybackHistoryRecord> record = parse_playback_history(*answer, "asked", "115.com");
    // An empty expected text marks answers without a usable data object, which give no record at
    // all rather than one filled with defaults.
    if (std::string_view(c.record).empty()) {
      EXPECT_FALSE(record);
      continue;
    }
    ASSERT_TRUE(record);
    EXPECT_EQ(json::write_compact(playback_history_json(*record)), c.record);
  }
}

}  // namespace
}  // namespace ovidra::cloud115::testing
