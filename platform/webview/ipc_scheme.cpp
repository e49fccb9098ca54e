// The ipc scheme: one POST per call, command name in the path, JSON arguments in the body.
#include <string_view>

#include "common/json/writer.h"
#include "common/url/percent_encoding.h"
#include "platform/webview/application_parts.h"
#include "platform/webview/reply_channel.h"

namespace ovidra::webview {
namespace {

// 67,108,864 bytes. The limit is tested after each chunk, so at most one chunk beyond it is held
// before the body is refused.
constexpr std::size_t kMaxBody = 64u << 20;
constexpr std::size_t kReadChunkBytes = 64u << 10;

bool is_own_page(WebKitWebView* web_view) {
  const char* uri = webkit_web_view_get_uri(web_view);
  // The added slash makes the whole origin match; without it, a longer origin that begins with the
  // same characters would pass. A view with no URI yet is refused.
  return uri && std::string_view(uri).starts_with(std::string(kPageOrigin) + "/");
}

// The whole request body; nothing when it is larger than kMaxBody or cannot be read.
std::optional<std::string> read_body(WebKitURISchemeRequest* request) {
  g_autoptr(GInputStream) stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return std::string("{}");
  std::string body;
  char chunk[kReadChunkBytes];
  for (;;) {
    gsize read = 0;
    if (!g_input_stream_read_all(stream, chunk, sizeof chunk, &read, nullptr, nullptr)) return std::nullopt;
    body.append(chunk, read);
    if (body.size() > kMaxBody) return std::nullopt;
    // g_input_stream_read_all() comes back short only at the end of the stream. A body of exactly
    // 65,536 bytes takes a second pass that reads 0.
    if (read < sizeof chunk) break;
  }
  if (body.empty()) body = "{}";
  return body;
}

// The text goes out as a JSON string, so the page's promise rejects with the string itself.
void refuse(WebKitURISchemeRequest* request, HttpStatus status, const std::string& text) {
  finish_request(request, ipc_json_response(status, json::write_compact(json::Value(text))));
}

}  // namespace

// The checks run from method to window to page, and only then are the command and the body read,
// so a foreign page is turned away before its body is loaded. Each path has to answer: directly
// through finish_request() up to the creation of the reply, and through the reply after it.
void serve_ipc(ApplicationParts& parts, WebKitURISchemeRequest* request) {
  const std::string_view method = webkit_uri_scheme_request_get_http_method(request);
  // A CORS preflight: it is answered before the window checks and runs no command.
  if (method == "OPTIONS") {
    finish_request(request, SchemeResponse{HttpStatus::kNoContent,
                                           "",
                                           "",
                                           {{"Access-Control-Allow-Origin", kPageOrigin},
                                            {"Access-Control-Allow-Methods", "POST"},
                                            {"Access-Control-Allow-Headers", "Content-Type"}}});
    return;
  }
  if (method != "POST")
    return refuse(request, HttpStatus::kMethodNotAllowed, "the ipc scheme takes POST requests only");

  WebKitWebView* web_view = webkit_uri_scheme_request_get_web_view(request);
  std::shared_ptr<Window> window = web_view ? parts.window_of(web_view) : nullptr;
  if (!window) return refuse(request, HttpStatus::kForbidden, "the request did not come from a window of the program");
  if (!is_own_page(web_view))
    return refuse(request, HttpStatus::kForbidden, "only the program's own page may call commands");

  const char* path = webkit_uri_scheme_request_get_path(request);
  // Drops the leading slash and undoes the page's encodeURIComponent, so event%3Alisten becomes
  // event:listen and the colon test below can see it. A null path decodes to nothing and is
  // refused.
  auto command = url::percent_decode(path && path[0] == '/' ? path + 1 : "");
  if (!command || command->empty()) return refuse(request, HttpStatus::kBadRequest, "the call names no command");
  auto body = read_body(request);
  if (!body) return refuse(request, HttpStatus::kBadRequest, "the arguments of `" + *command + "` could not be read");

  const InvokeRequest call{*command, window->label(), std::move(*body)};
  // From here on the channel owns the answer: if no branch replies and nobody keeps the reply, its
  // destructor rejects the call.
  InvokeReply reply(std::make_shared<ReplyChannel>(request, call.command));
  // A colon marks a platform command. Only these go through the access list; a program command
  // goes straight to the handler.
  if (call.command.find(':') != std::string::npos) {
    if (!parts.config.access.allows(call.command, call.window_label, ExecutionContext::kLocal)) {
      reply.reject_text("`" + call.command + "` is not allowed for window `" + call.window_label + "`");
      return;
    }
    run_platform_command(parts, *window, call, reply);
    return;
  }
  const bool known = parts.invoke_handler && parts.invoke_handler(call, reply);
  // pending() is false when the handler answered, or moved the reply away, and still returned
  // false; no second answer is tried then.
  if (!known && reply.pending()) reply.reject_text("command " + call.command + " not found");
}

}  // namespace ovidra::webview
