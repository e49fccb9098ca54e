// The real program under a virtual display against loopback fakes of OpenSubtitles and ASSRT: the
// main window saves both services' keys in the secret store, a player window reads them, searches
// both services with them, downloads a subtitle, opens a generated film in the core and loads the
// download; the page ends the program with status 0 once get_playback_core_subtitle shows the
// downloaded cue. A second run over the same data folder and store finds the keys again and
// searches with them. The store is the file store, or with OVIDRA_TEST_SECRET_SERVICE=1 the
// Secret Service of the test's own D-Bus session. The program's path comes from the build.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json/writer.h"
#include "testing/http/fake_server.h"
#include "testing/paths/build_paths.h"
#include "testing/support/child_process.h"
#include "testing/support/environment.h"
#include "testing/support/temp_data_folder.h"
#include "testing/support/test_files.h"
#include "testing/tls/test_certificates.h"

namespace ovidra::subtitles::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ovidra::testing::Reply;

constexpr const char* kOpenSubtitlesHost = "api.opensubtitles.test";
constexpr const char* kAssrtHost = "api.assrt.test";
constexpr const char* kFilesHost = "files.subtitles.test";

using ovidra::testing::ChildProcess;

Reply json_reply(std::string body) {
  Reply reply;
  reply.body = std::move(body);
  reply.content_type = "application/json";
  return reply;
}

// The endpoints file that sends both services and the files host to `server`.
std::string endpoints_json(const ovidra::testing::FakeServer& server, const ovidra::testing::TestCertificates& tls) {
  const std::string route = "127.0.0.1:" + std::to_string(server.port());
  return json::write_pretty(json::Value{
      {"openSubtitles", std::string("https://") + kOpenSubtitlesHost + "/api/v1"},
      {"assrt", std::string("https://") + kAssrtHost + "/v1"},
      {"caFile", tls.ca_file().string()},
      {"loopback", {{kOpenSubtitlesHost, route}, {kAssrtHost, route}, {kFilesHost, route}}},
  });
}

std::string requested_paths(const ovidra::testing::FakeServer& server) {
  std::string paths;
  for (const auto& request : server.requests()) paths += request.method + " " + request.path + "\n";
  return paths;
}

