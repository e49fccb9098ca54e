/*
 * Carries out requests and queries on one GTK window. The operations pass a closure to on_main,
 * which runs it on the main thread and only while the window lives; queries start from an empty or
 * negative result that stays so when the closure is skipped. The closures share WindowParts with
 * the signal handlers that build_window_parts connects: those set the destroyed flag and record
 * the last pointer press, and they follow up the sizes stored here.
 */
#include "platform/webview/window.h"

#include <future>

#include "platform/webview/application_parts.h"

namespace ovidra::webview {
namespace {

GdkSurfaceEdge surface_edge(ResizeEdge edge) {
  switch (edge) {
    case ResizeEdge::kNorth:
      return GDK_SURFACE_EDGE_NORTH;
    case ResizeEdge::kEast:
      return GDK_SURFACE_EDGE_EAST;
    case ResizeEdge::kSouth:
      return GDK_SURFACE_EDGE_SOUTH;
    case ResizeEdge::kWest:
      return GDK_SURFACE_EDGE_WEST;
    case ResizeEdge::kNorthEast:
      return GDK_SURFACE_EDGE_NORTH_EAST;
    case ResizeEdge::kSouthEast:
      return GDK_SURFACE_EDGE_SOUTH_EAST;
    case ResizeEdge::kSouthWest:
      return GDK_SURFACE_EDGE_SOUTH_WEST;
    case ResizeEdge::kNorthWest:
      return GDK_SURFACE_EDGE_NORTH_WEST;
  }
  // Reached only by a value outside the enumerators, since each of the eight returns above.
  return GDK_SURFACE_EDGE_SOUTH_EAST;
}

// Null until the window is realized, because a GtkWindow has no surface before that; callers must
// check.
GdkToplevel* toplevel_of(GtkWindow* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  return surface && GDK_IS_TOPLEVEL(surface) ? GDK_TOPLEVEL(surface) : nullptr;
}

bool has_state(GtkWindow* window, GdkToplevelState state) {
  GdkToplevel* toplevel = toplevel_of(window);
  return toplevel && (gdk_toplevel_get_state(toplevel) & state);
}

}  // namespace

Window::Window(Application& app, std::string label)
    : app_(app), label_(std::move(label)), parts_(std::make_unique<WindowParts>()) {}

// Defined here, where WindowParts is complete: unique_ptr cannot delete the type that the header
// only forward-declares.
Window::~Window() = default;

bool Window::on_main(const std::function<void()>& operation) {
  if (Application::on_main_thread()) {
    if (parts_->destroyed) return false;
    operation();
    return true;
  }
  std::promise<bool> done;
  // Capturing locals by reference is sound because the caller blocks on the future below until
  // this task has set the promise.
  app_.post_to_main([&] {
    // Tested inside the task, not before posting: the window may be destroyed while the task waits
    // in the queue, and on_destroy sets the flag on this same thread.
    if (parts_->destroyed) return done.set_value(false);
    operation();
    done.set_value(true);
  });
  return done.get_future().get();
}

bool Window::is_destroyed() const {
  bool destroyed = true;
  // The closure runs only for a living window, so the initial true survives exactly when on_main
  // refuses.
  const_cast<Window*>(this)->on_main([&] { destroyed = false; });
  return destroyed;
}

bool Window::show() {
  return on_main([&] { gtk_widget_set_visible(GTK_WIDGET(parts_->window), TRUE); });
}
bool Window::hide() {
  return on_main([&] { gtk_widget_set_visible(GTK_WIDGET(parts_->window), FALSE); });
}
bool Window::set_focus() {
  // Presenting also shows a hidden window, besides asking for the focus.
  return on_main([&] { gtk_window_present(parts_->window); });
}
// True means only that the request was made: on_close_request may still keep the window open.
bool Window::close() {
  return on_main([&] { gtk_window_close(parts_->window); });
}
bool Window::destroy() {
  return on_main([&] { gtk_window_destroy(parts_->window); });
}
bool Window::minimize() {
  return on_main([&] { gtk_window_minimize(parts_->window); });
}
bool Window::unminimize() {
  return on_main([&] { gtk_window_unminimize(parts_->window); });
}
bool Window::maximize() {
  return on_main([&] { gtk_window_maximize(parts_->window); });
}
bool Window::unmaximize() {
  return on_main([&] { gtk_window_unmaximize(parts_->window); });
}

// Test and change share one main-thread task, so no other task can alter the state between them.
bool Window::toggle_maximize() {
  return on_main([&] {
    if (gtk_window_is_maximized(parts_->window)) {
      gtk_window_unmaximize(parts_->window);
    } else {
      gtk_window_maximize(parts_->window);
    }
  });
}

bool Window::set_title(std::string title) {
  return on_main([&] { gtk_window_set_title(parts_->window, title.c_str()); });
}

std::optional<std::string> Window::title() {
  std::optional<std::string> result;
  on_main([&] {
    const char* text = gtk_window_get_title(parts_->window);
    // GTK gives null for a window without a title, which a std::string must not be built from; an
    // empty optional is left to mean a destroyed window.
    result = text ? text : "";
  });
  return result;
}

bool Window::set_fullscreen(bool fullscreen) {
  return on_main([&] {
    if (fullscreen) {
      // Going full screen completes later, so a second call may still see a window that is not
      // full screen; the size already stored then stays. on_fullscreened takes it out and restores
      // it on leaving.
      if (!gtk_window_is_fullscreen(parts_->window) && !parts_->size_before_fullscreen) {
        int width = 0, height = 0;
        gtk_window_get_default_size(parts_->window, &width, &height);
        if (width > 0 && height > 0) parts_->size_before_fullscreen = LogicalSize{width, height};
      }
      gtk_window_fullscreen(parts_->window);
    } else {
      gtk_window_unfullscreen(parts_->window);
    }
  });
}

std::optional<bool> Window::is_fullscreen() {
  std::optional<bool> result;
  on_main([&] { result = gtk_window_is_fullscreen(parts_->window) != FALSE; });
  return result;
}

std::optional<bool> Window::is_maximized() {
  std::optional<bool> result;
  on_main([&] { result = gtk_window_is_maximized(parts_->window) != FALSE; });
  return result;
}

std::optional<bool> Window::is_minimized() {
  std::optional<bool> result;
  // The state comes from the surface, so a window not yet realized reports false.
  on_main([&] { result = has_state(parts_->window, GDK_TOPLEVEL_STATE_MINIMIZED); });
  return result;
}

std::optional<bool> Window::is_visible() {
  std::optional<bool> result;
  on_main([&] { result = gtk_widget_get_visible(GTK_WIDGET(parts_->window)) != FALSE; });
  return result;
}

std::optional<bool> Window::is_focused() {
  std::optional<bool> result;
  on_main([&] { result = gtk_window_is_active(parts_->window) != FALSE; });
  return result;
}

bool Window::start_dragging() {
  bool started = false;
  on_main([&] {
    GdkToplevel* toplevel = toplevel_of(parts_->window);
    const PointerPress& press = parts_->last_press;
    // Without a recorded press there is no device, button or time to begin the move with.
    // `started` is returned rather than on_main's result, which would be true even here.
    if (!toplevel || !press.device) return;
    gdk_toplevel_begin_move(toplevel, press.device, static_cast<int>(press.button), press.surface_x, press.surface_y,
                            press.time);
    started = true;
  });
  return started;
}

bool Window::start_resize_dragging(ResizeEdge edge) {
  bool started = false;
  on_main([&] {
    GdkToplevel* toplevel = toplevel_of(parts_->window);
    const PointerPress& press = parts_->last_press;
    if (!toplevel || !press.device) return;
    gdk_toplevel_begin_resize(toplevel, surface_edge(edge), press.device, static_cast<int>(press.button),
                              press.surface_x, press.surface_y, press.time);
    started = true;
  });
  return started;
}

bool Window::set_inner_size(LogicalSize size) {
  return on_main([&] {
    // The layout count marks which layouts came before the request. follow_requested_inner waits
    // for a later one and compares: if 800x600 was asked and the page got 790x590 inside a frame
    // of 10x10, it asks for 810x610.
    parts_->requested_inner = InnerSizeRequest{size, parts_->layouts};
    gtk_window_set_default_size(parts_->window, size.width, size.height);
  });
}

bool Window::set_min_inner_size(LogicalSize size) {
  return on_main([&] {
    // -1 is GTK's "no minimum", so {0, 300} limits only the height. The request sits on the
    // overlay, which leaves the window's frame out of the figure.
    gtk_widget_set_size_request(GTK_WIDGET(parts_->overlay), size.width > 0 ? size.width : -1,
                                size.height > 0 ? size.height : -1);
  });
}

std::optional<LogicalSize> Window::inner_size() {
  std::optional<LogicalSize> result;
  on_main([&] {
    // These are the allocated sizes, 0 by 0 until the first layout, not the size last requested.
    result = LogicalSize{gtk_widget_get_width(GTK_WIDGET(parts_->overlay)),
                         gtk_widget_get_height(GTK_WIDGET(parts_->overlay))};
  });
  return result;
}

bool Window::set_aspect_ratio(double ratio) {
  bool applied = false;
  on_main([&] {
    // Stored before applying, since the hint is worked out from the parts alone; report_size
    // applies it again after later layouts, even when this attempt fails. Negative ratios and NaN
    // become 0.
    parts_->aspect_ratio = ratio > 0 ? ratio : 0;
    applied = apply_aspect_hint(*parts_);
  });
  return applied;
}

std::optional<double> Window::scale_factor() {
  std::optional<double> result;
  // GTK's widget scale is a whole number, so a fractional display scale such as 1.5 reads as 2.
  on_main([&] { result = gtk_widget_get_scale_factor(GTK_WIDGET(parts_->window)); });
  return result;
}

bool Window::set_controls_visible(bool visible) {
  return on_main([&] {
    if (parts_->window_controls) gtk_widget_set_visible(parts_->window_controls, visible);
  });
}

std::optional<bool> Window::controls_visible() {
  bool visible = false;
  // A window without drawn buttons answers false; nullopt is kept for a destroyed one.
  if (!on_main([&] { visible = parts_->window_controls && gtk_widget_get_visible(parts_->window_controls); })) {
    return std::nullopt;
  }
  return visible;
}

// These four bypass on_main, so they neither change thread nor check for destruction; the caller
// must do both before using the pointers.
GtkOverlay* Window::overlay() const { return parts_->overlay; }
GtkWidget* Window::video_slot() const { return parts_->video_slot; }
GtkWindow* Window::gtk_window() const { return parts_->window; }
GtkWidget* Window::web_view() const { return GTK_WIDGET(parts_->web_view); }

}  // namespace ovidra::webview
