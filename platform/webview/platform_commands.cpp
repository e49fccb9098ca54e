// The layer's own commands, "<plugin>:<command>". The access list has already cleared the call; every
// window operation addresses the calling window itself.
#include <webkit/webkit.h>

#include <functional>
#include <map>
#include <optional>

#include "common/command/command_args.h"
#include "platform/webview/application_parts.h"

namespace ovidra::webview {
namespace {

// One call: its window, its arguments and the means to answer.
struct Call {
  ApplicationParts& parts;
  Window& window;
  const InvokeRequest& request;
  // Refers to the caller's reply. A command that answers later must move it out, as choose does,
  // and not touch it afterwards.
  InvokeReply& reply;
  command::CommandArgs args;

  // The argument `key` as T; on failure the call is rejected with the bridge's text and nothing is returned.
  template <typename T>
  std::optional<T> arg(const char* key) {
    // CommandArgs reports a missing or mistyped argument by throwing. Catching it here means a
    // command only has to test the optional and return, because the rejection has already been
    // sent.
    try {
      return args.required<T>(key);
    } catch (const command::ArgumentError& error) {
      return reject_args(error.what());
    }
  }

  // Absent and null are both `fallback`.
  template <typename T>
  std::optional<T> optional_arg(const char* key, T fallback) {
    try {
      return args.optional<T>(key).value_or(std::move(fallback));
    } catch (const command::ArgumentError& error) {
      return reject_args(error.what());
    }
  }

  // For an argument that has the right type but a value the command can't use. The text is built
  // from the key and the command name.
  std::nullopt_t fail(const char* key, const std::string& message) {
    return reject_args(command::invalid_args_text(key, request.command, message));
  }

  // Returning nullopt_t lets arg and optional_arg return this call directly, whatever their T is.
  std::nullopt_t reject_args(std::string text) {
    reply.reject_text(std::move(text));
    return std::nullopt;
  }

  // Answers a window operation: null when it was carried out, the bridge's text when not.
  void done(bool carried_out) {
    if (carried_out) return reply.resolve_json(nullptr);
    reply.reject_text("`" + request.command + "` failed for window `" + window.label() + "`");
  }

