// The command dispatcher: routes each call of the page to its body.
//
// dispatch() finds the command by its exact name. An unknown name returns false at once, without
// allocating and without touching the reply (the bridge answers it). A synchronous command runs on
// the calling thread and is answered before dispatch returns; a task command is started on the
// task pool and answered when it ends, dispatch returning at once. The dispatcher keeps no state
// between calls and holds no lock: serialisation between commands is their bodies' own.
//
// Every found call is answered exactly once: the body's JSON, bytes or CommandError; the bridge's
// argument text when an argument cannot be read; the owner's worker-failure error when the body
// ends by an exception; the provider's not-available error when no body is bound; nothing at all
// only when the body says so (exit_application).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/command/command_body.h"
#include "common/command/command_reply.h"

namespace ovidra::app {

class Dispatcher {
 public:
  using ReplyFactory = std::function<std::unique_ptr<command::CommandReply>()>;

  Dispatcher(command::ProgramContext program, command::CommandBodies bodies);

  // `make_reply` is called once, only for a command name.
  bool dispatch(std::string_view command, std::string_view window_label, std::string_view payload,
                const ReplyFactory& make_reply);

  const command::ProgramContext& program() const { return program_; }

 private:
  command::ProgramContext program_;
  command::CommandBodies bodies_;
};

}  // namespace ovidra::app
