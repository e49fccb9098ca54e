// Window: one top-level window of the program, showing the embedded page in a web view.
//
// Each window has a unique label ("main", "player-1" ...), fixed for its life. Its content is a
// GtkOverlay: a video slot at the bottom (the host puts its picture there) and the web view above it,
// transparent when the window was created transparent, so the picture shows through the page.
//
// Threads: every operation may be called from any thread. Off the main thread it is carried out on
// the main thread and the caller waits for it, so never call one while the main thread waits for you.
// Operations on a destroyed window do nothing and report failure (false / nothing).
//
// Application owns the windows; callers hold std::shared_ptr<Window> and may keep one after the
// window is gone (is_destroyed() tells).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/webview/app_config.h"

typedef struct _GtkOverlay GtkOverlay;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace ovidra::webview {

class Application;
struct WindowParts;  // the GTK objects; internal to the layer

enum class ResizeEdge { kNorth, kEast, kSouth, kWest, kNorthEast, kSouthEast, kSouthWest, kNorthWest };

// What a window is created from at run time: the same settings a configured window has.
using WindowOptions = WindowConfig;

class Window {
 public:
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return label_; }
  bool is_destroyed() const;

  bool show();
  bool hide();
  bool set_focus();
  // Asks to close: the program's listener sees kCloseRequested and may prevent it; otherwise the
  // window is destroyed.
  bool close();
  // Destroys the window at once, without a close request.
  bool destroy();
  bool set_title(std::string title);
  std::optional<std::string> title();
  bool set_fullscreen(bool fullscreen);
  std::optional<bool> is_fullscreen();
  bool minimize();
  bool unminimize();
  bool maximize();
  bool unmaximize();
  bool toggle_maximize();
  std::optional<bool> is_maximized();
  std::optional<bool> is_minimized();
  std::optional<bool> is_visible();
  std::optional<bool> is_focused();
  // Start moving / resizing the window with the pointer button the user is holding down over the page.
  bool start_dragging();
  bool start_resize_dragging(ResizeEdge edge);
  bool set_inner_size(LogicalSize size);
  bool set_min_inner_size(LogicalSize size);
  std::optional<LogicalSize> inner_size();
  // Keeps the inner size's width/height at `ratio` while the user resizes (a hint to the window
  // manager); 0 removes it.
  bool set_aspect_ratio(double ratio);
  std::optional<double> scale_factor();
  // Shows or hides the close, minimise and maximise buttons drawn over the page (windows with the
  // overlay title bar; elsewhere it only succeeds).
  bool set_controls_visible(bool visible);
  std::optional<bool> controls_visible();

  // Main thread only: the overlay that holds the video slot and the web view, and the slot itself.
  GtkOverlay* overlay() const;
  GtkWidget* video_slot() const;
  GtkWindow* gtk_window() const;
  GtkWidget* web_view() const;

  // The layer's own view of the window (application_parts.h); of no use outside the layer.
  WindowParts& parts() const { return *parts_; }

 private:
  friend struct ApplicationParts;
  Window(Application& app, std::string label);
  // Runs `operation` on the main thread (waiting for it when called elsewhere); false when the window
  // is destroyed.
  bool on_main(const std::function<void()>& operation);

  Application& app_;
  std::string label_;
  std::unique_ptr<WindowParts> parts_;
};

}  // namespace ovidra::webview
