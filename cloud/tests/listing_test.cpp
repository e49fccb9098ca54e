/*
 * Checks how folder listings are fetched page by page, turned into items, cached and refused when
 * the answer is malformed. A listing first looks in the shared directory cache under a key made
 * from the folder and the hidden flag; on a miss it asks the open interface, or the cookie-based
 * web interface when hidden items are wanted. The tests script the fake server's answers and then
 * count requests and read the cache keys to tell a cached answer from a fetched one. The last
 * tests cover the entry reader, the cache key rules and the name order without a server.
 */
#include "cloud/directory_listing.h"

#include "cloud/cache_block.h"
#include "cloud/listing_cache.h"
#include "cloud/tests/cloud_harness.h"
#include "common/json/strict_reader.h"
#include "common/json/writer.h"

namespace ovidra::cloud115::testing {
namespace {

using ovidra::testing::FakeCloud;
using ovidra::testing::NameValues;

class ListingTest : public CloudTest {
 protected:
  void SetUp() override { sign_in_stored(); }

  // A failed listing is recorded as a test failure and yields an empty vector, so an empty result
  // from here means an empty folder only if that expectation held.
  std::vector<std::string> listed_ids(const std::optional<std::string>& folder, bool force = false) {
    Outcome<std::vector<CloudFileItem>> listed = list_directory(cloud(), folder, 0ns, force);
    EXPECT_TRUE(listed.ok()) << (listed.ok() ? "" : listed.error().message);
    std::vector<std::string> ids;
    if (listed.ok())
      for (const CloudFileItem& item : listed.value()) ids.push_back(item.id);
    return ids;
  }

  std::vector<std::string> cache_keys() {
    std::vector<std::string> keys;
    for (const auto& [key, entry] : *cloud().directory_cache.lock()) keys.push_back(key);
    return keys;
  }
};

TEST_F(ListingTest, PagesThroughALargeFolderInServiceOrder) {
  fake.set_folder("0", FakeCloud::generated_files(2300));
  const std::vector<std::string> ids = listed_ids(std::nullopt);
  ASSERT_EQ(ids.size(), 2300u);
  EXPECT_EQ(ids.front(), "1");
  EXPECT_EQ(ids.back(), "2300");
  const auto pages = fake.requests_to("/open/ufile/files");
  // 2300 entries at 1150 per page fill exactly two pages, and no third, empty page is requested.
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].query,
            (NameValues{{"limit", "1150"}, {"offset", "0"}, {"show_dir", "1"}, {"stdir", "1"}, {"cur", "1"}}));
  EXPECT_EQ(pages[1].query_value("offset"), "1150");
  EXPECT_EQ(pages[0].header("Authorization"), "Bearer fake-access-seeded");
  const auto arrivals = fake.arrivals();
  // Page requests are spaced out: the second arrives 210 ms after the first on the test clock. A
  // change to the pacing shows up here.
  EXPECT_EQ(arrivals[1].at - arrivals[0].at, 210ms);
}

TEST_F(ListingTest, AFullPageWithoutCountAsksForTheNextOne) {
  fake.set_folder("5", FakeCloud::generated_files(1150));
  // The answers carry no count, so a full page cannot be told from the last one. Offset 0 returns
  // 1150 entries, the request at offset 1150 returns none, and that empty page ends the listing.
  fake.server().on("GET", "/open/ufile/files", [&](const ovidra::testing::RecordedRequest& request) {
    json::Value page = json::Value::array();
    if (request.query_value("offset") == "0")
      for (const json::Value& entry : FakeCloud::generated_files(1150)) page.push_back(entry);
    return ovidra::testing::Reply{.body = json::write_compact(json::Value{{"state", true}, {"data", page}})};
  });
  EXPECT_EQ(listed_ids("5").size(), 1150u);
  EXPECT_EQ(fake.requests_to("/open/ufile/files").size(), 2u);
}

