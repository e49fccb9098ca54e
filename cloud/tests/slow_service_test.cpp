// A slow service, as real ones are: an answer that takes seconds to begin is waited for within the
// attempt's limit, a read that runs out of it is asked again, and a write whose answer was lost is
// looked up instead of being reported failed or sent twice.
#include <atomic>
#include <thread>

#include "cloud/directory_listing.h"
#include "cloud/file_operations.h"
#include "cloud/tests/cloud_harness.h"

namespace ovidra::cloud115::testing {
namespace {

using ovidra::testing::FakeCloud;
using ovidra::testing::Faults;
using ovidra::testing::RecordedRequest;
using ovidra::testing::Reply;

class SlowServiceTest : public CloudTest {
 protected:
  void SetUp() override { sign_in_stored(); }

  Outcome<std::vector<CloudFileItem>> list_folder_7() { return list_directory(cloud(), "7", 0ns, true); }
};

// Real time: the first byte of a listing comes after 8 s, beyond the 6 s window of the speed
// floor, and after 25 s, near the attempt's 30 s limit. One attempt each, never cut.
TEST_F(SlowServiceTest, AListingThatBeginsLateIsWaitedForWithinTheAttemptsLimit) {
  fake.set_folder("7", FakeCloud::generated_files(3));
  for (const auto delay : {8s, 25s}) {
    SCOPED_TRACE(delay.count());
    fake.server().clear_requests();
    fake.server().fail_next("GET", "/open/ufile/files", Faults{.delay = delay});
    Outcome<std::vector<CloudFileItem>> listed = list_folder_7();
    ASSERT_TRUE(listed.ok()) << listed.error().message;
    EXPECT_EQ(listed.value().size(), 3u);
    EXPECT_EQ(fake.requests_to("/open/ufile/files").size(), 1u);
  }
}

// The attempt's limit shortened to 2 s stands for the 30 s one; the service answers each attempt
// only after 5 s.
TEST_F(SlowServiceTest, AListingSlowerThanEveryAttemptFailsAfterThreeAttempts) {
  attempt_time_limit = 2s;
  restart();
  fake.set_folder("7", FakeCloud::generated_files(3));
  fake.server().set_faults("GET", "/open/ufile/files", Faults{.delay = 5s});
  Outcome<std::vector<CloudFileItem>> listed = list_folder_7();
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error(), (CommandError{"cloud_network_error", "115 云端目录读取失败：网络请求失败", true}));
  EXPECT_EQ(fake.requests_to("/open/ufile/files").size(), 3u);
  EXPECT_EQ(sleeper.sleeps(), (std::vector<std::chrono::nanoseconds>{300ms, 600ms}));
}

json::Value entry(const std::string& id, const std::string& folder, const std::string& name) {
  return json::Value{{"fid", id}, {"pid", folder}, {"fc", "1"}, {"fn", name}, {"fs", 4096}, {"ism", "0"}};
}

// The copy's answer comes 4 s after the service acted (or did not), past the 2 s that stand for
// the attempt's limit. The page had listed the source folder, so the copied file is known.
TEST_F(SlowServiceTest, ACopyWhoseAnswerIsLostIsLookedUpAndNeverRepeated) {
  struct Case {
    const char* name;
    bool service_copies;
  };
  for (const Case c : {Case{"made", true}, Case{"not made", false}}) {
    SCOPED_TRACE(c.name);
    attempt_time_limit = 2s;
    restart();
    fake.server().clear_requests();
    fake.set_folder("7", {entry("31", "7", "电影.mkv")});
    fake.set_folder("55", {entry("40", "55", "电影.mkv"), entry("41", "55", "其他.mkv")});
    ASSERT_TRUE(list_folder_7().ok());
    ASSERT_TRUE(list_directory(cloud(), "55", 0ns, false).ok());
    std::atomic<int> copies = 0;
    fake.server().on("POST", "/open/ufile/copy", [&](const RecordedRequest&) {
      if (c.service_copies) {
        const int n = ++copies;
        fake.set_folder("55", {entry("40", "55", "电影.mkv"), entry("41", "55", "其他.mkv"),
                               entry(std::to_string(100 + n), "55", "电影.mkv")});
      }
      std::this_thread::sleep_for(4s);
      return Reply{.body = R"({"state":true,"data":[]})"};
    });

    const Status copied = copy_115_files(cloud(), {"31"}, "55", std::vector<std::string>{"7"});
    EXPECT_EQ(fake.requests_to("/open/ufile/copy").size(), 1u);
    if (c.service_copies) {
      EXPECT_FALSE(copied) << copied->message;
      EXPECT_EQ(copies.load(), 1);
    } else {
      ASSERT_TRUE(copied);
      EXPECT_EQ(*copied, (CommandError{"cloud_network_error", "115 云端文件复制失败：网络请求失败", true}));
    }
  }
}

// A move and a new folder whose answers are lost: the target shows the moved id and the new
// folder, so both are done, and the new folder's id comes from the listing.
TEST_F(SlowServiceTest, AMoveAndANewFolderWhoseAnswersAreLostAreConfirmedByTheListing) {
  attempt_time_limit = 2s;
  restart();
  fake.set_folder("55", {});
  ASSERT_TRUE(list_directory(cloud(), "55", 0ns, false).ok());
  fake.server().on("POST", "/open/ufile/move", [&](const RecordedRequest&) {
    fake.set_folder("55", {entry("31", "55", "电影.mkv")});
    std::this_thread::sleep_for(4s);
    return Reply{.body = R"({"state":true,"data":[]})"};
  });
  EXPECT_FALSE(move_115_files(cloud(), {"31"}, "55", std::vector<std::string>{"7"}));

  fake.server().on("POST", "/open/folder/add", [&](const RecordedRequest&) {
    json::Value folder{{"cid", "77"}, {"pid", "55"}, {"fc", "0"}, {"fn", "新建"}, {"ism", "0"}};
    fake.set_folder("55", {entry("31", "55", "电影.mkv"), folder});
    std::this_thread::sleep_for(4s);
    return Reply{.body = R"({"state":true,"data":{"file_id":"77"}})"};
  });
  Outcome<CreatedFolder> created = create_115_folder(cloud(), "55", "新建");
  ASSERT_TRUE(created.ok()) << created.error().message;
  EXPECT_EQ(created.value().id, "77");
  EXPECT_EQ(fake.requests_to("/open/ufile/move").size(), 1u);
  EXPECT_EQ(fake.requests_to("/open/folder/add").size(), 1u);
}

}  // namespace
}  // namespace ovidra::cloud115::testing
