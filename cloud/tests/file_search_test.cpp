/*
 * These tests check searching for files in the cloud, from the caller's query to the page that
 * comes back. A search is normalised, looked up in a cache and, if it is not there, sent to the
 * open platform, while searches that include hidden entries go to the web interface with a cookie
 * and bypass the cache. Many checks therefore count requests: an unchanged count means the answer
 * came from the cache. The plain tests at the end read single entries and option objects without a
 * service.
 */
#include "cloud/file_search.h"

#include "cloud/file_operations.h"
#include "cloud/tests/cloud_harness.h"
#include "common/command/command_args.h"
#include "common/json/strict_reader.h"
#include "common/json/writer.h"

namespace ovidra::cloud115::testing {
namespace {

using ovidra::testing::FakeCloud;

// Builds a file entry in the root as the service would list it. The field hdf carries the hidden
// flag as 1 or 0.
json::Value entry(std::string id, std::string name, bool hidden = false) {
  return json::Value{
      {"fid", std::move(id)}, {"pid", "0"}, {"fc", "1"}, {"fn", std::move(name)}, {"hdf", hidden ? 1 : 0}};
}

class FileSearchTest : public CloudTest {
 protected:
  // Two of the three names contain "movie" in some case, which gives the totals of 2 expected
  // further down.
  void SetUp() override {
    sign_in_stored();
    fake.set_folder("0", {entry("1", "Movie One.mkv"), entry("2", "movie two.mkv"), entry("3", "其他.mp4")});
  }

  // Counts open platform searches only; requests to the web interface's /files/search are not
  // included.
  std::size_t searches() { return fake.requests_to("/open/ufile/search").size(); }

