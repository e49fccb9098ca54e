/*
 * Resolves playback addresses against a fake cloud server and checks both the answers and the
 * requests they cost. The fixture signs in from stored credentials; tests that also need the web
 * session call store_cookie() and restart() before resolving. Each test scripts the service's
 * answers for a pick code, calls the resolver, then counts requests per path, so a cache hit shows
 * up as a count that has not moved. Expiry times are built from the same hand-driven clock that
 * ages the cache, which makes the edge cases exact to the second.
 */
#include "cloud/playback_resolution.h"

#include <limits>

#include "cloud/cache_block.h"
#include "cloud/playback_headers.h"
#include "cloud/tests/cloud_harness.h"
#include "common/json/strict_reader.h"
#include "common/json/writer.h"

namespace ovidra::cloud115::testing {
namespace {

using ovidra::testing::FakeCloud;

// The result is dereferenced unchecked, so the text passed in must be valid JSON.
json::Value parsed(std::string_view text) { return *json::parse_strict(text); }

// Keeps the list's order, so comparing the ids checks the sorting as well as the contents.
std::vector<std::string> ids(const VideoSources& list) {
  std::vector<std::string> out;
  for (const auto& source : list) out.push_back(source.id);
  return out;
}

TEST(PlaybackUrlFreshness, TheFirstTPairDecides) {
  constexpr std::uint64_t kNow = 1000;
  struct Case {
    const char* url;
    bool fresh;
  };
  // A URL must stay valid for more than 30 s: at 1000, t=1031 passes and t=1030 does not. An
  // encoded plus (%2B) reaches the number reader as a sign and is accepted, while a bare plus
  // stands for a space in a query and is refused. 18446744073709551616 is one above the 64-bit
  // maximum. A URL without any t has no known expiry and counts as fresh, whereas a t that cannot
  // be read counts as expired.
  const Case cases[] = {{"https://cdn.115.com/a?t=1031", true},
                        {"https://cdn.115.com/a?t=1030", false},
                        {"https://cdn.115.com/a?t=%2B1031", true},
                        {"https://cdn.115.com/a?t=+1031", false},
                        {"https://cdn.115.com/a?t=", false},
                        {"https://cdn.115.com/a?t", false},
                        {"https://cdn.115.com/a?t=abc", false},
                        {"https://cdn.115.com/a?t=-5", false},
                        {"https://cdn.115.com/a?t=18446744073709551616", false},
                        {"https://cdn.115.com/a", true},
                        {"https://cdn.115.com/a?x=1&&y=2", true},
                        {"https://cdn.115.com/a?t=2000&t=5", true},
                        {"https://cdn.115.com/a?t=5&t=2000", false},
                        {"not a url", false}};
  for (const Case& c : cases) EXPECT_EQ(playback_url_is_fresh(c.url, kNow), c.fresh) << c.url;
  // With the clock at the 64-bit maximum, now + 30 would wrap round to 29 and make this expired
  // URL look fresh, so the margin has to be tested without overflow.
  EXPECT_FALSE(
      playback_url_is_fresh("https://cdn.115.com/a?t=18446744073709551615", std::numeric_limits<std::uint64_t>::max()));
}

class ResolutionTest : public CloudTest {
 protected:
  void SetUp() override { sign_in_stored(); }

  // A web answer of two transcodes (720 and 1080 lines) whose URLs expire `expiry_in` from now.
  json::Value web_transcodes(std::uint64_t expiry_in = 3600) const {
    // The expiry is fixed when the answer is built. Advancing the clock later ages these URLs, and
    // a repeated request gets the same ones back.
    const std::string t = std::to_string(now() + expiry_in);
    return json::Value{
        {"state", true},
        {"data",
         {{"video_list",
           json::Value::array(
               {{{"url", "https://cdn.115.com/720.m3u8?t=" + t}, {"definition", 2}, {"width", 1280}, {"height", 720}},
                {{"url", "https://cdn.115.com/1080.m3u8?t=" + t},
                 {"definition", 3},
                 {"width", 1920},
                 {"height", 1080}}})}}}};
  }
  // These URLs carry no t, so they do not expire. Definition 3 overlaps the web answer and
  // definition 1 is new, which gives the merge one of each kind.
  json::Value open_sources() const {
    return parsed(R"({"state":true,"data":{"video_url":[
        {"url":"https://cdn.115.com/open-1080.m3u8","definition":3,"width":1920,"height":1080},
        {"url":"https://cdn.115.com/open-480.m3u8","definition":1,"width":854,"height":480}]}})");
  }
  // The download address sits three levels down: data, then the file's id, then url holding
  // another url.
  json::Value download(const std::string& url) const {
    return json::Value{{"state", true}, {"data", {{"fid1", {{"url", {{"url", url}}}}}}}};
  }

  // Counts from the start of the test or from the last clear_requests().
  std::size_t count(std::string_view path) const { return fake.requests_to(path).size(); }
};

