// The program's capability: which platform commands of the web-view layer its windows may call.
//
// The main window and the three player windows ("main", "player-1" .. "player-3") may call the
// granted platform commands (the layer's default sets for application information, events, images,
// menus, paths, resources, tray, webviews and window queries, the dialog and opener sets, and the
// window operations close, destroy, hide, minimize, set_focus, set_fullscreen, set_title, show,
// start_dragging, start_resize_dragging and toggle_maximize), from the page the program serves
// itself only. Any other window may call no platform command. The opener may open mailto:, tel:,
// http:// and https:// URLs only. The program's own commands are not covered: every window may call
// them. Pure; any thread.
#pragma once

#include <string>
#include <vector>

#include "platform/webview/access_list.h"

namespace ovidra::web {

// The granted platform command names, "<plugin>:<command>", each once.
const std::vector<std::string>& granted_platform_commands();

webview::AccessList compile_capability();

}  // namespace ovidra::web
