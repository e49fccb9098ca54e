/*
 * These tests check the operations that change files in the cloud: copy, move, delete, star,
 * rename and folder creation. Each write is judged from two sides: the form the fake service
 * received, and the directory listings that remain in the state's cache. A test therefore fills
 * the cache with known keys, runs one operation and compares the keys that are left. Input that
 * fails validation must send nothing, and a failed write must leave the listings in place.
 */
#include "cloud/file_operations.h"

#include "cloud/file_rename.h"
#include "cloud/listing_cache.h"
#include "cloud/tests/cloud_harness.h"
#include "common/json/writer.h"

namespace ovidra::cloud115::testing {
namespace {

using ovidra::testing::FakeCloud;
using ovidra::testing::NameValues;
using Ids = std::vector<std::string>;

class FileOperationsTest : public CloudTest {
 protected:
  void SetUp() override { sign_in_stored(); }

  // Puts empty listings under seven keys. The root and the folders 55 and 7 each have a plain and
  // a "hidden:" listing, which have to be dropped together; folder 8 has only a plain one.
  void fill_cache() {
    for (const char* key : {"root", "hidden:root", "55", "hidden:55", "7", "hidden:7", "8"})
      store_directory_cache(cloud(), key, {});
  }

  Ids cache_keys() {
    Ids keys;
    for (const auto& [key, entry] : *cloud().directory_cache.lock()) keys.push_back(key);
    return keys;
  }

