// Shaping a player window (a webview Window) for its video: aspect ratio, minimum size and, unless
// the window is full screen or maximised, its content size inside the screen's visible area.
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include <cmath>

#include "platform/video/gtk_presenter.h"
#include "platform/video/ovidra_native_video.h"
#include "platform/video/player_window_size.h"
#include "platform/webview/window.h"

namespace ovidra::video {
namespace {

// The work area of the window's monitor, else of the first monitor, else 1440 x 900. Main thread.
ContentSize visible_area_on_main(const webview::Window& window) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = nullptr;
  if (GtkNative* native = window.overlay() ? gtk_widget_get_native(GTK_WIDGET(window.overlay())) : nullptr) {
    // A window that is not yet realised has no surface, so it falls through to the first monitor.
    if (GdkSurface* surface = gtk_native_get_surface(native))
      monitor = gdk_display_get_monitor_at_surface(display, surface);
  }
  if (!monitor && display) {
    GListModel* monitors = gdk_display_get_monitors(display);
    if (g_list_model_get_n_items(monitors) > 0) {
      monitor = GDK_MONITOR(g_list_model_get_item(monitors, 0));
      g_object_unref(monitor);  // the display keeps it
    }
  }
  if (!monitor) return {1440, 900};
  GdkRectangle area{};
  // Only the X11 backend reports a work area, which leaves out panels and docks; elsewhere the
  // monitor's whole geometry stands in for it.
  if (GDK_IS_X11_MONITOR(monitor)) {
    gdk_x11_monitor_get_workarea(monitor, &area);
  } else {
    gdk_monitor_get_geometry(monitor, &area);
  }
  if (area.width <= 0 || area.height <= 0) return {1440, 900};
  return {static_cast<double>(area.width), static_cast<double>(area.height)};
}

// Sizes are fractional until here: an aspect of 2.35 gives a minimum height of 480 / 2.35 =
// 204.26, passed on as 204.
webview::LogicalSize logical(const ContentSize& size) {
  return {static_cast<int>(std::lround(size.width)), static_cast<int>(std::lround(size.height))};
}

}  // namespace
}  // namespace ovidra::video

using namespace ovidra::video;

extern "C" bool ovra_native_configure_player_window(void* window, bool resize_to_video, double video_width,
                                                    double video_height) {
  const std::optional<double> aspect = player_window_aspect(video_width, video_height);
  if (!window || !aspect) return false;
  auto& player_window = *static_cast<ovidra::webview::Window*>(window);
  player_window.set_aspect_ratio(*aspect);
  player_window.set_min_inner_size(logical(minimum_content_size(*aspect)));
  // The aspect ratio and minimum size are already set by now, so only the resize is skipped. A
  // state the window cannot report counts as neither full screen nor maximised.
  if (player_window.is_fullscreen().value_or(false) || player_window.is_maximized().value_or(false)) return true;

  ContentSize visible;
  // The GDK queries must run on the main thread. Because sync waits for the block to finish,
  // capturing locals by reference is sound and visible is filled before the sizing below reads it.
  main_thread_queue()->sync([&] { visible = visible_area_on_main(player_window); });
  ContentSize size;
  if (resize_to_video) {
    size = content_size_for_video(*aspect, {video_width, video_height}, visible);
  } else {
    // When the current size is unavailable a default one is used; content_size_adapted raises the
    // side it starts from to at least 480, subject to the screen limit, so even a zero size gives
    // a usable result.
    const ovidra::webview::LogicalSize current = player_window.inner_size().value_or(ovidra::webview::LogicalSize{});
    size = content_size_adapted(*aspect, {static_cast<double>(current.width), static_cast<double>(current.height)},
                                visible);
  }
  player_window.set_inner_size(logical(size));
  return true;
}

extern "C" bool ovra_native_set_player_window_controls_visible(void* window, bool visible) {
  if (!window) return false;
  // The pointer is cast unchecked, so the caller must pass a webview Window and keep it alive
  // during the call.
  static_cast<ovidra::webview::Window*>(window)->set_controls_visible(visible);
  return true;
}
