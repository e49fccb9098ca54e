// The command table: every command the page can call, with how it runs and who answers it.
//
// The table is fixed at build time: 165 commands, 89 synchronous (run on the main thread while the
// call is delivered) and 76 run as tasks on the task pool. `owner` is the subsystem that owns the
// command; `provider` is the subsystem whose services its body needs and whose registration binds
// it (the same as the owner except for the shell's own bodies over the music library and the
// playback host). Lookup is exact and case-sensitive, needs no allocation and an unknown name
// costs one length test. Pure; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace ovidra::command {

enum class Execution { kSynchronous, kTask };

enum class Subsystem { kShell, kPlaybackHost, kCloud, kLocal, kSubtitles, kLibrary, kMusic };

struct CommandEntry {
  std::string_view name;
  Execution execution;
  Subsystem owner;
  Subsystem provider;
};

inline constexpr std::size_t kCommandCount = 165;

std::span<const CommandEntry> command_table();

// The command's index in command_table(), or nothing for a name that is not a command.
std::optional<std::size_t> find_command(std::string_view name);

}  // namespace ovidra::command
