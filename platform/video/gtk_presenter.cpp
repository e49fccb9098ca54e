#include "platform/video/gtk_presenter.h"

#include <gtk/gtk.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/video/frame_textures.h"
#include "platform/video/picture_renderer.h"
#include "platform/video/video_paintable.h"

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
// conversion skips pictures instead of falling behind. They are converted no larger than the
// picture was last drawn, into the drawing surfaces' own pixel format.
class GtkPresenter final : public Presenter, public std::enable_shared_from_this<GtkPresenter> {
 public:
  explicit GtkPresenter(GtkWidget* slot)
      : convert_queue_(make_thread_queue("ovidra-vrgba")),
        slot_(GTK_WIDGET(g_object_ref(slot))),
        fixed_(GTK_WIDGET(g_object_ref_sink(gtk_fixed_new()))),
        picture_(gtk_picture_new()) {
    // The paintable outlives the presenter on the main thread only; it may not keep it alive.
    paintable_ = video_paintable_new([weak = weak_presenter_] {
      if (auto self = weak->lock()) self->convert_again();
    });
    gtk_picture_set_paintable(GTK_PICTURE(picture_), paintable_);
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
    if (waiting_ && waiting_->texture) g_object_unref(waiting_->texture);
    GtkWidget* fixed = fixed_;
    GtkWidget* slot = slot_;
    GdkPaintable* paintable = paintable_;
    GdkFrameClock* clock = watched_clock_;
    const gulong handler = after_paint_handler_;
    main_thread_queue()->async([fixed, slot, paintable, clock, handler] {
      if (clock) {
        g_signal_handler_disconnect(clock, handler);
        g_object_unref(clock);
      }
      g_object_unref(fixed);
      g_object_unref(slot);
      g_object_unref(paintable);
    });
  }

  // The weak reference the paintable's resize callback holds, set once the presenter is owned.
  void attach() { *weak_presenter_ = weak_from_this(); }

  // A picture given to show() reaches the screen after its conversion, the main loop's turn and
  // the drawing of the window's next frame: measured, from show() to the end of the frame that drew
  // it, as a running mean; about one 60 Hz refresh until the first picture is drawn.
  double display_latency() const override {
    const double measured = measured_latency_.load(std::memory_order_relaxed);
    return measured >= 0 ? measured : 1.0 / 60.0;
  }

  void show(const Ref<PixelBuffer>& picture) override {
    std::lock_guard lock(mutex_);
    latest_ = picture;
    latest_number_ = ++pictures_shown_;
    shown_at_[latest_number_ % shown_at_.size()] = {latest_number_, g_get_monotonic_time()};
    schedule_conversion_locked();
  }

  void remove_image() override {
    std::uint64_t removal = 0;
    {
      std::lock_guard lock(mutex_);
      latest_ = {};
      latest_number_ = 0;
      removal = ++removals_;
    }
    post_texture(nullptr, {}, {}, 0, removal);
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
    GtkNative* native = gtk_widget_get_native(picture_);
    GskRenderer* renderer = native ? gtk_native_get_renderer(native) : nullptr;
    video_paintable_set_drawing(paintable_, gtk_widget_get_scale_factor(picture_),
                                renderer && GSK_IS_CAIRO_RENDERER(renderer));
    gtk_fixed_move(GTK_FIXED(fixed_), picture_, frame.x, frame.y);
    gtk_widget_set_size_request(picture_, static_cast<int>(std::lround(frame.width)),
                                static_cast<int>(std::lround(frame.height)));
  }

  // Reports how many pictures it was given, converted and drew (the player's figures read it).
  void unmount() override {
    std::uint64_t shown = 0;
    std::uint64_t converted = 0;
    {
      std::lock_guard lock(mutex_);
      shown = pictures_shown_;
      converted = pictures_converted_;
    }
    std::fprintf(stderr, "[OVRANativeVideo] presenter pictures shown=%llu converted=%llu drawn=%llu\n",
                 static_cast<unsigned long long>(shown), static_cast<unsigned long long>(converted),
                 static_cast<unsigned long long>(video_paintable_pictures_drawn(paintable_)));
    watch_frames(nullptr);
    if (gtk_widget_get_parent(fixed_) == slot_) gtk_box_remove(GTK_BOX(slot_), fixed_);
  }