TEST_F(ListingTest, AServiceThatIgnoresTheOffsetEndsAfterOneRepeat) {
  // Every answer is the same full page, whatever the offset. The second page brings no new ids, so
  // the listing stops there with 1150 items; judging by page fullness alone would loop forever and
  // pile up duplicates.
  fake.server().on("GET", "/open/ufile/files", [](const ovidra::testing::RecordedRequest&) {
    json::Value page = json::Value::array();
    for (const json::Value& entry : FakeCloud::generated_files(1150)) page.push_back(entry);
    return ovidra::testing::Reply{.body = json::write_compact(json::Value{{"state", true}, {"data", page}})};
  });
  EXPECT_EQ(listed_ids("5").size(), 1150u);
  EXPECT_EQ(fake.requests_to("/open/ufile/files").size(), 2u);
}

TEST_F(ListingTest, AnUnreadableEntryIsSkippedAndLoggedWhileTheRestIsListed) {
  std::vector<json::Value> entries = FakeCloud::generated_files(1200);
  // A fractional fid cannot serve as an id, so this one entry is dropped and logged. Paging still
  // follows the 1200 entries delivered, not the 1199 kept, and the last 50 arrive with the second
  // page.
  entries[10] = json::Value{{"fid", 1.5}, {"fn", "broken"}};
  fake.set_folder("0", entries);
  const std::vector<std::string> ids = listed_ids(std::nullopt);
  EXPECT_EQ(ids.size(), 1199u);
  EXPECT_EQ(ids.back(), "1200");
  EXPECT_EQ(fake.requests_to("/open/ufile/files").size(), 2u);
  const std::vector<std::string> lines = log.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("skipped 1 unreadable") != std::string::npos;
  }));
}

TEST_F(ListingTest, ListingsAreCachedForSixHundredSeconds) {
  fake.set_folder("0", FakeCloud::generated_files(3));
  listed_ids(std::nullopt);
  clock.advance(599s);
  // A blank folder shares the cache key of no folder, so this is a hit at an age of 599 s. One
  // second later the age is 600 s and the entry no longer counts.
  listed_ids(" ");
  EXPECT_EQ(fake.requests_to("/open/ufile/files").size(), 1u);
  clock.advance(1s);
  listed_ids(std::nullopt);
  EXPECT_EQ(fake.requests_to("/open/ufile/files").size(), 2u);
  // Forcing skips the lookup although the entry is brand new, and the fresh result is stored in
  // its place.
  listed_ids(std::nullopt, /*force=*/true);
  EXPECT_EQ(fake.requests_to("/open/ufile/files").size(), 3u);

  // With the wall clock moved back to before the epoch, the stored entry lies in the future.
  // Another 10000 s does not expire it, so age is judged by wall time and a clock set back keeps
  // entries alive instead of dropping them.
  clock.set_wall(runtime::WallTime(std::chrono::seconds(0)) - 5s);
  clock.advance(10000s);
  listed_ids(std::nullopt);
  EXPECT_EQ(fake.requests_to("/open/ufile/files").size(), 3u);
}

