#include "app/command_table.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "app/tests/shell_harness.h"

namespace ovidra::app {
namespace {

using testing::ShellHarness;

TEST(CommandTable, HoldsTheWholeCommandSurface) {
  std::set<std::string_view> names;
  int synchronous = 0;
  for (const CommandEntry& entry : command_table()) {
    names.insert(entry.name);
    if (entry.execution == Execution::synchronous) ++synchronous;
  }
  EXPECT_EQ(names.size(), 163u);
  EXPECT_EQ(synchronous, 95);
  EXPECT_EQ(command_table().size() - synchronous, 68u);
}

TEST(CommandTable, OwnersAndExecutionOfSampleCommands) {
  struct Case {
    std::string_view name;
    Execution execution;
    Subsystem owner;
    Subsystem provider;
  };
  const Case cases[] = {
      {"greet", Execution::synchronous, Subsystem::shell, Subsystem::shell},
      {"music_reorder", Execution::synchronous, Subsystem::shell, Subsystem::music},
      {"get_playback_core_media_info", Execution::synchronous, Subsystem::shell, Subsystem::playback_host},
      {"open_playback_window", Execution::task, Subsystem::playback_host, Subsystem::playback_host},
      {"get_115_hidden_content_capability", Execution::synchronous, Subsystem::cloud, Subsystem::cloud},
      {"get_115_session", Execution::task, Subsystem::cloud, Subsystem::cloud},
      {"scan_local_source", Execution::task, Subsystem::local, Subsystem::local},
      {"load_ai_subtitle_cache", Execution::synchronous, Subsystem::subtitles, Subsystem::subtitles},
      {"scrape_library_source", Execution::task, Subsystem::library, Subsystem::library},
      {"music_track_cover_candidates_by_name", Execution::task, Subsystem::music, Subsystem::music},
  };
  for (const Case& c : cases) {
    const std::optional<std::size_t> index = find_command(c.name);
    ASSERT_TRUE(index) << c.name;
    const CommandEntry& entry = command_table()[*index];
    EXPECT_EQ(entry.name, c.name);
    EXPECT_EQ(entry.execution, c.execution) << c.name;
    EXPECT_EQ(entry.owner, c.owner) << c.name;
    EXPECT_EQ(entry.provider, c.provider) << c.name;
  }
}

TEST(CommandTable, UnknownNamesAreRefused) {
  const std::string_view unknown[] = {
      "",
      "greeq",
      "Greet",
      "greet ",
      " greet",
      "hello-world",
      "exit_applicatio",
      "exit_applicationx",
      std::string_view("greet\0", 6),
      "music_track_cover_candidates_by_names",
      "a_name_that_is_38_bytes_long_abcdefghi",
  };
  for (std::string_view name : unknown) EXPECT_FALSE(find_command(name)) << name;
}

// Every command reaches an answer: the shell's own bodies answer, every other one answers its
// provider's not-available error, from the main thread or a task as the table says.
TEST(CommandRouting, EveryCommandIsRoutedAndAnswered) {
  ShellHarness shell;
  const std::set<std::string_view> shell_bodies = {"greet", "get_migration_status", "take_open_arguments",
                                                   "exit_application"};
  const std::map<Subsystem, std::string> codes = {
      {Subsystem::playback_host, "playback_core_not_available"},
      {Subsystem::cloud, "cloud_not_available"},
      {Subsystem::local, "local_not_available"},
      {Subsystem::subtitles, "subtitle_not_available"},
      {Subsystem::library, "library_not_available"},
      {Subsystem::music, "music_not_available"},
  };
  for (const CommandEntry& entry : command_table()) {
    if (shell_bodies.contains(entry.name)) continue;
    const std::shared_ptr<testing::AnswerSlot> slot = shell.call(entry.name);
    ASSERT_TRUE(slot) << entry.name;
    if (entry.execution == Execution::synchronous) {
      EXPECT_TRUE(slot->now()) << entry.name;
    }
    const testing::Answer answer = slot->wait().value();
    const CommandError* error = std::get_if<CommandError>(&answer);
    ASSERT_TRUE(error) << entry.name;
    EXPECT_EQ(error->code, codes.at(entry.provider)) << entry.name;
    EXPECT_FALSE(error->retryable);
    EXPECT_FALSE(error->message.empty());
    EXPECT_EQ(slot->count(), 1) << entry.name;
  }
  EXPECT_FALSE(shell.call("no_such_command"));
}

}  // namespace
}  // namespace ovidra::app