  // Only an empty optional is a failure. A window that is not visible yields an optional holding
  // false, which is answered as false and not rejected.
  template <typename T>
  void answer(const std::optional<T>& value) {
    if (value) return reply.resolve_json(*value);
    done(false);
  }
};

using Command = std::function<void(Call&)>;

// Names match exactly and with case: "NorthEast" is found, "northeast" gives nullopt.
std::optional<ResizeEdge> edge_named(const std::string& name) {
  static const std::map<std::string, ResizeEdge, std::less<>> kEdges{
      {"North", ResizeEdge::kNorth},         {"East", ResizeEdge::kEast},
      {"South", ResizeEdge::kSouth},         {"West", ResizeEdge::kWest},
      {"NorthEast", ResizeEdge::kNorthEast}, {"SouthEast", ResizeEdge::kSouthEast},
      {"SouthWest", ResizeEdge::kSouthWest}, {"NorthWest", ResizeEdge::kNorthWest},
  };
  const auto found = kEdges.find(name);
  if (found == kEdges.end()) return std::nullopt;
  return found->second;
}

// Counts listeners per event name in the calling window. The first one creates the entry at 0 and
// raises it to 1, so several listeners for one event can come and go independently.
void listen(Call& call) {
  auto event = call.arg<std::string>("event");
  if (!event) return;
  ++call.window.parts().listened[*event];
  call.reply.resolve_json(nullptr);
}

// Undoes one listen. With two listeners the first call lowers the count from 2 to 1 and the second
// erases the entry. An event nobody listens to is still answered with null.
void unlisten(Call& call) {
  auto event = call.arg<std::string>("event");
  if (!event) return;
  auto& listened = call.window.parts().listened;
  const auto found = listened.find(*event);
  if (found != listened.end() && --found->second <= 0) listened.erase(found);
  call.reply.resolve_json(nullptr);
}

// Sends to every window that app.windows() lists, with no exception made for the sender, whose
// label goes along as the source. A missing payload is delivered as null.
void emit(Call& call) {
  auto event = call.arg<std::string>("event");
  // The payload is read only once the event is known, so a bad call is rejected a single time and
  // a set payload implies a set event.
  auto payload = event ? call.optional_arg<json::Value>("payload", nullptr) : std::nullopt;
  if (!payload) return;
  for (const auto& window : call.parts.app.windows()) {
    call.parts.deliver_event(*window, *event, *payload, call.window.label());
  }
  call.reply.resolve_json(nullptr);
}

// Like emit, but for one window found by its label. The arguments are read as a chain, each only
// if the one before it succeeded, so at most one rejection is sent.
void emit_to(Call& call) {
  auto target = call.arg<std::string>("target");
  auto event = target ? call.arg<std::string>("event") : std::nullopt;
  auto payload = event ? call.optional_arg<json::Value>("payload", nullptr) : std::nullopt;
  if (!payload) return;
  // A window that is gone hears nothing, and the sender learns so: a wait for its answer (the
  // progress flush at exit) would otherwise run to its time limit.
  const std::shared_ptr<Window> window = call.parts.find_window(*target);
  if (!window || window->is_destroyed()) return call.reply.reject_text("window `" + *target + "` not found");
  call.parts.deliver_event(*window, *event, *payload, call.window.label());
  call.reply.resolve_json(nullptr);
}

// Turns the page's filter list into dialog filters, skipping entries of the wrong type. For
// example, [{"name": "Images", "extensions": ["png", 3]}, 7] becomes one filter "Images" with just
// "png". Anything but an array, including the null used when the argument is absent, gives no
// filters.
std::vector<FileFilter> filters_of(const json::Value& filters) {
  std::vector<FileFilter> result;
  if (!filters.is_array()) return result;
  for (const auto& filter : filters) {
    if (!filter.is_object()) continue;
    FileFilter entry{filter.value("name", std::string()), {}};
    for (const auto& extension : filter.value("extensions", json::Value::array())) {
      if (extension.is_string()) entry.extensions.push_back(extension.get<std::string>());
    }
    result.push_back(std::move(entry));
  }
  return result;
}

// Serves both the open and the save dialog. Each option is read only if the previous one was
// valid, so testing filters at the end covers all five, and a bad option is rejected once.
void choose(Call& call, bool save) {
  auto title = call.optional_arg<std::string>("title", "");
  auto directory = title ? call.optional_arg<bool>("directory", false) : std::nullopt;
  auto multiple = directory ? call.optional_arg<bool>("multiple", false) : std::nullopt;
  auto default_path = multiple ? call.optional_arg<std::string>("defaultPath", "") : std::nullopt;
  auto filters = default_path ? call.optional_arg<json::Value>("filters", nullptr) : std::nullopt;
  if (!filters) return;
  FileDialogOptions options{*title, *directory, *multiple, save, filters_of(*filters), std::nullopt};
  // An empty path counts as none given, so options.default_path stays unset.
  if (!default_path->empty()) options.default_path = *default_path;
  // A save dialog yields one path, so "multiple" has no effect on the shape of its answer.
  const bool many = *multiple && !save;
  // The reply is moved into shared storage held by the callback, so it can be answered after this
  // function and its Call are gone. call.reply must not be used from here on.
  call.parts.app.choose_files(
      options, &call.window,
      [reply = std::make_shared<InvokeReply>(std::move(call.reply)), many](std::vector<std::filesystem::path> chosen) {
        // The shape follows the request, not the number of files: choosing only /a/b.txt answers
        // "/a/b.txt" for a single choice but ["/a/b.txt"] when many were allowed. Choosing nothing
        // answers null in both cases.
        if (chosen.empty()) return reply->resolve_json(nullptr);
        if (!many) return reply->resolve_json(chosen.front().string());
        json::Value paths = json::Value::array();
        for (const auto& path : chosen) paths.push_back(path.string());
        reply->resolve_json(paths);
      });
}

// Application::open_url repeats the scope check but returns a bare false. Checking here first lets
// the page tell a forbidden URL from one that no application could open.
void open_url(Call& call) {
  auto url = call.arg<std::string>("url");
  if (!url) return;
  if (!call.parts.config.access.opener_allows(*url)) {
    return call.reply.reject_text("`" + *url + "` is outside the opener's allowed scope");
  }
  if (!call.parts.app.open_url(*url)) return call.reply.reject_text("no application could open `" + *url + "`");
  call.reply.resolve_json(nullptr);
}

// A null answer means the path was accepted by reveal_file, not that a file manager has shown it.
void reveal(Call& call) {
  auto path = call.arg<std::string>("path");
  if (!path) return;
  if (!call.parts.app.reveal_file(*path)) return call.reply.reject_text("`" + *path + "` could not be shown");
  call.reply.resolve_json(nullptr);
}

// The table is built on the first call and then reused. A handler must answer through the reply,
// or move it somewhere that will; those that read arguments leave early once arg has rejected the
// call.
const std::map<std::string, Command, std::less<>>& commands() {
  static const std::map<std::string, Command, std::less<>> kCommands{
      {"app:version", [](Call& c) { c.reply.resolve_json(c.parts.config.product.version); }},
      {"app:name", [](Call& c) { c.reply.resolve_json(c.parts.config.product.name); }},
      {"app:identifier", [](Call& c) { c.reply.resolve_json(c.parts.config.product.identifier); }},
      {"app:framework_version",
       [](Call& c) {
         c.reply.resolve_json(std::to_string(webkit_get_major_version()) + "." +
                              std::to_string(webkit_get_minor_version()) + "." +
                              std::to_string(webkit_get_micro_version()));
       }},
      {"app:supports_multiple_windows", [](Call& c) { c.reply.resolve_json(true); }},
      {"event:listen", listen},
      {"event:unlisten", unlisten},
      {"event:emit", emit},
      {"event:emit_to", emit_to},
      {"dialog:open", [](Call& c) { choose(c, false); }},
      {"dialog:save", [](Call& c) { choose(c, true); }},
      {"opener:open_url", open_url},
      {"opener:reveal_item_in_dir", reveal},
      {"window:show", [](Call& c) { c.done(c.window.show()); }},
      {"window:hide", [](Call& c) { c.done(c.window.hide()); }},
      {"window:set_focus", [](Call& c) { c.done(c.window.set_focus()); }},
      {"window:close", [](Call& c) { c.done(c.window.close()); }},
      {"window:destroy", [](Call& c) { c.done(c.window.destroy()); }},
      {"window:minimize", [](Call& c) { c.done(c.window.minimize()); }},
      {"window:toggle_maximize", [](Call& c) { c.done(c.window.toggle_maximize()); }},
      {"window:internal_toggle_maximize", [](Call& c) { c.done(c.window.toggle_maximize()); }},
      {"window:start_dragging", [](Call& c) { c.done(c.window.start_dragging()); }},
      {"window:start_resize_dragging",
       [](Call& c) {
         // Two checks with separate rejections: arg handles a missing or non-string value, and
         // fail handles a string that names no edge.
         auto name = c.arg<std::string>("value");
         if (!name) return;
         auto edge = edge_named(*name);
         // The handler returns void, so the nullopt from fail is discarded explicitly.
         if (!edge) return void(c.fail("value", "unknown resize direction `" + *name + "`"));
         c.done(c.window.start_resize_dragging(*edge));
       }},
      {"window:set_title",
       [](Call& c) {
         if (auto title = c.arg<std::string>("value")) c.done(c.window.set_title(*title));
       }},
      {"window:set_fullscreen",
       [](Call& c) {
         // The condition tests whether the argument was read, not its value, so false still
         // reaches set_fullscreen and leaves fullscreen.
         if (auto fullscreen = c.arg<bool>("value")) c.done(c.window.set_fullscreen(*fullscreen));
       }},
      {"window:title", [](Call& c) { c.answer(c.window.title()); }},
      {"window:is_fullscreen", [](Call& c) { c.answer(c.window.is_fullscreen()); }},
      {"window:is_maximized", [](Call& c) { c.answer(c.window.is_maximized()); }},
      {"window:is_minimized", [](Call& c) { c.answer(c.window.is_minimized()); }},
      {"window:is_visible", [](Call& c) { c.answer(c.window.is_visible()); }},
      {"window:is_focused", [](Call& c) { c.answer(c.window.is_focused()); }},
      {"window:scale_factor", [](Call& c) { c.answer(c.window.scale_factor()); }},
      {"window:inner_size",
       [](Call& c) {
         // Answers an object such as {"width": 800, "height": 600}. Without a size the call is
         // rejected with the same text as a failed window operation.
         auto size = c.window.inner_size();
         if (!size) return c.done(false);
         c.reply.resolve_json({{"width", size->width}, {"height", size->height}});
       }},
  };
  return kCommands;
}

}  // namespace

// Looks the full "<plugin>:<command>" name up and runs its handler at once. Call holds references
// and lives only for this function, so a handler must not keep it for later work.
void run_platform_command(ApplicationParts& parts, Window& window, const InvokeRequest& request, InvokeReply& reply) {
  const auto found = commands().find(request.command);
  if (found == commands().end()) {
    return reply.reject_text("platform command `" + request.command + "` is not available on this desktop");
  }
  Call call{parts, window, request, reply, command::CommandArgs(request.command, request.args_json)};
  found->second(call);
}

}  // namespace ovidra::webview