TEST_F(ResolutionTest, WebSessionWithoutOriginNeedsOneWebRequest) {
  store_cookie();
  restart();
  // Both services have an answer here. The zero count for /open/video/play below shows that web
  // transcodes alone are enough when no origin file is wanted.
  fake.set_video_answers("pc1", {.open_play = open_sources(), .web = web_transcodes()});
  Outcome<VideoSources> sources = resolve_video_sources_cached(cloud(), "pc1", false);
  ASSERT_TRUE(sources.ok()) << sources.error().message;
  EXPECT_EQ(ids(sources.value()), (std::vector<std::string>{"definition-2", "definition-3"}));
  EXPECT_EQ(count("/files/video"), 1u);
  EXPECT_EQ(count("/open/video/play"), 0u);
  const auto web = fake.requests_to("/files/video")[0];
  // The whole query is compared, so an extra parameter such as local, used when looking for the
  // origin file, would fail here.
  EXPECT_EQ(web.query, (ovidra::testing::NameValues{{"pick_code", "pc1"}, {"share_id", "0"}}));
  EXPECT_EQ(web.header("Cookie"), FakeCloud::kCookie);
  // The block is compared byte for byte: every header line ends in CRLF, including the last one,
  // and the cookie comes after the fixed headers.
  EXPECT_EQ(sources.value()[0].headers, "Referer: https://115.com/\r\nUser-Agent: " + std::string(kDesktopUserAgent) +
                                            "\r\nCookie: " + FakeCloud::kCookie + "\r\n");

  // Served from the cache until the entry is 90 s old.
  clock.advance(89s);
  ASSERT_TRUE(resolve_video_sources_cached(cloud(), "pc1", false).ok());
  EXPECT_EQ(count("/files/video"), 1u);
  // An age of exactly 90 s is already too old. The URLs themselves last an hour, so it is the
  // entry's age that forces this request.
  clock.advance(1s);
  ASSERT_TRUE(resolve_video_sources_cached(cloud(), "pc1", false).ok());
  EXPECT_EQ(count("/files/video"), 2u);
}

TEST_F(ResolutionTest, CacheServesOnlyFreshUrlsAndTheOriginItHolds) {
  store_cookie();
  restart();
  fake.set_video_answers("pc1", {.web = web_transcodes(100)});
  ASSERT_TRUE(resolve_video_sources_cached(cloud(), "pc1", false).ok());
  // The entry lacks the origin file: a request for it resolves again (and fails over to the open
  // platform, which has nothing for this file but the web transcodes still answer).
  Outcome<VideoSources> with_origin = resolve_video_sources_cached(cloud(), "pc1", true);
  // Neither a download nor an open play answer was scripted, yet the call succeeds: a failure
  // there is not passed on while the web transcodes give something to play.
  ASSERT_TRUE(with_origin.ok());
  EXPECT_EQ(count("/files/video"), 3u);  // local=1 and the transcodes
  EXPECT_EQ(count("/open/ufile/downurl"), 1u);
  EXPECT_EQ(count("/open/video/play"), 1u);

  // URLs 69 s from expiry are still fresh (more than 30 s ahead) ...
  clock.advance(31s);
  ASSERT_TRUE(resolve_video_sources_cached(cloud(), "pc1", false).ok());
  EXPECT_EQ(count("/files/video"), 3u);
  // ... at 30 s ahead they are not.
  clock.advance(40s);
  // The entry is at most 71 s old, inside its 90 s lifetime, so it is the URLs' expiry that causes
  // the new request.
  ASSERT_TRUE(resolve_video_sources_cached(cloud(), "pc1", false).ok());
  EXPECT_EQ(count("/files/video"), 4u);

  // The spaces must be trimmed before the lookup. The entry is stored under "pc1", and an
  // untrimmed key would leave it in place.
  invalidate_playback_source_cache(cloud(), "  pc1 ");
  EXPECT_TRUE(cloud().playback_source_cache.lock()->empty());
}

