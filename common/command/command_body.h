// What a command body is given and what it answers, and the per-subsystem binding of bodies.
//
// A body receives the CommandCall (the program around it, the calling window's label, the
// arguments) and returns its outcome: a JSON value, a JSON text it wrote itself (for a large
// answer, where the tree would cost more than the text; the page receives it as it would the value
// the text spells), bytes, a CommandError, or no answer at all (a call that ends the program). It
// reads its arguments first; an unreadable one throws command::ArgumentError, which the dispatcher
// turns into the bridge's text. Any other exception escaping a
// body is an abnormal end: the call is rejected with the owner's worker-failure error.
//
// CommandBodies binds bodies to the command table. Each subsystem registers its own bodies in one
// function (register_shell_commands, register_local_commands, …), handed the records its bodies work
// on (its state record, the data folder, the clock) by the shell; a command nobody bound
// answers its provider's "<prefix>_not_available" error, so the page learns the feature is not
// there yet. Binding an unknown name or binding twice is a programming error (std::logic_error).
// Bind at start-up on the main thread; read-only afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/command/command_args.h"
#include "common/command/command_table.h"
#include "common/error/command_error.h"
#include "common/events/event_emitter.h"
#include "common/json/value.h"

namespace ovidra::command {

// The program around every command: the events to the page, and `exit`, which ends the program
// with a status code. What a subsystem's bodies work on is handed to its registration.
struct ProgramContext {
  events::EventEmitter& events;
  std::function<void(int code)> exit;
};

struct CommandCall {
  const ProgramContext& program;
  std::string window_label;
  CommandArgs args;
};

struct BinaryAnswer {
  std::vector<std::uint8_t> bytes;
  std::string content_type = "application/octet-stream";
};

// One JSON value already written in the compact layout (common/json/writer.h).
struct JsonText {
  std::string text;
};

struct NoAnswer {};

using CommandOutcome = std::variant<json::Value, JsonText, BinaryAnswer, CommandError, NoAnswer>;
using CommandBody = std::function<CommandOutcome(const CommandCall& call)>;

class CommandBodies {
 public:
  void bind(std::string_view name, CommandBody body);
  // Binds `run`, called as run(with, call); `with` is copied into the binding (std::ref for a
  // record that lives elsewhere and outlives the bodies).
  template <class With, class Body>
  void bind_with(std::string_view name, With with, Body run) {
    bind(name, [with, run](const CommandCall& call) -> CommandOutcome { return run(with, call); });
  }
  // The bound body of the command at `index` in command_table(); null when none is bound.
  const CommandBody* body(std::size_t index) const;

 private:
  std::array<CommandBody, kCommandCount> bodies_;
};

// The answer of a command whose provider is not part of this build yet.
CommandError not_available(Subsystem provider);
// The rejection of a call whose body ended abnormally.
CommandError worker_failed(Subsystem owner);

}  // namespace ovidra::command