  // Expects exactly one request on the path. With none it returns an empty form, so the caller's
  // comparison fails instead of back() being called on an empty list.
  NameValues form_of(std::string_view path) {
    const auto requests = fake.requests_to(path);
    EXPECT_EQ(requests.size(), 1u) << path;
    return requests.empty() ? NameValues{} : requests.back().form;
  }
};

// Each case names the operation, the form it must send and the keys that must survive it.
// Destination and source folders both lose their listings: a move from 7 to 55 drops four keys and
// keeps "8", "root" and "hidden:root".
TEST_F(FileOperationsTest, EachWriteSendsItsFormAndDropsExactlyTheStaleListings) {
  struct Case {
    const char* name;
    std::function<Status(Cloud115State&)> run;
    const char* path;
    NameValues form;
    Ids remaining;
  };
  const Case cases[] = {
      {"copy",
       [](Cloud115State& s) {
         // Ids are trimmed and blank ones dropped, but order and repeats stay, which gives
         // "3,1,3". The blank destination is sent as "0", and the listings of the root and of
         // folder 7 go.
         return copy_115_files(s, {" 3 ", "", "1", "3", " "}, " ", Ids{"7", " 7 ", "0"});
       },
       "/open/ufile/copy",
       {{"pid", "0"}, {"file_id", "3,1,3"}, {"no_dupli", "0"}},
       {"55", "hidden:55", "8"}},
      {"move out of the root",
       [](Cloud115State& s) { return move_115_files(s, {"4"}, "55", Ids{"0"}); },
       "/open/ufile/move",
       {{"file_ids", "4"}, {"to_cid", "55"}},
       {"7", "8", "hidden:7"}},
      {"move between folders",
       [](Cloud115State& s) { return move_115_files(s, {"4"}, "55", Ids{"7"}); },
       "/open/ufile/move",
       {{"file_ids", "4"}, {"to_cid", "55"}},
       {"8", "hidden:root", "root"}},
      {"delete in the root",
       [](Cloud115State& s) { return delete_115_files(s, {"5"}, std::nullopt); },
       "/open/ufile/delete",
       {{"file_ids", "5"}, {"parent_id", "0"}},
       {}},
      {"delete in a folder",
       [](Cloud115State& s) { return delete_115_files(s, {"5"}, " 7 "); },
       "/open/ufile/delete",
       {{"file_ids", "5"}, {"parent_id", "7"}},
       {"55", "8", "hidden:55", "hidden:root", "root"}},
      {"star several",
       [](Cloud115State& s) {
         // The blank and the repeated id do no harm: only the two listings of folder 7 are
         // dropped. Compare the next case, where no parent is given and the whole cache is
         // emptied.
         return update_file_star(s, {"9"}, true, Ids{" 7 ", "7", "0", " "});
       },
       "/open/ufile/update",
       {{"file_id", "9"}, {"star", "1"}},
       {"55", "8", "hidden:55", "hidden:root", "root"}},
      {"unstar one",
       [](Cloud115State& s) { return set_115_file_star(s, " 9 ", false); },
       "/open/ufile/update",
       {{"file_id", "9"}, {"star", "0"}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.server().clear_requests();
    // The previous case dropped some listings, so the cache is filled again for each one.
    fill_cache();
    const Status status = c.run(cloud());
    ASSERT_FALSE(status) << status->message;
    EXPECT_EQ(form_of(c.path), c.form);
    Ids remaining = c.remaining;
    // cache_keys() returns the keys in ascending order, while the cases list them freely, so the
    // expected keys are sorted before the comparison.
    std::sort(remaining.begin(), remaining.end());
    EXPECT_EQ(cache_keys(), remaining);
    EXPECT_EQ(fake.requests_to(c.path)[0].header("Authorization"), "Bearer fake-access-seeded");
  }
  const auto arrivals = fake.arrivals();
  // Requests must lie at least 1500 ms apart. The fixture gives the fake and the state the same
  // manual clock, so no real waiting is needed.
  for (std::size_t i = 1; i < arrivals.size(); ++i) EXPECT_GE(arrivals[i].at - arrivals[i - 1].at, 1500ms) << i;
}

TEST_F(FileOperationsTest, CreatingAFolderSendsTheTrimmedNameAndReadsTheNewId) {
  fill_cache();
  Outcome<CreatedFolder> created = create_115_folder(cloud(), std::nullopt, "  新建文件夹  ");
  ASSERT_TRUE(created.ok()) << created.error().message;
  // Without a parent the folder is created in "0". The id comes from the service's answer, the
  // name from the trimmed input.
  EXPECT_EQ(json::write_compact(created_folder_json(created.value())),
            R"({"id":"9000","name":"新建文件夹","parentId":"0"})");
  EXPECT_EQ(form_of("/open/folder/add"), (NameValues{{"file_name", "新建文件夹"}, {"pid", "0"}}));
  // Only the root's two listings are dropped, since nothing changed inside the other folders.
  EXPECT_EQ(cache_keys(), (Ids{"55", "7", "8", "hidden:55", "hidden:7"}));

  // The service reports success but gives no id for the new folder. That counts as a retryable
  // error, and the refilled cache keeps its seven listings.
  fake.server().reply("POST", "/open/folder/add", {.body = R"({"state":true,"data":{"name":"x"}})"});
  fill_cache();
  Outcome<CreatedFolder> unknown = create_115_folder(cloud(), "55", "x");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(),
            (CommandError{"cloud_folder_result_invalid", "115 未返回新文件夹标识，无法刷新目录", true}));
  EXPECT_EQ(cache_keys().size(), 7u);
}

TEST_F(FileOperationsTest, InvalidInputFailsBeforeAnyRequest) {
  struct Case {
    std::function<Status(Cloud115State&)> run;
    const char* code;
  };
  const std::string long_name(256 * 3, '\0');
  std::string cjk_255;
  // Each of these characters takes 3 bytes in UTF-8, so the text is 765 bytes long. It is accepted
  // below and one more character is refused: the limit of 255 counts characters, not bytes.
  for (int i = 0; i < 255; ++i) cjk_255 += "文";
  const Case cases[] = {
      {[](Cloud115State& s) {
         // A list holding only blank ids is treated like an empty list.
         return copy_115_files(s, {" ", ""}, "1", std::nullopt);
       },
       "cloud_file_ids_empty"},
      {[](Cloud115State& s) { return move_115_files(s, {}, "1", std::nullopt); }, "cloud_file_ids_empty"},
      {[](Cloud115State& s) { return set_115_file_star(s, "  ", true); }, "cloud_file_star_invalid"},
      {[](Cloud115State& s) { return rename_file(s, "1", " \t", std::nullopt); }, "cloud_file_rename_invalid"},
      {[](Cloud115State& s) { return rename_file(s, " ", "x", std::nullopt); }, "cloud_file_rename_invalid"},
  };
  for (const Case& c : cases) {
    const Status status = c.run(cloud());
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, c.code);
    EXPECT_FALSE(status->retryable);
  }
  struct NameCase {
    std::string name;
    const char* code;  // nullptr: accepted
  };
  // Slashes, "<" and control characters are refused, including U+0085, which lies outside ASCII.
  // The last row shows that a colon, question mark, asterisk, bar and quote are accepted.
  const NameCase names[] = {{"   ", "cloud_folder_name_empty"},
                            {cjk_255, nullptr},
                            {cjk_255 + "文", "cloud_folder_name_too_long"},
                            {"a/b", "cloud_folder_name_invalid"},
                            {"a\\b", "cloud_folder_name_invalid"},
                            {"a<b", "cloud_folder_name_invalid"},
                            {"a\tb", "cloud_folder_name_invalid"},
                            {"a\u0085b", "cloud_folder_name_invalid"},
                            {"a:b?*|\"", nullptr}};
  for (const NameCase& c : names) {
    Outcome<std::string> valid = validate_folder_name(c.name);
    EXPECT_EQ(valid.ok(), c.code == nullptr) << c.name;
    if (c.code && !valid.ok()) {
      EXPECT_EQ(valid.error().code, c.code);
    }
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(FileOperationsTest, AWriteIsSentOnceAndANetworkFailureNamesTheOperation) {
  fill_cache();
  fake.server().fail_next("POST", "/open/ufile/move", ovidra::testing::Faults{.close_connection = true});
  const Status status = move_115_files(cloud(), {"1"}, "2", std::nullopt);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (CommandError{"cloud_network_error", "115 云端文件move失败：网络请求失败", true}));
  // The error is marked retryable, but the write itself is not repeated; sending it again is left
  // to the caller. The listings stay because no change was confirmed.
  EXPECT_EQ(fake.requests_to("/open/ufile/move").size(), 1u);
  EXPECT_EQ(cache_keys().size(), 7u);
}

TEST_F(FileOperationsTest, RenameWithACookieUsesTheWebBatchRename) {
  store_cookie();
  fill_cache();
  // With a stored cookie the rename goes to the web interface. Id and name are trimmed, and the id
  // becomes part of the form key: "files_new_name[12]".
  ASSERT_FALSE(rename_file(cloud(), " 12 ", " 新名字.mkv ", "0"));
  const auto requests = fake.requests_to("/files/batch_rename");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].form, (NameValues{{"files_new_name[12]", "新名字.mkv"}, {"share_id", "0"}}));
  EXPECT_EQ(requests[0].header("Cookie"), FakeCloud::kCookie);
  EXPECT_EQ(requests[0].header("Referer"), "https://115.com/");
  EXPECT_EQ(cache_keys(), (Ids{"55", "7", "8", "hidden:55", "hidden:7"}));