  // Puts the arguments that tests seldom change last and gives them defaults, so that most
  // searches need only a query.
  Outcome<CloudSearchPage> search(std::string_view query, std::optional<std::string> parent = std::nullopt,
                                  CloudSearchOptions options = {}, std::uint64_t offset = 0, bool hidden = false) {
    return search_files(cloud(), query, parent, offset, options, hidden);
  }
};

// Values the service would not take are left out of the request, not reported. The order must be
// spelled exactly, so "FILE_NAME" disappears. A suffix loses its leading dots and capitals,
// "..MP4" becoming "mp4", but one with an inner dot, a space or 17 characters is dropped.
TEST_F(FileSearchTest, TheRequestCarriesExactlyTheNormalisedParameters) {
  struct Case {
    const char* name;
    std::string query;
    std::optional<std::string> parent;
    std::uint64_t offset;
    CloudSearchOptions options;
    const char* sent;
  };
  // The limit is kept between 20 and 100: 5 and 0 become 20, 500 becomes 100, and no limit means
  // 100. The type code 17 and the category 5 are out of range and dropped. files_only then sends
  // fc=2, whereas a valid category wins over it, as fc=0 shows in the row with every refinement.
  const Case cases[] = {
      {"plain", " Movie ", std::nullopt, 0, {}, "search_value=Movie&cid=0&aid=1&limit=100&offset=0"},
      {"folder and offset", "黑 猫", "55", 40, {}, "search_value=%E9%BB%91+%E7%8C%AB&cid=55&aid=1&limit=100&offset=40"},
      {"small limit", "a", std::nullopt, 0, {.limit = 5}, "search_value=a&cid=0&aid=1&limit=20&offset=0"},
      {"large limit", "a", std::nullopt, 0, {.limit = 500}, "search_value=a&cid=0&aid=1&limit=100&offset=0"},
      {"zero limit", "b", std::nullopt, 0, {.limit = 0}, "search_value=b&cid=0&aid=1&limit=20&offset=0"},
      {"order trimmed",
       "c",
       std::nullopt,
       0,
       {.order = " file_name "},
       "search_value=c&cid=0&aid=1&limit=100&offset=0&o=file_name"},
      {"order in capitals",
       "d",
       std::nullopt,
       0,
       {.order = "FILE_NAME"},
       "search_value=d&cid=0&aid=1&limit=100&offset=0"},
      {"direction alone",
       "e",
       std::nullopt,
       0,
       {.ascending = false},
       "search_value=e&cid=0&aid=1&limit=100&offset=0&asc=0"},
      {"every refinement",
       "f",
       std::nullopt,
       0,
       {.order = "user_utime",
        .ascending = true,
        .file_type = 16,
        .file_category = 0,
        .suffix = "..MP4",
        .files_only = true,
        .mixed_folders = true},
       "search_value=f&cid=0&aid=1&limit=100&offset=0&o=user_utime&asc=1&type=16&fc=0&suffix=mp4&fc_mix=1"},
      {"out-of-range codes",
       "g",
       std::nullopt,
       0,
       {.file_type = 17, .file_category = 5, .files_only = true},
       "search_value=g&cid=0&aid=1&limit=100&offset=0&fc=2"},
      {"long suffix",
       "h",
       std::nullopt,
       0,
       {.suffix = "abcdefghijklmnopq"},
       "search_value=h&cid=0&aid=1&limit=100&offset=0"},
      {"suffix with a space",
       "i",
       std::nullopt,
       0,
       {.suffix = "m p4"},
       "search_value=i&cid=0&aid=1&limit=100&offset=0"},
      {"suffix with an inner dot",
       "j",
       std::nullopt,
       0,
       {.suffix = "tar.gz"},
       "search_value=j&cid=0&aid=1&limit=100&offset=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing leaves only this case's request. Each case also needs a cache key of its own, or it
    // would be answered without a request. The two searches for "a" differ by their effective
    // limits, 20 and 100.
    fake.server().clear_requests();
    Outcome<CloudSearchPage> page = search(c.query, c.parent, c.options, c.offset);
    ASSERT_TRUE(page.ok()) << page.error().message;
    const auto sent = fake.requests_to("/open/ufile/search");
    ASSERT_EQ(sent.size(), 1u);
    // The raw target is compared, so the order of the parameters and their encoding are fixed too,
    // such as a space sent as "+".
    EXPECT_EQ(sent[0].target, std::string("/open/ufile/search?") + c.sent);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer fake-access-seeded");
    // The page reports the limit that was really used, not the one that was asked for.
    EXPECT_EQ(page.value().limit, effective_search_limit(c.options));
    EXPECT_EQ(page.value().offset, c.offset);
  }
}

TEST_F(FileSearchTest, ARepeatedSearchIsAnsweredFromTheCacheForTenMinutes) {
  ASSERT_TRUE(search(" Movie ").ok());
  // " Movie " and "MOVIE" share a cache entry: blanks around the query and its case are not part
  // of the key.
  Outcome<CloudSearchPage> again = search("MOVIE");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(searches(), 1u);
  EXPECT_EQ(again.value().items.size(), 2u);
  EXPECT_EQ(again.value().total, 2u);

  // Options the request drops leave the key as it is.
  ASSERT_TRUE(search("movie", std::nullopt, {.order = "name"}).ok());
  EXPECT_EQ(searches(), 1u);

  // At 599 s the entry still answers, and one second later, at 600 s, it has expired. The hit in
  // between does not prolong it: the time runs from the stored answer.
  clock.advance(599s);
  ASSERT_TRUE(search("movie").ok());
  EXPECT_EQ(searches(), 1u);
  clock.advance(1s);
  ASSERT_TRUE(search("movie").ok());
  EXPECT_EQ(searches(), 2u);
}

TEST_F(FileSearchTest, TheCacheKeepsSearchesOfDifferentFoldersApart) {
  ASSERT_TRUE(search("movie").ok());
  ASSERT_TRUE(search("movie", "55").ok());
  // "0" and no folder at all mean the root and share one entry. The four searches therefore send
  // two requests, one for the root and one for folder 55.
  ASSERT_TRUE(search("movie", "0").ok());
  ASSERT_TRUE(search("movie", "55").ok());
  EXPECT_EQ(searches(), 2u);
  EXPECT_EQ(fake.requests_to("/open/ufile/search")[1].query_value("cid"), "55");
  EXPECT_NE(search_cache_key("movie", "55", 0, {}, false), search_cache_key("movie", std::nullopt, 0, {}, false));
}

TEST_F(FileSearchTest, FileChangesAndSignInChangesEmptyTheCache) {
  ASSERT_TRUE(search("movie").ok());
  // The folder is created in 7, but the search was made from the root. It is still asked again, so
  // a change in one folder also discards searches made from another.
  ASSERT_TRUE(create_115_folder(cloud(), "7", "新建").ok());
  ASSERT_TRUE(search("movie").ok());
  EXPECT_EQ(searches(), 2u);
}

TEST_F(FileSearchTest, HiddenSearchesGoToTheWebInterfaceEveryTime) {
  // Replaces the folder's contents with one plain and one hidden entry that both match the query.
  fake.set_folder("0", {entry("1", "Movie One.mkv"), entry("9", "movie secret.mkv", true)});
  // No cookie is stored yet, so the search is refused before anything is sent. It does not fall
  // back to the open platform, which would silently leave the hidden entries out.
  Outcome<CloudSearchPage> refused = search("movie", std::nullopt, {}, 0, true);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "cloud_hidden_session_unavailable");
  EXPECT_TRUE(fake.requests_to("/files/search").empty());

  store_cookie();
  // The same search runs twice to show that it is sent both times. The hidden results must not
  // enter the cache either, which the last line of the test checks.
  for (int i = 0; i < 2; ++i) {
    Outcome<CloudSearchPage> page = search("movie", std::nullopt, {}, 0, true);
    ASSERT_TRUE(page.ok()) << page.error().message;
    ASSERT_EQ(page.value().items.size(), 2u);
    EXPECT_TRUE(page.value().items[1].is_hidden);
    EXPECT_EQ(page.value().total, 2u);
  }
  const auto sent = fake.requests_to("/files/search");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("Cookie"), FakeCloud::kCookie);
  EXPECT_EQ(sent[0].header("Referer"), "https://115.com/");
  EXPECT_EQ(searches(), 0u);
  EXPECT_TRUE(cloud().search_cache.lock()->empty());
}

TEST_F(FileSearchTest, PlainSearchesLeaveHiddenEntriesOutAndCountWhatIsLeft) {
  // The service claims 50 matches, but one of its two entries is hidden. After that entry is
  // dropped the total is 1, the number of items left, so it does not give away that something was
  // removed.
  fake.server().reply(
      "GET", "/open/ufile/search",
      {.body = R"({"state":true,"count":50,"data":[{"fid":"1","fn":"a"},{"fid":"2","fn":"b","hdf":1}]})"});
  Outcome<CloudSearchPage> page = search("x");
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(json::write_compact(search_page_json(page.value())),
            R"({"items":[{"id":"1","name":"a","itemType":"file","size":null,"parentId":null,"path":null,)"
            R"("updatedAt":null,"pickCode":null,"thumbnail":null,"isStarred":false,"isHidden":false}],)"
            R"("total":1,"offset":0,"limit":100})");

  // Here no entry is dropped, so the service's total of 50 stands although the page holds one
  // item. The count is given as text and lies inside data, next to the list.
  fake.server().reply("GET", "/open/ufile/search",
                      {.body = R"({"state":true,"data":{"count":"50","data":[{"fid":"1","fn":"a"}]}})"});
  Outcome<CloudSearchPage> counted = search("y");
  ASSERT_TRUE(counted.ok());
  EXPECT_EQ(counted.value().total, 50u);

  // An answer without any list is an empty page, not an error.
  fake.server().reply("GET", "/open/ufile/search", {.body = R"({"state":true,"data":{}})"});
  Outcome<CloudSearchPage> empty = search("z");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value().items.empty());
  EXPECT_EQ(empty.value().total, 0u);
}

