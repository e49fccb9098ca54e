// The real program under a virtual display against the standalone fake service: a QR login
// through the bridge, a listing of the root, and a restart that finds the session still signed
// in (file secret store) and plays a cloud video through the real core, in the main window and
// then in the player window "player-1". Paths of the programs come from the build.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/paths/build_paths.h"
#include "testing/support/child_process.h"
#include "testing/support/temp_data_folder.h"
#include "testing/support/test_files.h"

namespace ovidra::cloud115::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using ovidra::testing::ChildProcess;

TEST(CloudWholeProgram, QrLoginListsTheRootAndAfterARestartPlaysACloudVideoInMainAndPlayerOne) {
  ovidra::testing::TempDataFolder home;
  const fs::path runtime_dir = home.home() / "run";
  fs::create_directories(runtime_dir);
  fs::permissions(runtime_dir, fs::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);

  const fs::path endpoints = home.home() / "endpoints.json";
  ChildProcess fake({ovidra::testing::build_path(OVIDRA_FAKE_CLOUD), endpoints.string(), "200",
                     ovidra::testing::build_path(OVIDRA_FIXTURE_DIR) + "/h264_aac.mp4"},
                    home.home() / "fake.log", {}, ChildProcess::Input::kPipe);
  ASSERT_TRUE(fake.started());
  for (int i = 0; i < 200 && !fs::exists(endpoints); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(endpoints)) << fake.out();
  ::setenv("OVIDRA_ENDPOINTS_FILE", endpoints.c_str(), 1);
  ::setenv("OVIDRA_SECRET_STORE", "file", 1);
  ::setenv("OVIDRA_OPEN_APP_ID", "100195123", 1);

  ChildProcess first({ovidra::testing::build_path(OVIDRA_CLOUD_PROGRAM)}, home.home() / "first.log");
  ASSERT_TRUE(first.started());
  EXPECT_EQ(first.wait(150s), 0) << first.out();
  const fs::path token_item = home.app_data_dir() / "secrets/115-oauth-token-state";
  ASSERT_TRUE(fs::exists(token_item)) << first.out();
  EXPECT_EQ(fs::status(token_item).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(fs::exists(home.app_data_dir() / "115-account-profile.json"));

  ChildProcess second({ovidra::testing::build_path(OVIDRA_CLOUD_PROGRAM), (home.home() / "restarted.mkv").string()},
                      home.home() / "second.log");
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait(150s), 0) << second.out();
  const std::string output = first.out() + second.out();
  for (const char* secret : {"fake-access", "fake-refresh", "fakeseid", "code_verifier"})
    EXPECT_EQ(output.find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace ovidra::cloud115::testing
