// The two entry points that need a player window: mounting a view in its video slot and placing it.
#include <gtk/gtk.h>

#include <cstdio>

#include "common/runtime/clock.h"
#include "platform/video/gtk_presenter.h"
#include "platform/video/native_video_output.h"
#include "platform/video/view_placement.h"

namespace ovidra::video {
namespace {

// The web view's container (a GtkOverlay whose main child is the video slot), or null.
GtkWidget* container_of(GtkWidget* web_view) {
  GtkWidget* parent = gtk_widget_get_parent(web_view);
  return parent && GTK_IS_OVERLAY(parent) ? parent : nullptr;
}

// Bounds of `widget` in the coordinates of `container`, or nothing when GTK cannot relate the two.
std::optional<Rect> bounds_in(GtkWidget* widget, GtkWidget* container) {
  graphene_rect_t r;
  if (!gtk_widget_compute_bounds(widget, container, &r)) return std::nullopt;
  return Rect{r.origin.x, r.origin.y, r.size.width, r.size.height};
}

}  // namespace
}  // namespace ovidra::video

using namespace ovidra::video;

extern "C" {

// Each check guards the cast or lookup after it, and nothing is created until all of them pass, so
// a null return leaves the window untouched.
ovra_native_video_output* ovra_native_video_output_create(void* window, void* web_view, ovra_native_player_fn presented,
                                                          ovra_native_player_fn invalidated) {
  if (!window || !web_view || !GTK_IS_WINDOW(window) || !GTK_IS_WIDGET(web_view)) return nullptr;
  GtkWidget* view_widget = GTK_WIDGET(web_view);
  if (gtk_widget_get_root(view_widget) != GTK_ROOT(window)) return nullptr;
  GtkWidget* container = container_of(view_widget);
  if (!container) return nullptr;
  GtkWidget* slot = gtk_overlay_get_child(GTK_OVERLAY(container));
  // The overlay's main child could be the web view itself, which cannot serve as its own slot. It
  // has to be a box because the presenter appends its container with gtk_box_append.
  if (!slot || slot == view_widget || !GTK_IS_BOX(slot)) return nullptr;
  std::optional<Rect> frame = bounds_in(view_widget, container);
  // A widget that has not been laid out yet has no size, so mounting succeeds only after the web
  // view's first allocation.
  if (!frame || frame->width <= 0 || frame->height <= 0) return nullptr;

  std::shared_ptr<SerialQueue> render_queue = make_thread_queue("ovidra-video");
  NativeVideoEnvironment environment{render_queue, main_thread_queue(), &ovidra::runtime::system_clock(),
                                     make_gtk_presenter(slot), make_thread_queue("ovidra-vdecode")};
  // Placed before the view is made, because the environment, and the presenter with it, is moved
  // away on the next line.
  environment.presenter->set_frame(*frame);
  std::shared_ptr<NativeVideoView> view = NativeVideoView::make(std::move(environment), presented, invalidated);
  std::fprintf(stderr,
               "[OVRANativeVideo] mounted below webview container=%s webviewFrame=%.1fx%.1f nativeFrame=%.1fx%.1f\n",
               G_OBJECT_TYPE_NAME(container), frame->width, frame->height, frame->width, frame->height);
  return make_output_handle(std::move(view));
}

void ovra_native_video_output_set_frame(ovra_native_video_output* output, void* web_view, double x, double y,
                                        double width, double height) {
  if (!output || !web_view || !GTK_IS_WIDGET(web_view)) return;
  // This reference keeps the widget alive until the queued task has run; the early return below
  // and the end of the task each release it.
  GtkWidget* view_widget = GTK_WIDGET(g_object_ref(web_view));
  if (!gtk_widget_get_root(view_widget) || !container_of(view_widget)) {
    g_object_unref(view_widget);
    return;
  }
  const Rect page = finite_rect(x, y, width, height);
  // The task captures a weak reference to the view and not `output`, so a placement still in the
  // queue neither prolongs the view's life nor touches the handle.
  std::weak_ptr<NativeVideoView> weak = output->view;
  main_thread_queue()->async([weak, view_widget, page] {
    std::shared_ptr<NativeVideoView> view = weak.lock();
    // Looked up again, since the widget may have left its overlay between the call and this turn
    // of the main loop; the placement is then dropped.
    GtkWidget* container = container_of(view_widget);
    std::optional<Rect> in_container = container ? bounds_in(view_widget, container) : std::nullopt;
    if (view && view->is_accepting_frames() && in_container) {
      const double bw = gtk_widget_get_width(view_widget);
      const double bh = gtk_widget_get_height(view_widget);
      view->set_frame(place_in_container(page, *in_container, bw, bh, true));
    }
    g_object_unref(view_widget);
  });
}

}  // extern "C"