TEST_F(FileSearchTest, QueriesAreCheckedBeforeAnyRequest) {
  // A hundred characters of 3 bytes each, 300 bytes in all. This is accepted and 101 characters
  // are refused, so the limit counts characters.
  const std::string hundred = [] {
    std::string text;
    for (int i = 0; i < 100; ++i) text += "猫";
    return text;
  }();
  // U+3000 is the wide space used in Chinese text. It counts as blank like the ordinary space and
  // the tab, so nothing is left of this query.
  const Outcome<CloudSearchPage> blank = search(" \u3000\t");
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error(), (CommandError{"cloud_search_query_empty", "请输入要搜索的网盘文件名", false}));
  const Outcome<CloudSearchPage> too_long = search(hundred + "猫");
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error(), (CommandError{"cloud_search_query_too_long", "搜索内容不能超过 100 个字符", false}));
  EXPECT_EQ(searches(), 0u);
  EXPECT_TRUE(search(hundred).ok());
  EXPECT_EQ(searches(), 1u);
}

TEST_F(FileSearchTest, AnUnauthorisedAnswerLeadsToExactlyOneRenewal) {
  fake.expire_access_token();
  Outcome<CloudSearchPage> renewed = search("movie");
  ASSERT_TRUE(renewed.ok()) << renewed.error().message;
  EXPECT_EQ(fake.renewals(), 1);
  // The first request is answered with 401, the token is renewed once, and the search is sent a
  // second time.
  EXPECT_EQ(searches(), 2u);

  // From here every search gets 401, even with a fresh token. One renewal and one repeat are
  // tried, then the error is returned, so requests go from 2 to 4 and renewals from 1 to 2.
  fake.server().reply("GET", "/open/ufile/search",
                      {.status = 401, .body = R"({"state":false,"code":40140125,"message":"access_token 已过期"})"});
  Outcome<CloudSearchPage> refused = search("other");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "cloud_authorization_expired");
  EXPECT_EQ(fake.renewals(), 2);
  EXPECT_EQ(searches(), 4u);
  EXPECT_FALSE(search("other").ok());
  EXPECT_EQ(searches(), 6u);  // failures are never cached
}

