// CommandReply: the answer channel of one command call.
//
// Answer exactly once, from any thread: with a JSON value, with a JSON value already written as
// compact text (the page receives it as it would the value), with bytes, with a CommandError, or
// with the bridge's own text (argument errors). The program's implementation forwards to the
// web-view layer's InvokeReply; tests record the answer. Owned by whoever answers the call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error/command_error.h"
#include "common/json/value.h"

namespace ovidra::command {

class CommandReply {
 public:
  virtual ~CommandReply() = default;
  virtual void resolve_json(const json::Value& value) = 0;
  virtual void resolve_json_text(std::string compact_json) = 0;
  virtual void resolve_binary(std::vector<std::uint8_t> bytes, std::string content_type) = 0;
  virtual void reject(const CommandError& error) = 0;
  virtual void reject_text(std::string bridge_text) = 0;
};

}  // namespace ovidra::command
