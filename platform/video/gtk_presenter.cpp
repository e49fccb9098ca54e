#include "platform/video/gtk_presenter.h"

#include <gtk/gtk.h>

#include <cmath>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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

// RGBA images whose memory comes back when GTK lets go of the texture made from it, so that a
// playing picture reuses two or three buffers instead of faulting in new ones for every frame.
class ImageRecycler : public std::enable_shared_from_this<ImageRecycler> {
 public:
  RgbaImage take() {
    std::lock_guard lock(mutex_);
    if (spare_.empty()) return {};
    RgbaImage image = std::move(spare_.back());
    spare_.pop_back();
    return image;
  }

  // Hands the pixels to a texture without a copy; they return here when the texture goes.
  GdkTexture* make_texture(RgbaImage image) {
    struct Lent {
      std::shared_ptr<ImageRecycler> home;
      RgbaImage image;
    };
    auto* lent = new Lent{shared_from_this(), std::move(image)};
    const RgbaImage& held = lent->image;
    GBytes* bytes = g_bytes_new_with_free_func(
        held.pixels.data(), held.pixels.size(),
        [](gpointer data) {
          auto* back = static_cast<Lent*>(data);
          back->home->give_back(std::move(back->image));
          delete back;
        },
        lent);
    GdkTexture* texture = gdk_memory_texture_new(held.width, held.height, GDK_MEMORY_R8G8B8A8, bytes, held.stride);
    g_bytes_unref(bytes);
    return texture;
  }

 private:
  static constexpr std::size_t kSpares = 3;

  void give_back(RgbaImage image) {
    std::lock_guard lock(mutex_);
    if (spare_.size() < kSpares) spare_.push_back(std::move(image));
  }

  std::mutex mutex_;
  std::vector<RgbaImage> spare_;
};

// The view is opaque black: the bars around a picture of another shape are black, whatever the
// window and theme under it would show.
void paint_black(GtkWidget* widget) {
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, "picture { background-color: black; }", -1);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_unref(provider);
}

// Pictures are converted on a thread of the presenter's own, newest first: one arriving while an
// older one is converted replaces it, so the render queue never waits for a conversion and a slow
// conversion skips pictures instead of falling behind.
class GtkPresenter final : public Presenter, public std::enable_shared_from_this<GtkPresenter> {
 public:
  explicit GtkPresenter(GtkWidget* slot)
      : convert_queue_(make_thread_queue("ovidra-video-rgba")),
        slot_(GTK_WIDGET(g_object_ref(slot))),
        fixed_(GTK_WIDGET(g_object_ref_sink(gtk_fixed_new()))),
        picture_(gtk_picture_new()) {
    gtk_widget_set_hexpand(fixed_, TRUE);
    gtk_widget_set_vexpand(fixed_, TRUE);
    gtk_widget_set_can_target(fixed_, FALSE);
    gtk_picture_set_content_fit(GTK_PICTURE(picture_), GTK_CONTENT_FIT_CONTAIN);
    paint_black(picture_);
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
    std::lock_guard lock(mutex_);
    latest_ = picture;
    schedule_conversion_locked();
  }

  void remove_image() override {
    std::uint64_t removal = 0;
    {
      std::lock_guard lock(mutex_);
      latest_ = {};
      removal = ++removals_;
    }
    post_texture(nullptr, removal);
  }

  void set_gravity(VideoGravity gravity) override {
    gtk_picture_set_content_fit(GTK_PICTURE(picture_), content_fit(gravity));
  }

  // A paused picture shows the new colours too.
  void set_color_adjustments(const ColorAdjustments& adjustments) override {
    std::lock_guard lock(mutex_);
    if (adjustments_ == adjustments) return;
    adjustments_ = adjustments;
    if (latest_) schedule_conversion_locked();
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
  void schedule_conversion_locked() {
    if (conversion_scheduled_) return;
    conversion_scheduled_ = true;
    std::weak_ptr<GtkPresenter> weak = weak_from_this();
    convert_queue_->async([weak] {
      if (auto self = weak.lock()) self->convert_latest();
    });
  }

  // The presenter's thread.
  void convert_latest() {
    Ref<PixelBuffer> picture;
    ColorAdjustments adjustments;
    std::uint64_t removal = 0;
    {
      std::lock_guard lock(mutex_);
      conversion_scheduled_ = false;
      picture = latest_;
      adjustments = adjustments_;
      removal = removals_;
    }
    if (!picture) return;
    RgbaImage image = recycler_->take();
    if (!converter_.convert(*picture, image)) return;
    apply_color_adjustments(image, adjustments);
    post_texture(recycler_->make_texture(std::move(image)), removal);
  }

  // Takes over `texture` (null clears the picture). A texture converted before the picture was
  // removed is not shown.
  void post_texture(GdkTexture* texture, std::uint64_t removal) {
    std::shared_ptr<GtkPresenter> self = shared_from_this();
    main_thread_queue()->async([self, texture, removal] {
      bool current = false;
      {
        std::lock_guard lock(self->mutex_);
        current = removal == self->removals_;
      }
      if (current) gtk_picture_set_paintable(GTK_PICTURE(self->picture_), texture ? GDK_PAINTABLE(texture) : nullptr);
      if (texture) g_object_unref(texture);
    });
  }

  std::shared_ptr<SerialQueue> convert_queue_;
  std::shared_ptr<ImageRecycler> recycler_ = std::make_shared<ImageRecycler>();
  RgbaConverter converter_;  // the presenter's thread only
  GtkWidget* slot_;
  GtkWidget* fixed_;
  GtkWidget* picture_;  // owned by fixed_
  std::mutex mutex_;
  Ref<PixelBuffer> latest_;
  ColorAdjustments adjustments_;
  bool conversion_scheduled_ = false;
  std::uint64_t removals_ = 0;
};

}  // namespace

std::shared_ptr<SerialQueue> main_thread_queue() {
  static const std::shared_ptr<SerialQueue> queue = std::make_shared<MainThreadQueue>();
  return queue;
}

std::shared_ptr<Presenter> make_gtk_presenter(GtkWidget* video_slot) {
  return std::make_shared<GtkPresenter>(video_slot);
}

}  // namespace ovidra::video