 private:
  // The area it is drawn at changed: the picture on screen is converted again at the new size.
  void convert_again() {
    std::lock_guard lock(mutex_);
    if (latest_) schedule_conversion_locked();
  }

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
    std::uint64_t number = 0;
    {
      std::lock_guard lock(mutex_);
      conversion_scheduled_ = false;
      picture = latest_;
      number = latest_number_;
      adjustments = adjustments_;
      removal = removals_;
    }
    if (!picture) return;
    RgbaImage image = textures_->take();
    if (!renderer_.render(*picture, image, ChannelOrder::kBgra, video_paintable_drawn_size(paintable_), adjustments)) {
      return;
    }
    {
      std::lock_guard lock(mutex_);
      ++pictures_converted_;
    }
    const TextureMemory memory{image.pixels.data(), image.stride};
    post_texture(textures_->make_texture(std::move(image)), memory, {picture->width(), picture->height()}, number,
                 removal);
  }

  // Takes over `texture` (null clears the picture). One texture at most waits for the main
  // thread: a newer one replaces it, so a busy main thread skips pictures instead of piling up
  // converted ones. A texture converted before the picture was removed is not shown.
  void post_texture(GdkTexture* texture, TextureMemory memory, ImageSize own_size, std::uint64_t number,
                    std::uint64_t removal) {
    GdkTexture* replaced = nullptr;
    bool post = false;
    {
      std::lock_guard lock(mutex_);
      if (waiting_) {
        replaced = waiting_->texture;
      } else {
        post = true;
      }
      waiting_ = Waiting{texture, memory, own_size, number, removal};
    }
    if (replaced) g_object_unref(replaced);
    if (!post) return;
    std::shared_ptr<GtkPresenter> self = shared_from_this();
    main_thread_queue()->async([self] { self->show_waiting(); });
  }

  // The main thread: follows the frames of `clock` (null: none) to time the pictures drawn.
  void watch_frames(GdkFrameClock* clock) {
    if (clock == watched_clock_) return;
    if (watched_clock_) {
      g_signal_handler_disconnect(watched_clock_, after_paint_handler_);
      g_object_unref(watched_clock_);
    }
    watched_clock_ = clock ? GDK_FRAME_CLOCK(g_object_ref(clock)) : nullptr;
    if (!clock) return;
    auto* weak = new std::weak_ptr<GtkPresenter>(weak_from_this());
    after_paint_handler_ = g_signal_connect_data(
        clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
          if (auto self = static_cast<std::weak_ptr<GtkPresenter>*>(data)->lock()) self->frame_painted();
        }),
        weak, [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<GtkPresenter>*>(data); },
        GConnectFlags(0));
  }

  // The main thread, at the end of a frame: a picture drawn for the first time gives one more
  // latency sample.
  void frame_painted() {
    const std::uint64_t drawn = video_paintable_drawn_picture(paintable_);
    if (drawn == 0 || drawn == last_timed_picture_) return;
    last_timed_picture_ = drawn;
    gint64 shown_at = 0;
    {
      std::lock_guard lock(mutex_);
      const ShownAt& entry = shown_at_[drawn % shown_at_.size()];
      if (entry.number != drawn) return;
      shown_at = entry.at;
    }
    const double sample = double(g_get_monotonic_time() - shown_at) / 1e6;
    if (!(sample >= 0 && sample < kLatencyCeiling)) return;
    const double before = measured_latency_.load(std::memory_order_relaxed);
    measured_latency_.store(before < 0 ? sample : before + (sample - before) * kLatencyWeight,
                            std::memory_order_relaxed);
  }

  // The main thread.
  void show_waiting() {
    watch_frames(gtk_widget_get_frame_clock(picture_));
    std::optional<Waiting> next;
    bool current = false;
    {
      std::lock_guard lock(mutex_);
      next = std::exchange(waiting_, std::nullopt);
      current = next && next->removal == removals_;
    }
    if (!next) return;
    if (current) {
      video_paintable_set_picture(paintable_, next->texture, next->memory, next->own_size, next->number);
    } else if (next->texture) {
      g_object_unref(next->texture);
    }
  }

  struct Waiting {
    GdkTexture* texture;
    TextureMemory memory;
    ImageSize own_size;
    std::uint64_t number;
    std::uint64_t removal;
  };

  std::shared_ptr<SerialQueue> convert_queue_;
  std::shared_ptr<FrameTextures> textures_ = std::make_shared<FrameTextures>();
  PictureRenderer renderer_{TableUse::kPlayback};  // the presenter's thread only
  std::shared_ptr<std::weak_ptr<GtkPresenter>> weak_presenter_ = std::make_shared<std::weak_ptr<GtkPresenter>>();
  GtkWidget* slot_;
  GtkWidget* fixed_;
  GtkWidget* picture_;         // owned by fixed_
  GdkPaintable* paintable_{};  // one for the presenter's life
  std::mutex mutex_;
  Ref<PixelBuffer> latest_;
  std::uint64_t latest_number_ = 0;  // of latest_, numbered by show()
  ColorAdjustments adjustments_;
  bool conversion_scheduled_ = false;
  std::optional<Waiting> waiting_;  // converted, not yet taken by the main thread
  std::uint64_t removals_ = 0;
  std::uint64_t pictures_shown_ = 0;
  std::uint64_t pictures_converted_ = 0;

  static constexpr double kLatencyWeight = 1.0 / 16;  // of each new sample in the running mean
  static constexpr double kLatencyCeiling = 0.25;     // a sample this long is a stall, not the latency
  struct ShownAt {
    std::uint64_t number = 0;
    gint64 at = 0;  // monotonic microseconds
  };
  std::array<ShownAt, 8> shown_at_{};           // the last pictures given to show(), by number
  std::atomic<double> measured_latency_{-1.0};  // seconds; negative until measured
  GdkFrameClock* watched_clock_ = nullptr;      // main thread
  gulong after_paint_handler_ = 0;
  std::uint64_t last_timed_picture_ = 0;
};

}  // namespace

std::shared_ptr<SerialQueue> main_thread_queue() {
  static const std::shared_ptr<SerialQueue> queue = std::make_shared<MainThreadQueue>();
  return queue;
}

std::shared_ptr<Presenter> make_gtk_presenter(GtkWidget* video_slot) {
  auto presenter = std::make_shared<GtkPresenter>(video_slot);
  presenter->attach();
  return presenter;
}

}  // namespace ovidra::video
