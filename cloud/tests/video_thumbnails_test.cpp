/*
 * Tests the way from a poster address or a video's pick code to a picture file on disk. The first
 * two tests cover the pure steps, accepting an address and finding one in a web answer. The
 * fixture tests then run media_thumbnail against the fake cloud, where the number of recorded
 * requests tells whether an answer came from the memory cache or the network. Time is moved by the
 * harness clock, so expiry is tested without waiting.
 */
#include "cloud/video_thumbnails.h"

#include <filesystem>

#include "cloud/tests/cloud_harness.h"
#include "common/json/strict_reader.h"
#include "platform/stills/tests/test_images.h"

namespace ovidra::cloud115::testing {
namespace {

using stills::testing::Encoding;

constexpr std::string_view kThumbnailVideo = "视频";
constexpr std::string_view kThumbnailMusic = "音乐";

// The host must be the domain itself or end with it after a dot, which is why evil115.com is
// refused although it ends in the same letters. Accepted addresses come back in one normal form:
// http turns into https, the host is lower-cased, a default port disappears and a space is escaped
// as %20.
TEST(ThumbnailUrls, OnlyTheServiceDomainOverHttpsIsAccepted) {
  const std::pair<const char*, std::optional<const char*>> cases[] = {
      {"https://115.com/a.png", "https://115.com/a.png"},
      {"http://IMG.115.com:80/a b.png", "https://img.115.com/a%20b.png"},
      {"https://img.115.com:443/x?y=1", "https://img.115.com/x?y=1"},
      {"http://a.b.115.com/x", "https://a.b.115.com/x"},
      {"https://evil115.com/x", std::nullopt},
      {"https://115.com.evil.example/x", std::nullopt},
      {"ftp://img.115.com/x", std::nullopt},
      {"//img.115.com/x", std::nullopt},
      {"not a url", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    const std::optional<std::string> normalised = normalize_thumbnail_url(input, "115.com");
    ASSERT_EQ(normalised.has_value(), expected.has_value());
    if (normalised) {
      EXPECT_EQ(*normalised, *expected);
    }
  }
}

// Within one object the first key with readable text decides. In the second case thumb_url is off
// the domain, so the good thumb beside it is not tried and the search moves on to file. When data
// exists it replaces the top level entirely, so with data "x" the outer thumb is not used.
TEST(ThumbnailUrls, TheVideoAnswerIsSearchedCandidateByCandidate) {
  const std::pair<const char*, std::optional<const char*>> cases[] = {
      {R"({"data":{"thumb_url":"https://img.115.com/1.jpg","thumb":"https://img.115.com/2.jpg"}})",
       "https://img.115.com/1.jpg"},
      {R"({"data":{"thumb_url":"https://evil.example/1.jpg","thumb":"https://img.115.com/2.jpg",)"
       R"("file":{"cover_url":"http://img.115.com/3.jpg"}}})",
       "https://img.115.com/3.jpg"},
      {R"({"data":{"thumb_url":true,"thumb":{"u":1},"file":{"cover_url":"https://img.115.com/3.jpg"}}})",
       "https://img.115.com/3.jpg"},
      {R"({"data":{"video_info":{"video_thumb":"https://img.115.com/4.jpg"}}})", "https://img.115.com/4.jpg"},
      {R"({"thumb":"https://img.115.com/5.jpg"})", "https://img.115.com/5.jpg"},
      {R"({"data":"x","thumb":"https://img.115.com/5.jpg"})", std::nullopt},
      {R"({"data":{"file":{"thumb":"https://evil.example/6.jpg"}}})", std::nullopt},
  };
  for (const auto& [answer, expected] : cases) {
    SCOPED_TRACE(answer);
    const std::optional<json::Value> value = json::parse_strict(answer);
    ASSERT_TRUE(value);
    const std::optional<std::string> found = parse_video_thumbnail_url(*value, "115.com");
    ASSERT_EQ(found.has_value(), expected.has_value());
    if (found) {
      EXPECT_EQ(*found, *expected);
    }
  }
}

// Starts each test signed in but without a web cookie; a test that needs the lookup calls
// store_cookie itself.
class VideoThumbnailsTest : public CloudTest {
 protected:
  void SetUp() override {
    sign_in_stored();
    // A test can replace this reply later, as the failure tests do. The png member is initialised
    // with the fixture object, so it is ready before SetUp runs.
    fake.server().reply("GET", "/thumbs/a.png", {.body = png, .content_type = "image/png"});
  }

  Outcome<std::optional<std::string>> thumbnail(std::string_view pick, std::string_view kind,
                                                std::optional<std::string> poster = std::nullopt) {
    return media_thumbnail(cloud(), pick, kind, poster);
  }
  // Counts fetches of the picture alone; lookups at /files/video are counted separately.
  std::size_t downloads() { return fake.requests_to("/thumbs/a.png").size(); }

  const std::string png = stills::testing::solid_image(Encoding::kPng, 8, 6, {200, 30, 30});
};

TEST_F(VideoThumbnailsTest, APosterIsFetchedOverHttpsCachedAndRemembered) {
  // The padding and the http scheme are deliberate: both must be gone before the cache key is
  // built, or the second call below would download again.
  Outcome<std::optional<std::string>> first = thumbnail(" pc1 ", " 视频 ", " http://115.com/thumbs/a.png ");
  ASSERT_TRUE(first.ok()) << first.error().message;
  ASSERT_TRUE(first.value());
  EXPECT_TRUE(std::filesystem::path(*first.value()).string().starts_with(home.app_data_dir().string()));
  EXPECT_EQ(std::filesystem::file_size(*first.value()), png.size());
  ASSERT_EQ(downloads(), 1u);
  const auto sent = fake.requests_to("/thumbs/a.png")[0];
  // A poster given by the caller is fetched without the session cookie; only a picture found
  // through the web lookup is fetched with it.
  EXPECT_FALSE(sent.has_header("Cookie"));
  EXPECT_EQ(sent.header("User-Agent"), kDesktopUserAgent);

  // The https form of the same poster and padded arguments share the entry.
  Outcome<std::optional<std::string>> again = thumbnail("pc1", "视频", "https://115.com/thumbs/a.png");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), first.value());
  EXPECT_EQ(downloads(), 1u);
  // The key is built from the https form because media_thumbnail normalises the poster before it
  // calls thumbnail_key.
  EXPECT_TRUE(cached_media_thumbnail(cloud(), thumbnail_key("pc1", "视频", "https://115.com/thumbs/a.png")));
}

TEST_F(VideoThumbnailsTest, AFailedDownloadIsRememberedAsNoPictureForFiveMinutes) {
  // A 404 still yields a successful outcome with an empty path, and that empty answer is stored
  // like a real one.
  fake.server().reply("GET", "/thumbs/a.png", {.status = 404, .body = "missing"});
  const std::string poster = "https://115.com/thumbs/a.png";
  Outcome<std::optional<std::string>> missing = thumbnail("pc1", kThumbnailVideo, poster);
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing.value());
  fake.server().reply("GET", "/thumbs/a.png", {.body = png, .content_type = "image/png"});
  // Age is cut to whole seconds, so 299.9 s counts as 299 and the entry still holds; the picture
  // now being served is not asked for. The further 100 ms make it 300 and the entry stale, which
  // also shows that reading an entry does not renew it.
  clock.advance(299900ms);
  ASSERT_TRUE(thumbnail("pc1", kThumbnailVideo, poster).ok());
  EXPECT_EQ(downloads(), 1u);
  clock.advance(100ms);
  Outcome<std::optional<std::string>> later = thumbnail("pc1", kThumbnailVideo, poster);
  ASSERT_TRUE(later.ok());
  EXPECT_TRUE(later.value());
  EXPECT_EQ(downloads(), 2u);

  // Another pick code makes another key, so the same poster is downloaded a third time. The bytes
  // arrive but cannot be kept as an image, and the second pc2 call is answered from memory.
  fake.server().reply("GET", "/thumbs/a.png", {.body = "not an image", .content_type = "image/png"});
  ASSERT_TRUE(thumbnail("pc2", kThumbnailVideo, poster).ok());
  ASSERT_TRUE(thumbnail("pc2", kThumbnailVideo, poster).ok());
  EXPECT_EQ(downloads(), 3u);
  const auto remembered = cached_media_thumbnail(cloud(), thumbnail_key("pc2", kThumbnailVideo, poster));
  // Two levels of optional: the outer one says an entry exists, the inner one is empty because the
  // entry means no picture.
  ASSERT_TRUE(remembered);
  EXPECT_FALSE(*remembered);
}

TEST_F(VideoThumbnailsTest, AVideoWithoutAPosterAsksTheWebInterface) {
  fake.server().reply("GET", "/files/video",
                      {.body = R"({"state":true,"data":{"thumb_url":"https://evil.example/a.png",)"
                               R"("file":{"cover_url":"http://115.com/thumbs/a.png"}}})",
                       .content_type = "application/json"});
  // Without a session there is nothing to ask, and nothing is remembered.
  Outcome<std::optional<std::string>> none = thumbnail("pc1", kThumbnailVideo, "https://evil.example/a.png");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.value());
  EXPECT_TRUE(fake.requests().empty());

  store_cookie();
  // The same arguments as before now succeed, which they could not if the call without a session
  // had left an empty entry under this key.
  Outcome<std::optional<std::string>> found = thumbnail("pc1", kThumbnailVideo, "https://evil.example/a.png");
  ASSERT_TRUE(found.ok());
  EXPECT_TRUE(found.value());
  const auto lookups = fake.requests_to("/files/video");
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(lookups[0].target, "/files/video?pick_code=pc1&share_id=0");
  // The off-domain thumb_url is passed over and file.cover_url is used, raised from http to https.
  ASSERT_EQ(downloads(), 1u);
  const auto sent = fake.requests_to("/thumbs/a.png")[0];
  EXPECT_EQ(sent.header("Cookie"), ovidra::testing::FakeCloud::kCookie);
  EXPECT_EQ(sent.header("Referer"), "https://115.com/");

  // Music has no lookup; a blank pick code asks nothing.
  Outcome<std::optional<std::string>> song = thumbnail("pc3", kThumbnailMusic, "https://evil.example/a.png");
  ASSERT_TRUE(song.ok());
  EXPECT_FALSE(song.value());
  ASSERT_TRUE(thumbnail(" ", kThumbnailVideo).ok());
  // The two requests are the lookup and the download for pc1; neither the song nor the blank pick
  // code added one.
  EXPECT_EQ(fake.requests().size(), 2u);
}

TEST_F(VideoThumbnailsTest, AFailedLookupIsNotRemembered) {
  store_cookie();
  fake.server().reply("GET", "/files/video", {.body = R"({"state":false,"error":"x"})"});
  // Both calls succeed with no picture, yet each one asks again, unlike a failed download, whose
  // empty result is kept.
  ASSERT_TRUE(thumbnail("pc1", kThumbnailVideo).ok());
  ASSERT_TRUE(thumbnail("pc1", kThumbnailVideo).ok());
  EXPECT_EQ(fake.requests_to("/files/video").size(), 2u);
  EXPECT_EQ(downloads(), 0u);
}

}  // namespace
}  // namespace ovidra::cloud115::testing
