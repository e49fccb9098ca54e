// The shell's dispatcher over fresh subsystem records and RuntimeState, a recording emitter and a
// recorded exit, as the program assembles it minus the desktop.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>

#include "app/dispatcher.h"
#include "app/shell_commands.h"
#include "app/tests/recorded_reply.h"
#include "testing/support/recording_emitter.h"

namespace ovidra::app::testing {

// Binds a subsystem's bodies over the harness's records, as the program's start-up does.
using Registration = std::function<void(command::CommandBodies& bodies, RuntimeState& state)>;

class ShellHarness {
 public:
  // The shell's own bodies (reading `clock`) and those `also` binds.
  explicit ShellHarness(const Registration& also = {}, const runtime::Clock& clock = runtime::system_clock())
      : program_{events, [this](int code) { exit_code = code; }}, dispatcher_(program_, shell_and(also, clock)) {}
  // Only `bodies`, which need no record.
  explicit ShellHarness(command::CommandBodies bodies)
      : program_{events, [this](int code) { exit_code = code; }}, dispatcher_(program_, std::move(bodies)) {}

  // Dispatches and returns the slot the answer lands in; nothing for an unknown name.
  std::shared_ptr<AnswerSlot> call(std::string_view command, std::string_view payload = "{}",
                                   std::string_view window = "main") {
    auto slot = std::make_shared<AnswerSlot>();
    const bool found =
        dispatcher_.dispatch(command, window, payload, [&] { return std::make_unique<RecordedReply>(slot); });
    return found ? slot : nullptr;
  }

  // The answer of a call, waiting for task commands: past the commands' own deadlines (a preview
  // worker's 15 s, a remote seek's 45 s), which a loaded machine reaches.
  Answer answer(std::string_view command, std::string_view payload = "{}", std::string_view window = "main") {
    return call(command, payload, window)->wait(std::chrono::seconds(60)).value();
  }

  SubsystemStates subsystems;
  RuntimeState state{subsystems};
  ovidra::testing::RecordingEmitter events;
  std::atomic<int> exit_code{-1};

 private:
  command::CommandBodies shell_and(const Registration& also, const runtime::Clock& clock) {
    command::CommandBodies bodies;
    register_shell_commands(bodies, state, clock);
    if (also) also(bodies, state);
    return bodies;
  }

  command::ProgramContext program_;
  Dispatcher dispatcher_;
};

}  // namespace ovidra::app::testing