  struct Case {
    const char* body;
    bool applied;
  };
  // The rename counts as applied when data holds a number or a text that is not blank under the
  // file's own id. The value need not equal the requested name: "别的名字" is accepted for "x". Null,
  // a blank text, another id or no data mean that it was not applied, even though state is true.
  const Case cases[] = {
      {R"({"state":true,"data":{"12":"别的名字"}})", true}, {R"({"state":true,"data":{"12":12}})", true},
      {R"({"state":true,"data":{"12":" "}})", false},       {R"({"state":true,"data":{"12":null}})", false},
      {R"({"state":true,"data":{"13":"x"}})", false},       {R"({"state":true})", false}};
  for (const Case& c : cases) {
    fake.server().reply("POST", "/files/batch_rename", {.body = c.body});
    fill_cache();
    const Status status = rename_file(cloud(), "12", "x", " 7 ");
    EXPECT_EQ(!status, c.applied) << c.body;
    if (status) {
      EXPECT_EQ(status->code, "cloud_file_rename_not_applied");
    }
    EXPECT_EQ(cache_keys().size(), c.applied ? 7u : 7u) << c.body;
  }
  // A web rename that was not applied is reported as it is and not tried again through the open
  // platform.
  EXPECT_TRUE(fake.requests_to("/open/ufile/update").empty());
}

TEST_F(FileOperationsTest, RenameWithoutACookieUsesTheOpenPlatformUpdate) {
  fill_cache();
  ASSERT_FALSE(rename_file(cloud(), "12", "片名.mkv", std::nullopt));
  const auto requests = fake.requests_to("/open/ufile/update");
  ASSERT_EQ(requests.size(), 1u);
  // Without a cookie the open platform gets the id and the name as two separate parts of the body,
  // in this order.
  ASSERT_EQ(requests[0].parts.size(), 2u);
  EXPECT_EQ(requests[0].parts[0].name, "file_id");
  EXPECT_EQ(requests[0].parts[0].content, "12");
  EXPECT_EQ(requests[0].parts[1].name, "file_name");
  EXPECT_EQ(requests[0].parts[1].content, "片名.mkv");
  // No parent was given, so it is unknown which listing shows the old name, and the whole cache is
  // emptied.
  EXPECT_TRUE(cache_keys().empty());
}

}  // namespace
}  // namespace ovidra::cloud115::testing