TEST_F(ResolutionTest, OriginWantedAddsTheDownloadUrlThenMergesTheOpenPlatform) {
  store_cookie();
  restart();
  // The answer names no origin file, so using it for the local=1 request too sends the resolver on
  // to the download address.
  json::Value web = web_transcodes();
  fake.set_video_answers("pc1", {.open_play = open_sources(),
                                 .web = web,
                                 .web_local = web,
                                 .download = download("https://cdn.115.com/origin.mkv")});
  Outcome<VideoSources> sources = resolve_video_sources_cached(cloud(), "pc1", true);
  ASSERT_TRUE(sources.ok()) << sources.error().message;
  // The open platform's definition-3 replaces the web one; its 480 stream joins.
  EXPECT_EQ(ids(sources.value()),
            (std::vector<std::string>{"definition-1", "definition-2", "definition-3", std::string(kOriginSourceId)}));
  const ResolvedVideoSource& origin = sources.value().back();
  EXPECT_EQ(origin.url, "https://cdn.115.com/origin.mkv");
  // The download answer has no dimensions; the origin takes those of the largest source, here
  // 1920x1080.
  EXPECT_EQ(origin.height, 1080u);
  // The address came from the open platform, so the origin gets the default headers for the site
  // rather than the web block with the cookie.
  EXPECT_EQ(origin.headers, default_playback_headers("https://115.com/"));
  EXPECT_EQ(sources.value()[2].url, "https://cdn.115.com/open-1080.m3u8");
  const auto web_requests = fake.requests_to("/files/video");
  // Order matters: local=1 goes first to look for an origin file, then the plain request fetches
  // the transcodes. An absent parameter reads as an empty string.
  ASSERT_EQ(web_requests.size(), 2u);
  EXPECT_EQ(web_requests[0].query_value("local"), "1");
  EXPECT_EQ(web_requests[1].query_value("local"), "");
  EXPECT_EQ(count("/open/ufile/downurl"), 1u);
  EXPECT_EQ(count("/open/video/play"), 1u);
  // This flag lets the entry answer later requests that want the origin; without it they would
  // resolve again.
  EXPECT_TRUE(cloud().playback_source_cache.lock()->at("pc1").includes_origin);

  // The cached entry with the origin file serves both kinds of request; the filter hides it.
  Outcome<VideoSources> transcodes = resolve_video_sources_cached(cloud(), "pc1", false);
  EXPECT_EQ(ids(transcodes.value()), (std::vector<std::string>{"definition-1", "definition-2", "definition-3"}));
  // Two web requests, one download and one open play make four, all from the first call.
  EXPECT_EQ(fake.requests().size(), 4u);
}

TEST_F(ResolutionTest, AnExpiredTokenIsRenewedOnceThenTheSecondRefusalEnds) {
  fake.expire_access_token();
  fake.set_video_answers("pc1",
                         {.open_play = parsed(R"({"state":false,"code":40140125,"message":"access_token 已过期"})"),
                          .download = parsed(R"({"state":true,"data":{}})")});
  Outcome<VideoSources> sources = resolve_video_sources_cached(cloud(), "pc1", true);
  ASSERT_FALSE(sources.ok());
  EXPECT_EQ(sources.error().code, "cloud_authorization_expired");
  // The first download request meets the expired token, one refresh follows, and the request is
  // repeated: two downloads, one refresh. The repeat returns empty data, so no origin is found and
  // open play is asked next. Its refusal does not start a second refresh but ends the call.
  EXPECT_EQ(count("/open/ufile/downurl"), 2u);
  EXPECT_EQ(count("/open/refreshToken"), 1u);
  EXPECT_EQ(count("/open/video/play"), 1u);
  // access_token() is read after the refresh, so the header has to carry the renewed token.
  EXPECT_EQ(fake.requests_to("/open/video/play")[0].header("Authorization"), "Bearer " + fake.access_token());
  // A failed lookup leaves no entry behind, so the next call asks the service again.
  EXPECT_TRUE(cloud().playback_source_cache.lock()->empty());
}

TEST_F(ResolutionTest, EmptyOpenAnswersFailWithSourcesEmpty) {
  // A successful answer with an empty list is still an error for the caller, marked retryable.
  fake.set_video_answers("pc1", {.open_play = parsed(R"({"state":true,"data":{"video_url":[]}})")});
  Outcome<VideoSources> sources = resolve_video_sources_cached(cloud(), "pc1", false);
  ASSERT_FALSE(sources.ok());
  EXPECT_EQ(sources.error().code, "cloud_video_sources_empty");
  EXPECT_TRUE(sources.error().retryable);
  EXPECT_EQ(resolve_video_sources_cached(cloud(), "", false).error().code, "cloud_file_missing_pick_code");
}

