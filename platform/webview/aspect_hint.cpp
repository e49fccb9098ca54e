// The aspect ratio a window keeps while the user resizes it, as the X size hints the window manager
// reads. The ratio holds for the page's area: the frame around it (the theme's resize border) goes
// into the hints' base size, which the window manager leaves out of the ratio. GTK writes the size
// hints afresh whenever it lays the window out, without the ratio, so they are written again after
// each layout where they lack it.
#include <cmath>

#include "platform/webview/application_parts.h"

#ifdef GDK_WINDOWING_X11
#include <X11/Xutil.h>
#include <gdk/x11/gdkx.h>
#endif

namespace ovidra::webview {

#ifdef GDK_WINDOWING_X11
namespace {

constexpr long kOurs = PAspect | PBaseSize;

bool same_hints(const XSizeHints& a, const XSizeHints& b) {
  if ((a.flags & kOurs) != (b.flags & kOurs)) return false;
  if ((a.flags & PAspect) && (a.min_aspect.x != b.min_aspect.x || a.min_aspect.y != b.min_aspect.y ||
                              a.max_aspect.x != b.max_aspect.x || a.max_aspect.y != b.max_aspect.y))
    return false;
  return !(a.flags & PBaseSize) || (a.base_width == b.base_width && a.base_height == b.base_height);
}

}  // namespace
#endif

bool apply_aspect_hint(WindowParts& window) {
#ifdef GDK_WINDOWING_X11
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window.window));
  if (!surface || !GDK_IS_X11_SURFACE(surface)) return false;
  if (window.aspect_ratio <= 0 && !window.aspect_hinted) return true;
  // Full screen and maximised, the window has no frame: the last normal one is kept.
  if (gtk_widget_get_width(GTK_WIDGET(window.overlay)) > 0 && !gtk_window_is_fullscreen(window.window) &&
      !gtk_window_is_maximized(window.window)) {
    const LogicalSize frame = frame_around_page(window);
    const int scale = gdk_surface_get_scale_factor(surface);
    window.aspect_frame = {frame.width * scale, frame.height * scale};
  }
  Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
  const ::Window xid = gdk_x11_surface_get_xid(surface);
  XSizeHints hints{};
  long supplied = 0;
  XGetWMNormalHints(display, xid, &hints, &supplied);
  XSizeHints wanted = hints;
  if (window.aspect_ratio > 0) {
    // A ratio of whole numbers only comes near the page's: a range around it keeps the window
    // manager from trimming a pixel off a page of the exact shape.
    constexpr int kScale = 10000;
    wanted.flags |= kOurs;
    wanted.min_aspect = {static_cast<int>(std::floor(window.aspect_ratio * kScale)), kScale};
    wanted.max_aspect = {static_cast<int>(std::ceil(window.aspect_ratio * kScale)), kScale};
    wanted.base_width = window.aspect_frame.width;
    wanted.base_height = window.aspect_frame.height;
  } else {
    wanted.flags &= ~kOurs;
  }
  if (!same_hints(hints, wanted)) XSetWMNormalHints(display, xid, &wanted);
  window.aspect_hinted = window.aspect_ratio > 0;
  return true;
#else
  (void)window;
  return false;
#endif
}

}  // namespace ovidra::webview
