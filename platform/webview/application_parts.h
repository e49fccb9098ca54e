// Internal to the layer: the GTK/WebKit objects behind Application and Window, shared by the files
// that implement the schemes, the bridge and the platform commands. Main thread only, except where
// a member says otherwise.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/webview/application.h"
#include "platform/webview/asset_scope.h"

namespace ovidra::webview {

// The last pointer press on the page, kept so that a drag the page asks for can start from it.
struct PointerPress {
  GdkDevice* device = nullptr;
  guint button = 0;
  double surface_x = 0, surface_y = 0;
  guint32 time = 0;
};

// An inner size asked for, until the window shows it. The ask cannot know the window's own frame
// (client-side decorations) before a layout shows it, and the window manager may answer an earlier
// request after it, an answer GTK takes for the window's own size: so each layout that shows
// another size asks again, a few times at most (the window manager may hold the window smaller).
struct InnerSizeRequest {
  static constexpr int kMostAsks = 4;
  LogicalSize size;
  unsigned layouts = 0;  // the window's layouts when it was last asked for
  int asked = 1;
};

struct WindowParts {
  GtkWindow* window = nullptr;
  GtkOverlay* overlay = nullptr;
  GtkWidget* video_slot = nullptr;
  WebKitWebView* web_view = nullptr;
  GtkWidget* window_controls = nullptr;  // the overlay title bar's buttons, when the window has them
  PointerPress last_press;
  std::map<std::string, int, std::less<>> listened;  // event name -> listeners on the page
  LogicalSize last_size;
  unsigned layouts = 0;  // of the window's surface so far
  std::optional<InnerSizeRequest> requested_inner;
  // The window's size when it went full screen: GTK may take the full-screen size for its own
  // default while the window manager changes state, so the window is given this size back.
  std::optional<LogicalSize> size_before_fullscreen;
  // The aspect ratio the page's area keeps (0: none) and the frame around the page, which the
  // ratio leaves out (aspect_hint.cpp).
  double aspect_ratio = 0;
  LogicalSize aspect_frame;
  bool aspect_hinted = false;  // the size hints carry a ratio of ours
  bool destroyed = false;
  // Where the window goes when it is first shown (window_placement.cpp): beside another window.
  std::string placed_from;
  LogicalPosition placement_offset;
};

// The frame around the page as the last layout placed it: the window's own parts beside the page
// and the theme's border around the window, as wide on each side (the surface's size can already
// be a newer one than the layout's).
LogicalSize frame_around_page(WindowParts& window);

// Writes the window's aspect ratio into its size hints where they lack it; after every layout, as
// GTK writes the hints afresh. False where the window system has no such hints.
bool apply_aspect_hint(WindowParts& window);

// Moves a window that is realised but not shown yet to its placement beside `anchor` (which is
// shown), kept inside the anchor's monitor. False where the window system cannot place windows.
bool place_beside(WindowParts& window, WindowParts& anchor);

struct ApplicationParts {
  ApplicationParts(Application& app, AppConfig config, std::filesystem::path data_folder);

  Application& app;
  AppConfig config;
  std::filesystem::path data_folder;
  AssetScope scope;
  InvokeHandler invoke_handler;
  Application::WindowEventHandler window_handler;
  Application::SecondInstanceHandler second_instance_handler;
  std::unique_ptr<InstanceLock> instance_lock;
  guint instance_watch = 0;

  WebKitWebContext* context = nullptr;
  WebKitNetworkSession* session = nullptr;
  GMainLoop* loop = nullptr;
  int exit_code = 0;
  bool exit_requested = false;

  std::mutex windows_mutex;  // guards `windows`; any thread
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows;

  std::shared_ptr<Window> find_window(std::string_view label);
  std::shared_ptr<Window> window_of(WebKitWebView* web_view);
  std::shared_ptr<Window> open_window(const WindowOptions& options, std::string* error);
  void forget_window(const std::string& label);
  void deliver_event(Window& window, std::string_view event, const json::Value& payload, const json::Value& source);
  void notify(Window& window, WindowEvent& event);
};

// The three schemes.
void serve_page(ApplicationParts& parts, WebKitURISchemeRequest* request);
void serve_asset(ApplicationParts& parts, WebKitURISchemeRequest* request);
void serve_ipc(ApplicationParts& parts, WebKitURISchemeRequest* request);

// The layer's own commands ("<plugin>:<command>"), already cleared by the access list.
void run_platform_command(ApplicationParts& parts, Window& window, const InvokeRequest& request, InvokeReply& reply);

// Builds the GTK window and web view for `window`.
void build_window_parts(ApplicationParts& parts, Window& window, const WindowOptions& options);

}  // namespace ovidra::webview