TEST_F(ResolutionTest, PlaybackUrlTakesTheLargestSourceOrTheDownloadUrl) {
  const std::string fresh = "https://cdn.115.com/file?t=" + std::to_string(now() + 3600);
  fake.set_video_answers("pc1", {.open_play = open_sources(), .download = download(fresh)});
  struct Case {
    const char* name;
    bool video;
  };
  // The extension decides, whatever its case. A name without a dot, or with only a leading one as
  // in ".mkv", has no extension and takes the download path.
  const Case cases[] = {
      {"Film.MKV", true}, {"song.flac", false}, {"sub.ass", false}, {"README", false}, {".mkv", false}};
  for (const Case& c : cases) {
    // Without this, a cached entry could hide a request. Clearing the log as well ties the counts
    // to the current row.
    invalidate_playback_source_cache(cloud(), "pc1");
    fake.server().clear_requests();
    Outcome<std::string> url = resolve_playback_url(cloud(), " pc1 ", c.name);
    ASSERT_TRUE(url.ok()) << c.name << ": " << url.error().message;
    EXPECT_EQ(url.value(), c.video ? "https://cdn.115.com/open-1080.m3u8" : fresh) << c.name;
    EXPECT_EQ(count("/open/video/play"), c.video ? 1u : 0u) << c.name;
  }
  fake.server().clear_requests();
  // A pick code of spaces is empty once trimmed and is refused before any request goes out.
  EXPECT_EQ(resolve_playback_url(cloud(), "  ", "a.mkv").error().code, "cloud_file_missing_pick_code");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(ResolutionTest, ADirectUrlAboutToExpireIsAskedForOnceMore) {
  // Ten seconds ahead is inside the 30 s margin. The second request gets the same URL again, so
  // the lookup gives up with an error instead of looping.
  fake.set_video_answers("pc1", {.download = download("https://cdn.115.com/f?t=" + std::to_string(now() + 10))});
  Outcome<std::string> url = resolve_playback_url(cloud(), "pc1", "song.flac");
  ASSERT_FALSE(url.ok());
  EXPECT_EQ(url.error().code, "cloud_media_url_expired");
  EXPECT_EQ(count("/open/ufile/downurl"), 2u);

  // An empty array in place of the object keyed by file id means there is no address, which is
  // told apart from an expired one.
  fake.set_video_answers("pc2", {.download = parsed(R"({"state":true,"data":[]})")});
  EXPECT_EQ(resolve_playback_url(cloud(), "pc2", "song.flac").error().code, "cloud_media_url_missing");
}

TEST_F(ResolutionTest, QualitiesCommandGolden) {
  store_cookie();
  restart();
  json::Value web = web_transcodes();
  // With the origin address in the web answer itself, no download request is needed.
  web["data"]["origin_file_url"] = "https://cdn.115.com/origin.mkv";
  fake.set_video_answers("pc1", {.web = web, .web_local = web});
  // The origin file found first (local=1) keeps its place before the equally large transcode.
  Outcome<json::Value> all = get_115_video_qualities(cloud(), " pc1 ", std::nullopt);
  ASSERT_TRUE(all.ok()) << all.error().message;
  // The exact text pins key order and label wording. The default is the 1080 transcode even though
  // the origin file of the same size stands before it.
  EXPECT_EQ(json::write_compact(all.value()),
            R"({"qualities":[{"id":"definition-2","label":"720P","width":1280,"height":720,"isOrigin":false},)"
            R"({"id":"origin-file","label":"1080P 原画","width":1920,"height":1080,"isOrigin":true},)"
            R"({"id":"definition-3","label":"1080P","width":1920,"height":1080,"isOrigin":false}],)"
            R"("defaultQualityId":"definition-3"})");
  Outcome<json::Value> transcodes = get_115_video_qualities(cloud(), "pc1", false);
  EXPECT_EQ(transcodes.value()["qualities"].size(), 2u);
  EXPECT_EQ(transcodes.value()["defaultQualityId"], "definition-3");
  EXPECT_EQ(count("/files/video"), 2u);  // the second answer came from the cache

  const std::string fresh = "https://cdn.115.com/song.flac?t=" + std::to_string(now() + 3600);
  fake.set_video_answers("pc9", {.download = download(fresh)});
  EXPECT_EQ(json::write_compact(resolve_115_file_url(cloud(), "pc9", "song.flac").value()),
            R"({"url":")" + fresh + R"("})");
}

TEST_F(ResolutionTest, AccountChangesEmptyTheSourceCache) {
  fake.set_video_answers("pc1", {.open_play = open_sources()});
  ASSERT_TRUE(resolve_video_sources_cached(cloud(), "pc1", false).ok());
  // Dropping the listings alone must keep the resolved sources; the wider clear that follows
  // removes them too.
  clear_directory_listing_cache(cloud());
  EXPECT_FALSE(cloud().playback_source_cache.lock()->empty());
  clear_directory_cache(cloud());
  EXPECT_TRUE(cloud().playback_source_cache.lock()->empty());
}

}  // namespace
}  // namespace ovidra::cloud115::testing
