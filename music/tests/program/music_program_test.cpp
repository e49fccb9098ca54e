// The real program under a virtual display against the standalone fake music services: a local
// folder is scanned, the track's lyric is fetched and stored, its album gets a cover. The page
// ends the program with status 0 only when every step matched. Paths of the programs come from
// the build.
#include <gtest/gtest.h>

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

namespace ovidra::music::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using ovidra::testing::ChildProcess;

TEST(MusicWholeProgram, FetchesAndStoresALyricAndAnAlbumCover) {
  ovidra::testing::TempDataFolder home;
  const fs::path runtime_dir = home.home() / "run";
  fs::create_directories(runtime_dir);
  fs::permissions(runtime_dir, fs::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);

  const fs::path album = home.home() / "music" / "叶惠美";
  fs::create_directories(album);
  ovidra::testing::write_test_file(album / "周杰伦 - 晴天.mp3", std::string(4096, '\0'));

  const fs::path endpoints = home.home() / "endpoints.json";
  ChildProcess fake({ovidra::testing::build_path(OVIDRA_FAKE_MUSIC_SERVICES), endpoints.string(), "200"},
                    home.home() / "fake.log", {}, ChildProcess::Input::kPipe);
  ASSERT_TRUE(fake.started());
  for (int i = 0; i < 200 && !fs::exists(endpoints); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(endpoints)) << fake.out();
  ::setenv("OVIDRA_ENDPOINTS_FILE", endpoints.c_str(), 1);
  ::setenv("OVIDRA_SECRET_STORE", "file", 1);

  ChildProcess program({ovidra::testing::build_path(OVIDRA_MUSIC_PROGRAM), album.string()},
                       home.home() / "program.log");
  ASSERT_TRUE(program.started());
  EXPECT_EQ(program.wait(150s), 0) << program.out();
  const auto index = home.read_file("music-tracks.json");
  ASSERT_TRUE(index);
  EXPECT_NE(index->find("故事的小黄花"), std::string::npos);
  EXPECT_NE(index->find("\"albumCover\": \"https://"), std::string::npos);
}

}  // namespace
}  // namespace ovidra::music::testing
