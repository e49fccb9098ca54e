/*
 * The InvokeReply methods only shape a response; ReplyChannel::send() delivers it. The first send
 * wins, and the request is completed on the main thread, at once or through an idle source. Status
 * 200 makes the page's promise resolve and 400 makes it reject. A channel destroyed unanswered
 * sends a rejection of its own.
 */
#include <utility>

#include "common/json/writer.h"
#include "platform/webview/application.h"
#include "platform/webview/invoke.h"
#include "platform/webview/reply_channel.h"

namespace ovidra::webview {
namespace {

// Holds the request reference taken in the ReplyChannel constructor until complete_on_main()
// releases it.
struct Completion {
  WebKitURISchemeRequest* request;
  SchemeResponse response;
};

gboolean complete_on_main(gpointer data) {
  auto* completion = static_cast<Completion*>(data);
  finish_request(completion->request, completion->response);
  g_object_unref(completion->request);
  delete completion;
  return G_SOURCE_REMOVE;
}

// Writing can throw; catching that here still leaves a JSON text to send.
std::string json_text_or_failure(const json::Value& value, const char* what) {
  try {
    return json::write_compact(value);
  } catch (const std::exception&) {
    return json::write_compact(json::Value(std::string("the answer could not be written as JSON: ") + what));
  }
}

}  // namespace

// The page's origin differs from the ipc scheme's, so without the allow-origin header its fetch
// could not read the answer.
SchemeResponse ipc_json_response(HttpStatus status, std::string json_text) {
  return SchemeResponse{status,
                        "application/json",
                        std::move(json_text),
                        {{"Access-Control-Allow-Origin", kPageOrigin}, {"Cache-Control", "no-store"}}};
}

// Takes a reference of its own, so the request outlives the scheme callback when the answer comes
// later.
ReplyChannel::ReplyChannel(WebKitURISchemeRequest* request, std::string command)
    : request_(static_cast<WebKitURISchemeRequest*>(g_object_ref(request))), command_(std::move(command)) {}

// Sends unconditionally: after a real answer, send() sees the flag set and drops this one.
ReplyChannel::~ReplyChannel() {
  send(ipc_json_response(HttpStatus::kBadRequest,
                         json::write_compact(json::Value("command `" + command_ + "` ended without an answer"))));
}

bool ReplyChannel::send(SchemeResponse response) {
  // The exchange is one atomic step, so of two threads answering together exactly one goes on.
  if (answered_.exchange(true)) return false;
  auto* completion = new Completion{request_, std::move(response)};
  // The reference now belongs to the completion.
  request_ = nullptr;
  if (Application::on_main_thread()) {
    complete_on_main(completion);
  } else {
    g_idle_add_full(G_PRIORITY_DEFAULT, complete_on_main, completion, nullptr);
  }
  return true;
}

InvokeReply::InvokeReply(std::shared_ptr<ReplyChannel> channel) : channel_(std::move(channel)) {}
InvokeReply::InvokeReply(InvokeReply&&) noexcept = default;
// Assigning over a reply lets go of its old channel; if that was the last owner and unanswered,
// its call is rejected.
InvokeReply& InvokeReply::operator=(InvokeReply&&) noexcept = default;
InvokeReply::~InvokeReply() = default;

void InvokeReply::resolve_json(const json::Value& value) {
  if (channel_) channel_->send(ipc_json_response(HttpStatus::kOk, json_text_or_failure(value, "result")));
}

void InvokeReply::resolve_json_text(std::string compact_json) {
  if (channel_) channel_->send(ipc_json_response(HttpStatus::kOk, std::move(compact_json)));
}

void InvokeReply::resolve_binary(std::vector<std::uint8_t> bytes, std::string content_type) {
  if (!channel_) return;
  // The page parses any type that starts with application/json, so content_type must be something
  // else for it to get an ArrayBuffer.
  channel_->send(SchemeResponse{HttpStatus::kOk,
                                std::move(content_type),
                                std::string(bytes.begin(), bytes.end()),
                                {{"Access-Control-Allow-Origin", kPageOrigin}, {"Cache-Control", "no-store"}}});
}

void InvokeReply::reject(const CommandError& error) {
  if (channel_)
    channel_->send(ipc_json_response(HttpStatus::kBadRequest, json_text_or_failure(error.to_json(), "error")));
}

void InvokeReply::reject_text(std::string bridge_text) {
  if (channel_)
    channel_->send(
        ipc_json_response(HttpStatus::kBadRequest, json_text_or_failure(json::Value(std::move(bridge_text)), "error")));
}

bool InvokeReply::pending() const { return channel_ && !channel_->answered(); }

}  // namespace ovidra::webview
