// The command bridge: how a page's call reaches the program and how the program answers it.
//
// The page posts a call to the `ipc` scheme: the command name in the URL path, its arguments as the
// JSON body. The layer names the calling window from the web view the request arrived on (never from
// the request itself), refuses calls from any page but its own, enforces the access list on platform
// commands, answers platform commands itself and hands every other call to the program's
// InvokeHandler on the main thread.
//
// The answer reaches the page as:
//   resolve_json    -> the promise resolves with the JSON value;
//   resolve_json_text -> the same, for a value the caller already wrote as compact JSON text;
//   resolve_binary  -> the promise resolves with an ArrayBuffer of the bytes;
//   reject          -> the promise rejects with the CommandError object {code, message, retryable};
//   reject_text     -> the promise rejects with a plain string (the bridge's own failures, such as
//                      "invalid args `path` for command `open_playback_core_media`: missing field `path`",
//                      common/command/command_args.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/error/command_error.h"
#include "common/json/value.h"

namespace ovidra::webview {

struct InvokeRequest {
  std::string command;       // "get_playback_window_media"
  std::string window_label;  // the calling window, from the web view the request arrived on
  std::string args_json;     // the raw request body; "{}" for a call without arguments
};

struct ReplyChannel;  // the pending request; internal to the layer

// The answer channel of one call. Move-only. Answer it exactly once, from any thread: the answer is
// handed to the main loop, which completes the request. Later answers are ignored. A reply destroyed
// unanswered rejects the call with a bridge text, so the page never waits forever.
class InvokeReply {
 public:
  explicit InvokeReply(std::shared_ptr<ReplyChannel> channel);
  InvokeReply(InvokeReply&&) noexcept;
  InvokeReply& operator=(InvokeReply&&) noexcept;
  InvokeReply(const InvokeReply&) = delete;
  InvokeReply& operator=(const InvokeReply&) = delete;
  ~InvokeReply();

  void resolve_json(const json::Value& value);
  void resolve_json_text(std::string compact_json);
  void resolve_binary(std::vector<std::uint8_t> bytes, std::string content_type = "application/octet-stream");
  void reject(const CommandError& error);
  void reject_text(std::string bridge_text);

  // False once answered (or moved from).
  bool pending() const;

 private:
  std::shared_ptr<ReplyChannel> channel_;
};

// Runs on the main thread for each call of a program command. Returns false when `request.command`
// is not one of the program's commands; the layer then rejects the call with its unknown-command
// text (unless the handler answered anyway). A handler that returns true either answers `reply` at
// once or moves it into a task that answers later.
using InvokeHandler = std::function<bool(const InvokeRequest& request, InvokeReply& reply)>;

}  // namespace ovidra::webview