TEST_F(ListingTest, HiddenItemsNeedTheWebSessionAndAreDroppedOtherwise) {
  std::vector<json::Value> entries = FakeCloud::generated_files(3);
  // Marks the second entry as hidden. The plain listing leaves it out without any error, hence ids
  // 1 and 3.
  entries[1]["hdf"] = "1";
  fake.set_folder("0", entries);
  EXPECT_EQ(listed_ids(std::nullopt), (std::vector<std::string>{"1", "3"}));

  // Without a cookie the hidden listing fails before anything is sent to the web route; it does
  // not fall back to a plain listing that would silently lack the hidden items.
  Outcome<json::Value> refused = list_115_files(cloud(), std::nullopt, false, true);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), (CommandError{"cloud_hidden_session_unavailable",
                                           "当前账号没有可复用的 115 会话，无法查看隐藏内容", false}));
  EXPECT_TRUE(fake.requests_to("/files").empty());

  store_cookie();
  // The plain listing of the same folder is already cached, yet a request goes out: hidden
  // listings live under their own "hidden:" key, so neither kind can be served in place of the
  // other.
  Outcome<json::Value> hidden = list_115_files(cloud(), std::nullopt, false, true);
  ASSERT_TRUE(hidden.ok()) << hidden.error().message;
  ASSERT_EQ(hidden.value().size(), 3u);
  EXPECT_EQ(hidden.value()[1]["isHidden"], true);
  const auto requests = fake.requests_to("/files");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].query, (NameValues{{"limit", "1150"},
                                           {"offset", "0"},
                                           {"show_dir", "1"},
                                           {"stdir", "1"},
                                           {"cur", "1"},
                                           {"cid", "0"},
                                           {"aid", "1"},
                                           {"format", "json"},
                                           {"record_open_time", "0"}}));
  EXPECT_EQ(requests[0].header("Cookie"), FakeCloud::kCookie);
  EXPECT_EQ(requests[0].header("Referer"), "https://115.com/");
  EXPECT_EQ(requests[0].header("User-Agent"), kDesktopUserAgent);
  EXPECT_EQ(cache_keys(), (std::vector<std::string>{"hidden:root", "root"}));
  // Drops the "hidden:" entries and leaves the plain listing usable, so hiding again costs no
  // refetch of ordinary folders.
  clear_hidden_listing_cache(cloud());
  EXPECT_EQ(cache_keys(), (std::vector<std::string>{"root"}));
}

TEST_F(ListingTest, AnExpiredTokenIsRenewedOnceAndThePageAskedAgain) {
  fake.set_folder("0", FakeCloud::generated_files(2));
  // The first page request is turned down, the token is renewed, and the same page is asked for
  // again with the new token. That makes two page requests but one renewal.
  fake.expire_access_token();
  EXPECT_EQ(listed_ids(std::nullopt).size(), 2u);
  EXPECT_EQ(fake.renewals(), 1);
  const auto pages = fake.requests_to("/open/ufile/files");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[1].header("Authorization"), "Bearer " + fake.access_token());
}

TEST_F(ListingTest, TheCommandWritesEveryKeyInOrder) {
  // A folder entry without fid takes its id from cid, and the number 42 becomes the text "42". fc
  // 0 marks a folder. The same cid also fills parentId, and absent fields are written as null
  // rather than left out.
  fake.set_folder("0", {json::Value{{"fc", 0}, {"cid", 42}, {"n", "A"}}});
  Outcome<json::Value> listed = list_115_files(cloud(), std::nullopt, false, false);
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(json::write_compact(listed.value()),
            R"([{"id":"42","name":"A","itemType":"folder","size":null,"parentId":"42","path":null,)"
            R"("updatedAt":null,"pickCode":null,"thumbnail":null,"isStarred":false,"isHidden":false}])");
}

TEST_F(ListingTest, ClearingEmptiesTheListingsAndAPoisonedMapKeepsItsEntries) {
  // Clearing before anything was stored must be harmless.
  clear_directory_cache(cloud());
  fake.set_folder("0", FakeCloud::generated_files(2));
  listed_ids(std::nullopt);
  store_directory_cache(cloud(), "hidden:7", {});
  // Unlike the hidden-only clearing, this removes plain and hidden listings alike, so the next
  // listing has to fetch again.
  clear_directory_listing_cache(cloud());
  EXPECT_TRUE(cache_keys().empty());
  listed_ids(std::nullopt);
  EXPECT_EQ(fake.requests_to("/open/ufile/files").size(), 2u);

  // Once the map is poisoned, lookups miss and stores, clears and invalidations have no effect:
  // "root" stays, "8" is not added, and listing goes to the server for the third time. Callers
  // lose caching but not the listing itself.
  cloud().directory_cache.poison_for_testing();
  EXPECT_FALSE(cached_directory(cloud(), "root", false));
  store_directory_cache(cloud(), "8", {});
  clear_directory_cache(cloud());
  invalidate_file_caches(cloud(), {});
  EXPECT_EQ(cache_keys(), (std::vector<std::string>{"root"}));
  listed_ids(std::nullopt);
  EXPECT_EQ(fake.requests_to("/open/ufile/files").size(), 3u);
}

