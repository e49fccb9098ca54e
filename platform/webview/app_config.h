// AppConfig: everything the web-view layer needs to know about the program before its first window.
//
// The program builds one record at start-up (web/config builds ours) and hands it to Application,
// which keeps it unchanged for the run. All values are constants of the build: nothing here is read
// from disk or the environment. The layer maps each setting onto GTK/WebKitGTK; settings that have
// no counterpart on this desktop keep the toolkit's behaviour.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/webview/access_list.h"
#include "platform/webview/embedded_assets.h"

namespace ovidra::webview {

struct ProductInfo {
  std::string name;        // also the default window title
  std::string version;     // semantic version text, e.g. "0.1.0"
  std::string identifier;  // reverse-domain application identifier; names the data folder
  std::string package_name;
  std::string description;
  std::vector<std::string> authors;
};

struct Rgba {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
  bool operator==(const Rgba&) const = default;
};

struct LogicalSize {
  int width = 0;
  int height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct LogicalPosition {
  int x = 0;
  int y = 0;
  bool operator==(const LogicalPosition&) const = default;
};

enum class TitleBarStyle {
  kVisible,  // the system title bar above the page
  kOverlay,  // no title bar of its own: the page draws under the window buttons and owns its drag areas
};

// One window the configuration declares (and, through WindowOptions, one created at run time).
struct WindowConfig {
  std::string label;
  std::string page;  // path below the app scheme's root, optionally with a query: "index.html"
  bool create_at_start = true;
  bool visible = true;  // false: created hidden; the program shows it itself
  LogicalSize inner_size{800, 600};
  LogicalSize min_inner_size;  // {0,0}: no minimum
  std::string title;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  TitleBarStyle title_bar_style = TitleBarStyle::kVisible;
  bool hidden_title = false;
  LogicalPosition window_buttons;  // where the window buttons sit when the title bar is an overlay
  Rgba background{255, 255, 255, 255};
  bool shadow = true;
  bool transparent = false;  // web view background fully transparent (a picture under it shows through)
  bool focus = true;
  bool file_drop = true;  // dropped files reach the page as "window:drag-drop" events (a folder's path ends in "/")
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  // Its page keeps the pace of its timers while the window is hidden (a player playing in the
  // background polls its player as often as when shown); other hidden pages are slowed to 1 s.
  bool runs_hidden = false;
  // Placed at `placement_offset` from the top-left corner of the window labelled `placed_from`,
  // moved back inside that window's monitor where it would leave it; empty: where the window
  // system puts it.
  std::string placed_from;
  LogicalPosition placement_offset;
};

// One Content-Security-Policy directive: its name and its sources, in order.
struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};

struct SecurityConfig {
  std::vector<CspDirective> csp;  // applied to every file of the embedded page
  bool freeze_prototype = false;
};

// The `asset` scheme. Allow patterns are "<$VARIABLE>/**" (every file below that folder); see asset_scope.h.
struct AssetProtocolConfig {
  bool enabled = false;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct BundleConfig {
  std::vector<std::string> icons;
  std::string default_window_icon;
};

struct AppConfig {
  ProductInfo product;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  AssetProtocolConfig asset_protocol;
  const EmbeddedAssets* page = nullptr;  // the embedded page served on the app scheme; static storage
  BundleConfig bundle;
  AccessList access;
};

}  // namespace ovidra::webview
