#include "platform/video/gtk_presenter.h"

#include <gtk/gtk.h>

#include <cmath>
#include <future>
#include <thread>
#include <mutex>

#include "platform/video/rgba_image.h"

namespace ovidra::video {
namespace {

// GTK's thread, which builds the presenter. Tasks always go through the main loop: invoking on the
// default context directly would run them on the calling thread whenever the main thread is not
// iterating at that moment, and GTK may only be touched from its own thread.
class MainThreadQueue final : public SerialQueue {
 public:
  void async(std::function<void()> task) override {
    auto* heap = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  void sync(const std::function<void()>& task) override {
    if (is_current()) {
      task();
      return;
    }
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    async([&] {
      task();
      done.set_value();
    });
    finished.wait();
  }

  bool is_current() const override { return std::this_thread::get_id() == gtk_thread_; }

  std::unique_ptr<QueueTimer> start_timer(QueueDuration, QueueDuration, QueueDuration, std::function<void()>) override {
    struct Inert final : QueueTimer {
      void cancel() override {}
    };
    return std::make_unique<Inert>();
  }

 private:
  const std::thread::id gtk_thread_ = std::this_thread::get_id();
};

GtkContentFit content_fit(VideoGravity gravity) {
  switch (gravity) {
    case VideoGravity::kResizeAspectFill:
      return GTK_CONTENT_FIT_COVER;
    case VideoGravity::kResize:
      return GTK_CONTENT_FIT_FILL;
    case VideoGravity::kResizeAspect:
      return GTK_CONTENT_FIT_CONTAIN;
  }
  return GTK_CONTENT_FIT_CONTAIN;
}

GdkTexture* make_texture(const RgbaImage& image) {
  GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
  GdkTexture* texture = gdk_memory_texture_new(image.width, image.height, GDK_MEMORY_R8G8B8A8, bytes,
                                               static_cast<gsize>(image.width) * 4);
  g_bytes_unref(bytes);
  return texture;
}

class GtkPresenter final : public Presenter, public std::enable_shared_from_this<GtkPresenter> {
 public:
  GtkPresenter(GtkWidget* slot, std::shared_ptr<SerialQueue> render_queue)
      : render_queue_(std::move(render_queue)),
        slot_(GTK_WIDGET(g_object_ref(slot))),
        fixed_(GTK_WIDGET(g_object_ref_sink(gtk_fixed_new()))),
        picture_(gtk_picture_new()) {
    gtk_widget_set_hexpand(fixed_, TRUE);
    gtk_widget_set_vexpand(fixed_, TRUE);
    gtk_widget_set_can_target(fixed_, FALSE);
    gtk_picture_set_content_fit(GTK_PICTURE(picture_), GTK_CONTENT_FIT_CONTAIN);
    gtk_fixed_put(GTK_FIXED(fixed_), picture_, 0, 0);
    gtk_widget_set_visible(fixed_, FALSE);
    gtk_box_append(GTK_BOX(slot_), fixed_);
  }

  // Widgets are let go on the main thread, wherever the last reference went.
  ~GtkPresenter() override {
    GtkWidget* fixed = fixed_;
    GtkWidget* slot = slot_;
    main_thread_queue()->async([fixed, slot] {
      g_object_unref(fixed);
      g_object_unref(slot);
    });
  }

  void show(const Ref<PixelBuffer>& picture) override {
    {
      std::lock_guard lock(mutex_);
      latest_ = picture;
    }
    render(picture);
  }

  void remove_image() override {
    {
      std::lock_guard lock(mutex_);
      latest_ = {};
    }
    post_texture(nullptr);
  }

  void set_gravity(VideoGravity gravity) override {
    gtk_picture_set_content_fit(GTK_PICTURE(picture_), content_fit(gravity));
  }

  void set_color_adjustments(const ColorAdjustments& adjustments) override {
    Ref<PixelBuffer> latest;
    {
      std::lock_guard lock(mutex_);
      if (adjustments_ == adjustments) return;
      adjustments_ = adjustments;
      latest = latest_;
    }
    if (!latest) return;
    // A paused picture shows the new colours too; converted off the main thread.
    std::weak_ptr<GtkPresenter> weak = weak_from_this();
    render_queue_->async([weak, latest] {
      if (auto self = weak.lock()) self->render(latest);
    });
  }

  void set_visible(bool visible) override { gtk_widget_set_visible(fixed_, visible); }

  void set_frame(const Rect& frame) override {
    gtk_fixed_move(GTK_FIXED(fixed_), picture_, frame.x, frame.y);
    gtk_widget_set_size_request(picture_, static_cast<int>(std::lround(frame.width)),
                                static_cast<int>(std::lround(frame.height)));
  }

  void unmount() override {
    if (gtk_widget_get_parent(fixed_) == slot_) gtk_box_remove(GTK_BOX(slot_), fixed_);
  }

 private:
  void render(const Ref<PixelBuffer>& picture) {
    std::optional<RgbaImage> rgba = to_rgba(*picture);
    if (!rgba) return;
    ColorAdjustments adjustments;
    {
      std::lock_guard lock(mutex_);
      adjustments = adjustments_;
    }
    apply_color_adjustments(*rgba, adjustments);
    post_texture(make_texture(*rgba));
  }

  // Takes over `texture` (null clears the picture).
  void post_texture(GdkTexture* texture) {
    std::shared_ptr<GtkPresenter> self = shared_from_this();
    main_thread_queue()->async([self, texture] {
      gtk_picture_set_paintable(GTK_PICTURE(self->picture_), texture ? GDK_PAINTABLE(texture) : nullptr);
      if (texture) g_object_unref(texture);
    });
  }

  std::shared_ptr<SerialQueue> render_queue_;
  GtkWidget* slot_;
  GtkWidget* fixed_;
  GtkWidget* picture_;  // owned by fixed_
  std::mutex mutex_;
  Ref<PixelBuffer> latest_;
  ColorAdjustments adjustments_;
};

}  // namespace

std::shared_ptr<SerialQueue> main_thread_queue() {
  static const std::shared_ptr<SerialQueue> queue = std::make_shared<MainThreadQueue>();
  return queue;
}

std::shared_ptr<Presenter> make_gtk_presenter(GtkWidget* video_slot, std::shared_ptr<SerialQueue> render_queue) {
  return std::make_shared<GtkPresenter>(video_slot, std::move(render_queue));
}

}  // namespace ovidra::video
