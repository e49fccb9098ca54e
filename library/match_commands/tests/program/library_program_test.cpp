// The real program under a virtual display against the standalone TMDB fake: the page tests the
// key, adds a local source, scans and scrapes it; the library then holds matched entries whose
// posters are files in the data folder. Paths of the programs come from the build.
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
#include "common/json/strict_reader.h"
#include "testing/support/test_files.h"

namespace ovidra::library::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using ovidra::testing::ChildProcess;

TEST(LibraryWholeProgram, LocalSourceIsScannedAndScrapedWithPostersInTheDataFolder) {
  ovidra::testing::TempDataFolder home;
  const fs::path runtime_dir = home.home() / "run";
  fs::create_directories(runtime_dir);
  fs::permissions(runtime_dir, fs::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
  const fs::path films = home.home() / "Films";
  ovidra::testing::write_test_file(films / "Blue.Harbor.2019.1080p.mkv", "film");
  ovidra::testing::write_test_file(films / "Red.River.2001.mkv", "film");

  const fs::path endpoints = home.home() / "endpoints.json";
  ChildProcess fake({ovidra::testing::build_path(OVIDRA_FAKE_TMDB), endpoints.string(), "200"},
                    home.home() / "fake.log", {}, ChildProcess::Input::kPipe);
  ASSERT_TRUE(fake.started());
  for (int i = 0; i < 200 && !fs::exists(endpoints); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(endpoints)) << fake.out();
  ::setenv("OVIDRA_ENDPOINTS_FILE", endpoints.c_str(), 1);
  ::setenv("OVIDRA_SECRET_STORE", "file", 1);

  ChildProcess program({ovidra::testing::build_path(OVIDRA_LIBRARY_PROGRAM), (films / "Red.River.2001.mkv").string()},
                       home.home() / "program.log");
  ASSERT_TRUE(program.started());
  EXPECT_EQ(program.wait(150s), 0) << program.out();

  const auto library =
      json::parse_strict(ovidra::testing::read_test_file(home.app_data_dir() / "library.json").value_or(""));
  ASSERT_TRUE(library && library->is_array()) << program.out();
  ASSERT_EQ(library->size(), 2u);
  for (const json::Value& entry : *library) {
    EXPECT_EQ(entry["scrapeState"], "matched");
    const fs::path poster = entry["posterUrl"].get<std::string>();
    EXPECT_EQ(poster.parent_path(), home.app_data_dir() / "tmdb-cache");
    EXPECT_TRUE(fs::is_regular_file(poster));
  }
  EXPECT_EQ(program.out().find("fake-v3-key"), std::string::npos);
  EXPECT_EQ(ovidra::testing::read_test_file(home.app_data_dir() / "tmdb.json").value_or("").find("fake-v3-key"),
            std::string::npos);
}

// A Secret Service that takes every call and never answers it (a keyring waiting on a prompt no
// one can see): the key's save is refused within the store's deadline, and the program still
// answers the snapshot and the exit.
TEST(LibraryWholeProgram, AnUnansweringSecretStoreLeavesTheProgramAnswering) {
  ovidra::testing::TempDataFolder home;
  const fs::path runtime_dir = home.home() / "run";
  fs::create_directories(runtime_dir);
  fs::permissions(runtime_dir, fs::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
  ::unsetenv("OVIDRA_SECRET_STORE");  // the default store, the Secret Service
  ::unsetenv("OVIDRA_ENDPOINTS_FILE");
  ChildProcess keyring({ovidra::testing::build_path(OVIDRA_SILENT_SECRET_SERVICE)}, home.home() / "keyring.log");
  ASSERT_TRUE(keyring.started());
  for (int i = 0; i < 200 && keyring.out().find("ready") == std::string::npos; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_NE(keyring.out().find("ready"), std::string::npos);

  ChildProcess program({ovidra::testing::build_path(OVIDRA_LIBRARY_PROGRAM), "secret-store-check"},
                       home.home() / "program.log");
  ASSERT_TRUE(program.started());
  EXPECT_EQ(program.wait(120s), 0) << program.out();
}

}  // namespace
}  // namespace ovidra::library::testing