// The fakes, a fresh home and data folder, the chosen secret store and a generated film; both
// runs of a test share them.
class SubtitleWholeProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path runtime_dir = home.home() / "run";
    fs::create_directories(runtime_dir);
    fs::permissions(runtime_dir, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
    server.reply("GET", "/api/v1/subtitles", json_reply(R"({"total":1,"data":[{"id":"9","attributes":{
      "language":"zh-cn","release":"Blue.Harbor.2019","download_count":3,"ratings":8.0,
      "files":[{"file_id":77,"file_name":"Blue.Harbor.srt"}]}}]})"));
    server.reply("GET", "/v1/sub/search",
                 json_reply(R"({"status":0,"sub":{"subs":[{"id":7,"native_name":"蓝色港湾","subtype":"srt"}]}})"));
    server.reply("POST", "/api/v1/download",
                 json_reply(std::string(R"({"link":"https://)") + kFilesHost + R"(/f/a.srt","file_name":"a.srt"})"));
    server.reply("GET", "/f/a.srt", Reply{200, {}, "1\n00:00:00,000 --> 00:00:10,000\n整体测试字幕\n\n"});

    const fs::path endpoints = home.home() / "endpoints.json";
    ovidra::testing::write_test_file(endpoints, endpoints_json(server, tls));
    ::setenv("OVIDRA_ENDPOINTS_FILE", endpoints.c_str(), 1);
    if (secret_service) {
      ::unsetenv("OVIDRA_SECRET_STORE");
    } else {
      ::setenv("OVIDRA_SECRET_STORE", "file", 1);
    }
    fs::create_directories(film.parent_path());
    fs::copy_file(ovidra::testing::build_path(OVIDRA_FIXTURE_DIR) + "/h264_aac.mp4", film);
  }

  ovidra::testing::TempDataFolder home;
  ovidra::testing::SavedEnvironment saved{"XDG_RUNTIME_DIR",        "OVIDRA_ENDPOINTS_FILE",
                                          "OVIDRA_SECRET_STORE",    "OVIDRA_WEBVIEW_CHECK_SCRIPT",
                                          "OVIDRA_WEBVIEW_CONSOLE", "GSK_RENDERER"};
  ovidra::testing::TestCertificates tls{{kOpenSubtitlesHost, kAssrtHost, kFilesHost}};
  ovidra::testing::FakeServer server{ovidra::testing::FakeServer::Options{&tls, std::chrono::seconds(400)}};
  const bool secret_service = std::getenv("OVIDRA_TEST_SECRET_SERVICE") != nullptr;
  const fs::path film = home.home() / "Films" / "Blue.Harbor.2019.mp4";
};

TEST_F(SubtitleWholeProgram, ADownloadedSubtitleShowsItsCueInThePlayerWindow) {
  ChildProcess program({ovidra::testing::build_path(OVIDRA_SUBTITLE_PROGRAM), film.string()},
                       home.home() / "program.log");
  ASSERT_TRUE(program.started());
  ASSERT_EQ(program.wait(150s), 0) << program.out() << "\nrequests:\n" << requested_paths(server);

  const auto download = server.requests_to("/api/v1/download");
  ASSERT_EQ(download.size(), 1u);
  EXPECT_EQ(download[0].header("Api-Key"), "fake-key");
  const fs::path stored = home.app_data_dir() / "subtitles";
  ASSERT_TRUE(fs::is_directory(stored));
  EXPECT_EQ(std::distance(fs::directory_iterator(stored), fs::directory_iterator()), 1);
  EXPECT_EQ(fs::exists(home.app_data_dir() / "secrets"), !secret_service) << "the keys are in the chosen store";

  ChildProcess restarted({ovidra::testing::build_path(OVIDRA_SUBTITLE_PROGRAM), film.string()},
                         home.home() / "restarted.log");
  ASSERT_TRUE(restarted.started());
  ASSERT_EQ(restarted.wait(150s), 0) << restarted.out() << "\nrequests:\n" << requested_paths(server);
  const auto searches = server.requests_to("/api/v1/subtitles");
  ASSERT_EQ(searches.size(), 2u);
  for (const auto& search : searches) EXPECT_EQ(search.header("Api-Key"), "fake-key");
  const auto assrt = server.requests_to("/v1/sub/search");
  ASSERT_EQ(assrt.size(), 2u);
  for (const auto& search : assrt) EXPECT_EQ(search.header("Authorization"), "Bearer fake-token");
  for (const std::string& out : {program.out(), restarted.out()}) {
    EXPECT_EQ(out.find("fake-key"), std::string::npos) << "the key is never logged";
    EXPECT_EQ(out.find("fake-token"), std::string::npos) << "the token is never logged";
  }
}

// The shipped program and page: a key typed in 设置 reaches a player window's search, and after a
// restart 设置 shows it again and the search still uses it (keys-check.js drives both runs).
TEST_F(SubtitleWholeProgram, AKeySavedInSettingsSearchesInAPlayerWindowAfterARestartToo) {
  const fs::path check = home.home() / "keys-check.js";
  ovidra::testing::write_test_file(
      check, "globalThis.OVIDRA_CHECK_FILM = " + json::Value(film.string()).dump() + ";\n" +
                 ovidra::testing::read_test_file(ovidra::testing::build_path(OVIDRA_KEYS_CHECK_SCRIPT)).value_or(""));
  ::setenv("OVIDRA_WEBVIEW_CHECK_SCRIPT", check.c_str(), 1);
  ::setenv("OVIDRA_WEBVIEW_CONSOLE", "1", 1);
  ::setenv("GSK_RENDERER", "cairo", 1);

  const auto run = [&](const char* log, const char* step) {
    ChildProcess program({ovidra::testing::build_path(OVIDRA_PROGRAM)}, home.home() / log);
    ASSERT_TRUE(program.started());
    // The check reads the run's result from its lines; the exit status of the shipped program
    // after exit_application is the shell's business, only a signal or a hang fails here.
    const std::optional<int> status = program.wait(180s);
    ASSERT_TRUE(status.has_value()) << "the program did not end\n" << program.out();
    EXPECT_LT(*status, 128) << "the program ended by a signal\n" << program.out();
    EXPECT_NE(program.out().find(std::string("[check] ") + step), std::string::npos) << program.out();
    EXPECT_NE(program.out().find("[check] done"), std::string::npos) << program.out();
    EXPECT_EQ(program.out().find("[check] FAIL"), std::string::npos) << program.out();
  };
  run("settings.log", "key saved in settings");
  run("restarted.log", "settings show the stored key after the restart");

  const auto searches = server.requests_to("/api/v1/subtitles");
  ASSERT_EQ(searches.size(), 2u) << requested_paths(server);
  for (const auto& search : searches) EXPECT_EQ(search.header("Api-Key"), "fake-key");
  EXPECT_EQ(fs::exists(home.app_data_dir() / "secrets"), !secret_service) << "the key is in the chosen store";
}

}  // namespace
}  // namespace ovidra::subtitles::testing
