/*
 * Turns a table of plug-ins and their commands into the access list for the program's windows. The
 * table is flattened once into "plugin:command" names, and compile_capability gives each name the
 * same grant, then sets which URLs may be opened. To allow another command, add it to the table;
 * the tests pin the total.
 */
#include "web/config/capability.h"

#include <string_view>

namespace ovidra::web {
namespace {

// The views point at string literals, which live as long as the program, so nothing is copied
// until the full names are built.
struct PluginCommands {
  std::string_view plugin;
  std::vector<std::string_view> commands;
};

// The default sets of the layer's plug-ins plus the window operations granted on top.
const std::vector<PluginCommands>& granted_sets() {
  // Built on the first call and then shared; the language makes this initialisation safe when
  // several threads arrive together.
  static const std::vector<PluginCommands> kSets{
      {"app",
       {"bundle_type", "identifier", "name", "framework_version", "version", "register_listener", "remove_listener",
        "supports_multiple_windows"}},
      {"dialog", {"message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"new",
        "create_default",
        "get",
        "items",
        "append",
        "prepend",
        "insert",
        "remove",
        "remove_at",
        "text",
        "set_text",
        "is_enabled",
        "set_enabled",
        "is_checked",
        "set_checked",
        "set_accelerator",
        "set_icon",
        "popup",
        "set_as_app_menu",
        "set_as_window_menu",
        "set_as_help_menu",
        "set_as_windows_menu"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible",
        "set_menu_on_left_click"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {// read-only queries of the default set
        "activity_name", "available_monitors", "current_monitor", "primary_monitor", "monitor_from_point",
        "cursor_position", "get_all_windows", "inner_position", "inner_size", "outer_position", "outer_size",
        "scale_factor", "scene_identifier", "theme", "title", "is_always_on_top", "is_closable", "is_decorated",
        "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
        "is_resizable", "is_visible",
        // the drag areas' double-click
        "internal_toggle_maximize",
        // granted on top
        "close", "destroy", "hide", "minimize", "set_focus", "set_fullscreen", "set_title", "show", "start_dragging",
        "start_resize_dragging", "toggle_maximize"}},
  };
  return kSets;
}

// Labels are listed one by one, without a pattern, so a further player window such as "player-4"
// gets no platform command until its label is added here.
const std::vector<std::string> kWindows{"main", "player-1", "player-2", "player-3"};

}  // namespace

const std::vector<std::string>& granted_platform_commands() {
  // The lambda runs once, on the first call, and later calls return the same vector, so references
  // to it stay valid.
  static const std::vector<std::string> kCommands = [] {
    std::vector<std::string> names;
    for (const auto& set : granted_sets()) {
      // The prefix keeps equal command names apart: "new" occurs under image, menu and tray and
      // becomes "image:new", "menu:new" and "tray:new".
      for (const auto command : set.commands) names.push_back(std::string(set.plugin) + ":" + std::string(command));
    }
    return names;
  }();
  return kCommands;
}

webview::AccessList compile_capability() {
  webview::AccessList list;
  // One grant serves all commands, so rights do not differ between windows: 4 labels times 108
  // commands gives 432 allowed pairs.
  const webview::Grant grant{webview::ExecutionContext::kLocal, kWindows, {}};
  for (const auto& command : granted_platform_commands()) list.grant(command, grant);
  // The maximized query comes through the window default set and once more on its own.
  list.grant("window:is_maximized", grant);
  list.set_opener_scope({{"mailto:*", "tel:*", "http://*", "https://*"}, {}});
  return list;
}

}  // namespace ovidra::web
