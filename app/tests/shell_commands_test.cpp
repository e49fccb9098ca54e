/*
 * Sends the shell's commands by name through a ShellHarness and checks the JSON value or error
 * that comes back; the helpers for launch arguments are also called directly. Commands and helpers
 * share the harness's RuntimeState, so arguments that a helper queues or emits are later read back
 * through take_open_arguments. Tests also poison a record in that state to see what a command
 * answers when it cannot be used. Where time matters, a ManualClock is made before the harness,
 * which goes on reading it after each change.
 */
#include "app/shell_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

#include "app/open_arguments.h"
#include "app/tests/shell_harness.h"
#include "testing/support/temp_folder.h"
#include "testing/support/test_files.h"
#include "common/json/writer.h"

namespace ovidra::app {
namespace {

using testing::ShellHarness;

// Waits for the answer and unwraps its JSON value. If the command was rejected, the expectation
// logs the command name first and std::get then throws, which ends the test.
json::Value json_answer(ShellHarness& shell, std::string_view command, std::string_view payload = "{}") {
  testing::Answer answer = shell.answer(command, payload);
  EXPECT_TRUE(std::holds_alternative<json::Value>(answer)) << command;
  return std::get<json::Value>(answer);
}

TEST(GetMigrationStatus, ReportsTheSixFeatureAreasAndStoresItsTime) {
  // The report holds whole seconds, cut down: 1,700,000,000,250 ms gives 1,700,000,000, and 500 ms
  // later ...750 ms still lies in the same second.
  runtime::ManualClock clock(runtime::WallTime(std::chrono::milliseconds(1'700'000'000'250)));
  ShellHarness shell({}, clock);

  const json::Value first = json_answer(shell, "get_migration_status");
  clock.advance(std::chrono::milliseconds(500));
  const json::Value second = json_answer(shell, "get_migration_status");

  // Comparing the compact text pins the order of the keys as well as their values, and an added
  // feature would fail here too.
  EXPECT_EQ(
      json::write_compact(first),
      R"({"schemaVersion":1,"client":"desktop-shell+web-page","generatedAt":1700000000,"features":{)"
      R"("localMedia":{"state":"first-version","owner":"local-catalog+dialog-plugin"},)"
      R"("recentHistory":{"state":"migrated","owner":"cloud115-playback-history+local-recent-upsert+page-merge"},)"
      R"("cloud115":{"state":"first-version","owner":"cloud115-client"},)"
      R"("playbackCore":{"state":"first-version","owner":"ovidra-core"},)"
      R"("library":{"state":"first-version","owner":"library+tmdb-matching"},)"
      R"("secureStorage":{"state":"first-version","owner":"macos-keychain"}}})");
  EXPECT_EQ(second["generatedAt"], first["generatedAt"]);

  // Three more seconds make 1,700,000,003,750 ms, so both the answer and the stored record move to
  // 1,700,000,003.
  clock.advance(std::chrono::seconds(3));
  EXPECT_EQ(json_answer(shell, "get_migration_status")["generatedAt"], 1'700'000'003u);
  EXPECT_EQ(*shell.state.last_migration_report_at.lock(), 1'700'000'003u);
}

TEST(GetMigrationStatus, RefusesAClockBefore1970AndAPoisonedRecord) {
  runtime::ManualClock clock(runtime::WallTime(std::chrono::seconds(-5)));
  ShellHarness shell({}, clock);
  EXPECT_EQ(std::get<CommandError>(shell.answer("get_migration_status")),
            (CommandError{"clock_unavailable", "无法读取客户端系统时间", false}));
  // A refused report must leave the record empty, not holding a time that was never reported.
  EXPECT_FALSE(*shell.state.last_migration_report_at.lock());

  // The clock is made valid again first, so the second error can come only from the poisoned
  // record.
  clock.set_wall(runtime::WallTime(std::chrono::seconds(10)));
  shell.state.last_migration_report_at.poison_for_testing();
  EXPECT_EQ(std::get<CommandError>(shell.answer("get_migration_status")),
            (CommandError{"runtime_state_unavailable", "客户端服务状态暂时不可用", true}));
}

TEST(Greet, EchoesTheNameUnchanged) {
  ShellHarness shell;
  EXPECT_EQ(json_answer(shell, "greet", R"({"name":"小明"})"), "Hello, 小明! 欢迎使用 Ovidra。");
  // An empty name is greeted like another, not refused.
  EXPECT_EQ(json_answer(shell, "greet", R"({"name":""})"), "Hello, ! 欢迎使用 Ovidra。");
}

TEST(TakeOpenArguments, AnswersTheArgumentsOnceThenNothing) {
  ShellHarness shell;
  // Queueing only stores the arguments, while emitting stores them and also sends an event; the
  // take below therefore returns both lists in order, but one event is recorded.
  queue_open_arguments(shell.state, {"/films/a.mkv", "https://x/y.m3u8"});
  emit_open_arguments(shell.state, shell.events, {"/films/b.mkv"});

  EXPECT_EQ(json_answer(shell, "take_open_arguments"),
            json::Value(std::vector<std::string>{"/films/a.mkv", "https://x/y.m3u8", "/films/b.mkv"}));
  // The first take emptied the list, and an empty list is answered as an empty array, not as null
  // or an error.
  EXPECT_EQ(json_answer(shell, "take_open_arguments"), json::Value::array());

  const auto events = shell.events.events_named(kOpenArgumentsEvent);
  ASSERT_EQ(events.size(), 1u);
  // The event names no target window, and its payload carries just the newly emitted argument,
  // without those queued before it.
  EXPECT_FALSE(events[0].target);
  EXPECT_EQ(events[0].payload, json::Value(std::vector<std::string>{"/films/b.mkv"}));
}

TEST(TakeOpenArguments, APoisonedListAnswersNothingWhileEventsStillGoOut) {
  ShellHarness shell;
  queue_open_arguments(shell.state, {"/films/a.mkv"});
  // From here the list cannot be read or extended, yet the command must still answer an array and
  // the emit must still send its event.
  shell.state.pending_open_arguments.poison_for_testing();
  emit_open_arguments(shell.state, shell.events, {"/films/b.mkv"});
  EXPECT_EQ(json_answer(shell, "take_open_arguments"), json::Value::array());
  EXPECT_EQ(json_answer(shell, "take_open_arguments"), json::Value::array());
  EXPECT_EQ(shell.events.events_named(kOpenArgumentsEvent).size(), 1u);
}

TEST(EmitOpenArguments, AnEmptyListDoesNothing) {
  ShellHarness shell;
  emit_open_arguments(shell.state, shell.events, {});
  EXPECT_TRUE(shell.events.events().empty());
}

TEST(LaunchOpenArguments, TheProgramPathIsNeverAFileToOpen) {
  // The first element is dropped for its position, and switches such as --x pass through
  // unfiltered.
  EXPECT_EQ(launch_open_arguments({"/usr/bin/ovidra", "/films/a.mkv", "--x"}, ""),
            (std::vector<std::string>{"/films/a.mkv", "--x"}));
  // The byte FF is not valid UTF-8, so it comes back as U+FFFD, whose three bytes are EF BF BD.
  EXPECT_EQ(launch_open_arguments({"/usr/bin/ovidra", "/films/\xff.mkv"}, ""),
            (std::vector<std::string>{"/films/\xEF\xBF\xBD.mkv"}));
  EXPECT_TRUE(launch_open_arguments({"/usr/bin/ovidra"}, "").empty());
  EXPECT_TRUE(launch_open_arguments({}, "").empty());
}

// A Blu-ray folder given on the command line is marked a folder, so that the page says it cannot be
// opened; a relative name is taken from the launch's working folder.
TEST(LaunchOpenArguments, FoldersEndInASlashAndRelativeNamesComeFromTheLaunchFolder) {
  ovidra::testing::TempFolder home;
  const std::filesystem::path disc = home.path() / "影片";
  std::filesystem::create_directories(disc / "BDMV" / "STREAM");
  ovidra::testing::write_test_file(disc / "a.mkv", "x");
  const std::string root = home.path().string();
  // Each pair is the argument given and the one expected. A folder that already ends in a slash
  // gets no second one, "./" disappears from a resolved name, and names that match nothing on
  // disk, web addresses and switches stay as given.
  const std::vector<std::pair<std::string, std::string>> table = {
      {disc.string(), disc.string() + "/"},
      {disc.string() + "/", disc.string() + "/"},
      {(disc / "BDMV").string(), (disc / "BDMV").string() + "/"},
      {"影片/BDMV", (disc / "BDMV").string() + "/"},
      {"./影片/a.mkv", (disc / "a.mkv").string()},
      {"missing.mkv", "missing.mkv"},
      {"https://example.com/a.m3u8", "https://example.com/a.m3u8"},
      {"--x", "--x"},
  };
  for (const auto& [given, expected] : table) {
    EXPECT_EQ(launch_open_arguments({"/usr/bin/ovidra", given}, root), (std::vector<std::string>{expected})) << given;
  }
}

TEST(ExitApplication, EndsTheProgramWithStatusZeroAndNeverAnswers) {
  ShellHarness shell;
  const auto slot = shell.call("exit_application");
  // The harness starts exit_code at -1, so 0 shows that the exit callback ran, and ran before call
  // returned.
  EXPECT_EQ(shell.exit_code, 0);
  // now() looks without waiting; wait() would sit out its whole timeout, since no answer comes.
  EXPECT_FALSE(slot->now());
}

}  // namespace
}  // namespace ovidra::app