// A 200 answer that is not a well-formed listing is an error, never an empty folder: nothing is
// cached, so a later listing (or a library scan) cannot take it for the folder's contents.
TEST_F(ListingTest, AnAnswerThatIsNoListingIsRefusedAndNotCached) {
  // Besides wrong types, the table holds answers that contradict themselves: a count of 3 with no
  // items or with one item would be an incomplete folder, so it is refused like a malformed one.
  // The count is checked both at the top level and inside a nested data object.
  const struct {
    const char* name;
    const char* body;
  } cases[] = {
      {"no state", R"({"data":[],"count":0})"},
      {"state false-ish text", R"({"state":"yes","data":[]})"},
      {"data an object", R"({"state":true,"data":{"fid":"1"}})"},
      {"data missing", R"({"state":true,"count":0})"},
      {"data a text", R"({"state":true,"data":"[]"})"},
      {"null entries", R"({"state":true,"data":[null,{"fid":"1"}]})"},
      {"entry a number", R"({"state":true,"data":[7]})"},
      {"count a word", R"({"state":true,"count":"three","data":[]})"},
      {"another service's JSON", R"({"ok":true,"items":[{"id":1}]})"},
      {"a bare array", R"([{"fid":"1"}])"},
      {"count 3, no items", R"({"state":true,"count":3,"data":[]})"},
      {"count 3 inside data, one item", R"({"state":true,"data":{"count":3,"data":[{"fid":"1"}]}})"},
  };
  for (const auto& c : cases) {
    // The handler captures its own copy of the text by value, so it stays valid for as long as the
    // server keeps the handler.
    const std::string body = c.body;
    fake.server().on("GET", "/open/ufile/files",
                     [body](const ovidra::testing::RecordedRequest&) { return ovidra::testing::Reply{.body = body}; });
    Outcome<json::Value> listed = list_115_files(cloud(), std::string("9"), true, false);
    ASSERT_FALSE(listed.ok()) << c.name;
    EXPECT_EQ(listed.error().code, "invalid_cloud_response") << c.name;
    EXPECT_TRUE(listed.error().message.starts_with("115 云端目录读取失败：")) << c.name << listed.error().message;
    EXPECT_TRUE(cache_keys().empty()) << c.name;
  }
  // The same shapes from the web interface of hidden mode.
  store_cookie();
  fake.server().on("GET", "/files", [](const ovidra::testing::RecordedRequest&) {
    return ovidra::testing::Reply{.body = R"({"state":true,"data":[null]})"};
  });
  Outcome<json::Value> hidden = list_115_files(cloud(), std::string("9"), true, true);
  ASSERT_FALSE(hidden.ok());
  EXPECT_EQ(hidden.error().code, "invalid_cloud_response");
  EXPECT_TRUE(cache_keys().empty());
}

TEST_F(ListingTest, AWellFormedEmptyFolderStaysEmpty) {
  // These forms are all accepted: state as true or 1, count as a number, as text or absent, and
  // the entries directly in data or nested one level deeper.
  for (const char* body : {R"({"state":true,"count":0,"data":[]})", R"({"state":1,"data":{"count":"0","data":[]}})",
                           R"({"state":true,"data":[]})"}) {
    fake.server().on("GET", "/open/ufile/files",
                     [body](const ovidra::testing::RecordedRequest&) { return ovidra::testing::Reply{.body = body}; });
    // Forcing is needed because the first empty result is cached under "9"; without it the second
    // and third bodies would not be fetched at all.
    EXPECT_TRUE(listed_ids("9", /*force=*/true).empty()) << body;
  }
  EXPECT_EQ(cache_keys(), (std::vector<std::string>{"9"}));
}