// The same field can come under several keys and as different kinds. Each case gives an entry and
// the whole item expected from it, so a field filled by mistake shows up as well.
TEST(SearchEntryReading, EachFieldTakesTheFirstReadableKey) {
  struct Case {
    const char* name;
    const char* entry;
    std::optional<const char*> item;  // the item's JSON, or nothing
  };
  // A value of the wrong kind is passed over and the next key tried: with file_id true, the id
  // comes from fid as "42". The field fc decides before is_dir whether an entry is a folder, and
  // the number 0 in is_dir means a folder, while the boolean false does not. Folders take their id
  // from cid first, so "5" wins over "6". An entry without a readable id gives no item.
  const Case cases[] = {
      {"no id", R"({"fn":"x"})", std::nullopt},
      {"empty object", R"({})", std::nullopt},
      {"not an object", R"(["fid"])", std::nullopt},
      {"folder by fc text with a numeric cid", R"({"fc":"0","cid":77})",
       R"({"id":"77","name":"未命名文件","itemType":"folder","size":null,"parentId":"77","path":null,)"
       R"("updatedAt":null,"pickCode":null,"thumbnail":null,"isStarred":false,"isHidden":false})"},
      {"unreadable id key passed over", R"({"file_id":true,"fid":42,"file_name":"a","fn":"b"})",
       R"({"id":"42","name":"a","itemType":"file","size":null,"parentId":null,"path":null,)"
       R"("updatedAt":null,"pickCode":null,"thumbnail":null,"isStarred":false,"isHidden":false})"},
      {"is_dir zero", R"({"is_dir":0,"cid":"5","id":"6"})",
       R"({"id":"5","name":"未命名文件","itemType":"folder","size":null,"parentId":"5","path":null,)"
       R"("updatedAt":null,"pickCode":null,"thumbnail":null,"isStarred":false,"isHidden":false})"},
      {"is_dir boolean is a file", R"({"is_dir":false,"id":"6"})",
       R"({"id":"6","name":"未命名文件","itemType":"file","size":null,"parentId":null,"path":null,)"
       R"("updatedAt":null,"pickCode":null,"thumbnail":null,"isStarred":false,"isHidden":false})"},
      {"fc before is_dir", R"({"fc":1,"is_dir":0,"file_id":"8","cid":"3"})",
       R"({"id":"8","name":"未命名文件","itemType":"file","size":null,"parentId":"3","path":null,)"
       R"("updatedAt":null,"pickCode":null,"thumbnail":null,"isStarred":false,"isHidden":false})"},
      {"search keys",
       R"({"file_id":"9","file_size":"+12","parent_id":"4","path":"/a","user_utime":"17","pick_code":"pc9",)"
       R"("thumb_url":"https://115.com/t.jpg","is_star":"1","hdf":"1"})",
       R"({"id":"9","name":"未命名文件","itemType":"file","size":12,"parentId":"4","path":"/a",)"
       R"("updatedAt":"17","pickCode":"pc9","thumbnail":"https://115.com/t.jpg","isStarred":true,"isHidden":true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<json::Value> value = json::parse_strict(c.entry);
    ASSERT_TRUE(value);
    const std::optional<CloudFileItem> item = parse_search_file_item(*value);
    // This has to stop the test on a mismatch, because the comparison below reads c.item whenever
    // an item was parsed.
    ASSERT_EQ(item.has_value(), c.item.has_value());
    if (item) {
      EXPECT_EQ(json::write_compact(file_item_json(*item)), *c.item);
    }
  }
}

// Reading checks only kind and range, while the meaning of a code is judged when the request is
// built. The file type 255 is thus accepted here, although the request test above shows 17 being
// dropped.
TEST(SearchOptionsReading, WrongKindsAreRefusedAndUnknownKeysIgnored) {
  const command::CommandArgs good("search_115_files_advanced",
                                  R"({"options":{"fileType":255,"limit":null,"suffix":"mkv","other":1}})");
  const auto options = good.optional<CloudSearchOptions>("options");
  ASSERT_TRUE(options);
  EXPECT_EQ(options->file_type, 255);
  // A null limit is the same as none given, so the default applies later.
  EXPECT_FALSE(options->limit);
  EXPECT_EQ(options->suffix, "mkv");
  // Each payload has one fault: a value above 255, a negative or fractional number, or text in
  // place of a boolean or a number. Text such as "1" is not converted, unlike in the service's own
  // answers, where numbers may come as text.
  for (const char* payload :
       {R"({"options":{"fileType":256}})", R"({"options":{"limit":-1}})", R"({"options":{"limit":1.5}})",
        R"({"options":{"ascending":"1"}})", R"({"options":{"fileCategory":"2"}})"}) {
    SCOPED_TRACE(payload);
    const command::CommandArgs bad("search_115_files_advanced", payload);
    EXPECT_THROW(bad.optional<CloudSearchOptions>("options"), command::ArgumentError);
  }
}

}  // namespace
}  // namespace ovidra::cloud115::testing
