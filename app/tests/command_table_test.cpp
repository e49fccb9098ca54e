/*
 * Checks the command table from three sides: its size and sample entries, the lookup by name, and
 * the route from a call to its answer. The routing test walks the table itself, so a command added
 * there is tried without a change to the loop, but the totals in the first test have to be raised
 * by hand. Provider and owner are separate columns, and the expected error code follows the
 * provider.
 */
#include "common/command/command_table.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "app/tests/shell_harness.h"

namespace ovidra::app {
namespace {

using command::command_table;
using command::CommandEntry;
using command::Execution;
using command::find_command;
using command::Subsystem;
using testing::ShellHarness;

// The set drops repeated names while the table's size counts them. With 89 synchronous entries and
// 76 others the table holds 165, the same as the set, so a duplicate name would break one of the
// two totals.
TEST(CommandTable, HoldsTheWholeCommandSurface) {
  std::set<std::string_view> names;
  int synchronous = 0;
  for (const CommandEntry& entry : command_table()) {
    names.insert(entry.name);
    if (entry.execution == Execution::kSynchronous) ++synchronous;
  }
  EXPECT_EQ(names.size(), 165u);
  // seek_playback_core_chapter runs as a task: a core seek never blocks the main thread; nor does
  // the secret store (save_tmdb_api_key, get_library_snapshot, get_ai_subtitle_capability,
  // read_subtitle_provider_keys, write_subtitle_provider_keys).
  EXPECT_EQ(synchronous, 89);
  EXPECT_EQ(command_table().size() - synchronous, 76u);
}

TEST(CommandTable, OwnersAndExecutionOfSampleCommands) {
  struct Case {
    std::string_view name;
    Execution execution;
    Subsystem owner;
    Subsystem provider;
  };
  // The samples include entries whose owner and provider differ: music_reorder is owned by the
  // shell and provided by music.
  const Case cases[] = {
      {"greet", Execution::kSynchronous, Subsystem::kShell, Subsystem::kShell},
      {"music_reorder", Execution::kSynchronous, Subsystem::kShell, Subsystem::kMusic},
      {"get_playback_core_media_info", Execution::kSynchronous, Subsystem::kShell, Subsystem::kPlaybackHost},
      {"open_playback_window", Execution::kTask, Subsystem::kPlaybackHost, Subsystem::kPlaybackHost},
      {"save_tmdb_api_key", Execution::kTask, Subsystem::kLibrary, Subsystem::kLibrary},
      {"get_library_snapshot", Execution::kTask, Subsystem::kLibrary, Subsystem::kLibrary},
      {"get_ai_subtitle_capability", Execution::kTask, Subsystem::kSubtitles, Subsystem::kSubtitles},
      {"get_115_hidden_content_capability", Execution::kSynchronous, Subsystem::kCloud, Subsystem::kCloud},
      {"get_115_session", Execution::kTask, Subsystem::kCloud, Subsystem::kCloud},
      {"scan_local_source", Execution::kTask, Subsystem::kLocal, Subsystem::kLocal},
      {"load_ai_subtitle_cache", Execution::kSynchronous, Subsystem::kSubtitles, Subsystem::kSubtitles},
      {"scrape_library_source", Execution::kTask, Subsystem::kLibrary, Subsystem::kLibrary},
      {"music_track_cover_candidates_by_name", Execution::kTask, Subsystem::kMusic, Subsystem::kMusic},
  };
  for (const Case& c : cases) {
    const std::optional<std::size_t> index = find_command(c.name);
    // The index is dereferenced next, so a failed lookup has to end the test here.
    ASSERT_TRUE(index) << c.name;
    const CommandEntry& entry = command_table()[*index];
    EXPECT_EQ(entry.name, c.name);
    EXPECT_EQ(entry.execution, c.execution) << c.name;
    EXPECT_EQ(entry.owner, c.owner) << c.name;
    EXPECT_EQ(entry.provider, c.provider) << c.name;
  }
}

TEST(CommandTable, UnknownNamesAreRefused) {
  // Near misses of real names: other letter case, a space before or after, one letter short, one
  // letter too many. The explicit length 6 keeps the zero byte inside the view; built from the
  // bare literal, it would end at the zero and equal "greet", which is a real command.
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
  // There is no entry for the shell: a command provided by the shell but absent from
  // `shell_bodies` makes codes.at() throw, and the test fails.
  const std::map<Subsystem, std::string> codes = {
      {Subsystem::kPlaybackHost, "playback_core_not_available"},
      {Subsystem::kCloud, "cloud_not_available"},
      {Subsystem::kLocal, "local_not_available"},
      {Subsystem::kSubtitles, "subtitle_not_available"},
      {Subsystem::kLibrary, "library_not_available"},
      {Subsystem::kMusic, "music_not_available"},
  };
  for (const CommandEntry& entry : command_table()) {
    // These have bodies of their own and would not give a not-available error; exit_application
    // would give no answer, and the wait below would have nothing to wait for.
    if (shell_bodies.contains(entry.name)) continue;
    const std::shared_ptr<testing::AnswerSlot> slot = shell.call(entry.name);
    ASSERT_TRUE(slot) << entry.name;
    // Checked before wait(), since afterwards a late answer could not be told from an immediate
    // one. Tasks are not checked here because a quick one may already have finished.
    if (entry.execution == Execution::kSynchronous) {
      EXPECT_TRUE(slot->now()) << entry.name;
    }
    const testing::Answer answer = slot->wait().value();
    const CommandError* error = std::get_if<CommandError>(&answer);
    ASSERT_TRUE(error) << entry.name;
    EXPECT_EQ(error->code, codes.at(entry.provider)) << entry.name;
    EXPECT_FALSE(error->retryable);
    EXPECT_FALSE(error->message.empty());
    // An answer sent twice would still pass the checks above; the count catches it.
    EXPECT_EQ(slot->count(), 1) << entry.name;
  }
  // An unknown name yields no slot at all, which is why the loop asserts the slot before using it.
  EXPECT_FALSE(shell.call("no_such_command"));
}

}  // namespace
}  // namespace ovidra::app