TEST(FileItemReader, ReadsEntriesByTheirKeyOrder) {
  struct Case {
    const char* entry;
    const char* expected;  // nullptr: skipped
  };
  // The id comes from the first key present, so fid 1.5 sinks the entry although file_id is
  // usable. Other fields move on to the next key when a value is unreadable: fs "12a" gives way to
  // s "+12", which reads as 12, and fs "-1" gives way to a size of 18446744073709551615, the
  // largest unsigned 64-bit value. An entry that is not an object is skipped.
  const Case cases[] = {
      {R"({"fid":1.5,"file_id":"9"})", nullptr},
      {R"({"file_id":"9"})",
       R"({"id":"9","name":"未命名文件","itemType":"file","size":null,"parentId":null,"path":null,"updatedAt":null,"pickCode":null,"thumbnail":null,"isStarred":false,"isHidden":false})"},
      {R"({"fid":"1","fn":true,"n":"x","fs":"12a","s":"+12","m":"1","hdf":"1"})",
       R"({"id":"1","name":"x","itemType":"file","size":12,"parentId":null,"path":null,"updatedAt":null,"pickCode":null,"thumbnail":null,"isStarred":true,"isHidden":true})"},
      {R"({"fid":"2","fs":"-1","size":18446744073709551615,"star":"yes","is_star":0})",
       R"({"id":"2","name":"未命名文件","itemType":"file","size":18446744073709551615,"parentId":null,"path":null,"updatedAt":null,"pickCode":null,"thumbnail":null,"isStarred":false,"isHidden":false})"},
      {R"({"fc":"0","fid":"3"})",
       R"({"id":"3","name":"未命名文件","itemType":"folder","size":null,"parentId":null,"path":null,"updatedAt":null,"pickCode":null,"thumbnail":null,"isStarred":false,"isHidden":false})"},
      {R"([1])", nullptr},
  };
  for (const Case& c : cases) {
    // The parse result is dereferenced unchecked, so each entry in the table has to be well-formed
    // JSON.
    const std::optional<CloudFileItem> item = parse_file_item(*json::parse_strict(c.entry));
    if (!c.expected) {
      EXPECT_FALSE(item) << c.entry;
      continue;
    }
    ASSERT_TRUE(item) << c.entry;
    EXPECT_EQ(json::write_compact(file_item_json(*item)), c.expected) << c.entry;
  }
  // The top-level count "x" is unreadable, so the nested "+7" is used and gives 7.
  EXPECT_EQ(search_result_count(*json::parse_strict(R"({"count":"x","data":{"count":"+7"}})")), 7u);
}

TEST(ListingCacheKeys, FollowTheFolderRules) {
  EXPECT_EQ(directory_cache_key(std::nullopt, false), "root");
  EXPECT_EQ(directory_cache_key(" \t", false), "root");
  // Blank text means the root folder, but other text is used as it stands: the space in " 12"
  // stays in the key and is not trimmed away.
  EXPECT_EQ(directory_cache_key(" 12", false), " 12");
  EXPECT_EQ(directory_cache_key(std::nullopt, true), "hidden:root");
  EXPECT_EQ(directory_cache_key(" 12", true), "hidden: 12");
}

TEST(NameOrder, FoldsOnlyAsciiCapitals) {
  EXPECT_TRUE(name_less_ignore_ascii_case("a", "B"));
  EXPECT_FALSE(name_less_ignore_ascii_case("B", "a"));
  // Names that differ only in case are not less than each other in either direction. Sorting needs
  // that: if both held, the order would not be a valid strict weak ordering.
  EXPECT_FALSE(name_less_ignore_ascii_case("a", "A"));
  EXPECT_FALSE(name_less_ignore_ascii_case("A", "a"));
  EXPECT_TRUE(name_less_ignore_ascii_case("ab", "abc"));
  // "Z" is compared as "z", which comes after "_" in ASCII. Unfolded, "Z" would come before it, so
  // this pins folding to lower case rather than upper.
  EXPECT_FALSE(name_less_ignore_ascii_case("Z", "_"));
}

}  // namespace
}  // namespace ovidra::cloud115::testing
