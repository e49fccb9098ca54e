// Internal to the layer: the pending ipc request behind an InvokeReply.
//
// send() may be called from any thread; the first call wins and completes the request on the main
// thread. The request is released on the main thread too. A channel dropped without an answer
// completes the request with a bridge text.
#pragma once

#include <webkit/webkit.h>

#include <atomic>
#include <string>

#include "platform/webview/scheme_response.h"

namespace ovidra::webview {

inline constexpr const char* kPageOrigin = "app://localhost";

struct ReplyChannel {
  ReplyChannel(WebKitURISchemeRequest* request, std::string command);
  ~ReplyChannel();
  ReplyChannel(const ReplyChannel&) = delete;
  ReplyChannel& operator=(const ReplyChannel&) = delete;

  // False when the request was already answered.
  bool send(SchemeResponse response);
  bool answered() const { return answered_.load(); }

 private:
  WebKitURISchemeRequest* request_;  // owned reference, released on the main thread
  std::string command_;
  std::atomic<bool> answered_{false};
};

// The answer of an ipc call: a JSON body (status 200 or 400) with the CORS header for the page.
SchemeResponse ipc_json_response(HttpStatus status, std::string json_text);

}  // namespace ovidra::webview
