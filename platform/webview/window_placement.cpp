// A new window placed beside another: its top-left corner at an offset from the other's, moved back
// inside the other's monitor where it would reach past an edge. GTK leaves the placement of a
// window to the window manager, and without one (a bare display) every window opens at the
// screen's corner, over the main window; so the X window is moved before it is first shown, and
// the size hints say that the program chose the place, which window managers keep.
#include <algorithm>

#include "platform/webview/application_parts.h"

#ifdef GDK_WINDOWING_X11
#include <X11/Xutil.h>
#include <gdk/x11/gdkx.h>
#endif

namespace ovidra::webview {

bool place_beside(WindowParts& window, WindowParts& anchor) {
#ifdef GDK_WINDOWING_X11
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window.window));
  GdkSurface* anchor_surface = gtk_native_get_surface(GTK_NATIVE(anchor.window));
  if (!surface || !anchor_surface || !GDK_IS_X11_SURFACE(surface) || !GDK_IS_X11_SURFACE(anchor_surface)) {
    return false;
  }
  GdkDisplay* gdk_display = gdk_surface_get_display(surface);
  Display* display = gdk_x11_display_get_xdisplay(gdk_display);
  const ::Window xid = gdk_x11_surface_get_xid(surface);
  int x = 0;
  int y = 0;
  ::Window child = 0;
  if (!XTranslateCoordinates(display, gdk_x11_surface_get_xid(anchor_surface), DefaultRootWindow(display), 0, 0, &x, &y,
                             &child)) {
    return false;
  }
  const int scale = gdk_surface_get_scale_factor(surface);
  x += window.placement_offset.x * scale;
  y += window.placement_offset.y * scale;

  // The window's size: its X window's once GTK sized it, else the size it asks for.
  int width = 0;
  int height = 0;
  gtk_window_get_default_size(window.window, &width, &height);
  width *= scale;
  height *= scale;
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, xid, &attributes)) {
    width = std::max(width, attributes.width);
    height = std::max(height, attributes.height);
  }
  if (GdkMonitor* monitor = gdk_display_get_monitor_at_surface(gdk_display, anchor_surface)) {
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    const int left = area.x * scale;
    const int top = area.y * scale;
    x = std::max(left, std::min(x, left + area.width * scale - width));
    y = std::max(top, std::min(y, top + area.height * scale - height));
  }

  XSizeHints hints{};
  long supplied = 0;
  XGetWMNormalHints(display, xid, &hints, &supplied);
  hints.flags |= USPosition | PPosition;
  hints.x = x;
  hints.y = y;
  XSetWMNormalHints(display, xid, &hints);
  XMoveWindow(display, xid, x, y);
  return true;
#else
  (void)window;
  (void)anchor;
  return false;
#endif
}

}  // namespace ovidra::webview
