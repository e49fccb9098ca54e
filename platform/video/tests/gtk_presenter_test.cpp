// The GTK presenter in a real window under a virtual display: mounting below a stand-in web view,
// the picture arriving as a texture, colour adjustments changing its pixels, pictures replacing
// the contents of one paintable without a new layout, conversion no larger than the picture is
// shown, the texture memory coming back for the next picture, and leaving the slot; the paintable
// drawing a picture from its texture's memory under the cairo renderer, held while drawn.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <functional>
#include <vector>

#include "platform/video/frame_textures.h"
#include "platform/video/gtk_presenter.h"
#include "platform/video/pixel_buffer.h"
#include "platform/video/ovidra_native_video.h"
#include "platform/video/tests/test_frames.h"
#include "platform/video/video_paintable.h"

namespace ovidra::video {
namespace {

// Runs the main loop until `done` or 10 s pass.
bool pump_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

struct PlayerWindow {
  GtkWidget* window = gtk_window_new();
  GtkWidget* overlay = gtk_overlay_new();
  GtkWidget* slot = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* web_view = gtk_label_new("page");

  PlayerWindow() {
    gtk_window_set_default_size(GTK_WINDOW(window), 320, 240);
    gtk_overlay_set_child(GTK_OVERLAY(overlay), slot);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), web_view);
    gtk_window_set_child(GTK_WINDOW(window), overlay);
    gtk_window_present(GTK_WINDOW(window));
    pump_until([this] { return gtk_widget_get_width(web_view) > 0; });
  }
  ~PlayerWindow() { gtk_window_destroy(GTK_WINDOW(window)); }

  GtkWidget* picture() const {
    GtkWidget* fixed = gtk_widget_get_first_child(slot);
    return fixed ? gtk_widget_get_first_child(fixed) : nullptr;
  }
  GdkPaintable* paintable() const {
    GtkWidget* p = picture();
    return p ? gtk_picture_get_paintable(GTK_PICTURE(p)) : nullptr;
  }

  // What the picture shows: its texture's size and first pixel (B G R A bytes).
  struct Shown {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> first_pixel;
  };
  std::optional<Shown> shown() const {
    GdkPaintable* p = paintable();
    if (!p) return std::nullopt;
    GdkPaintable* image = gdk_paintable_get_current_image(p);
    std::optional<Shown> result;
    if (GDK_IS_TEXTURE(image)) {
      GdkTexture* texture = GDK_TEXTURE(image);
      const int w = gdk_texture_get_width(texture);
      const int h = gdk_texture_get_height(texture);
      std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w * h * 4));
      gdk_texture_download(texture, pixels.data(), static_cast<gsize>(w) * 4);
      result = Shown{w, h, {pixels.begin(), pixels.begin() + 4}};
    }
    g_object_unref(image);
    return result;
  }
};

// Feeds `count` pictures of one size, 40 ms apart from `first_pts`, each once the one before is on screen.
bool play(PlayerWindow& w, ovra_native_video_output* output, int width, int height, int count, double first_pts) {
  for (int i = 0; i < count; ++i) {
    const std::uint8_t luma = static_cast<std::uint8_t>(40 + 20 * (i % 8));
    testing::TestFrame frame = testing::TestFrame::yuv420p(width, height, luma, 128, 128);
    frame.at(first_pts + 0.04 * i, 0);
    int player = 0;
    if (ovra_native_video_output_accept_frame(output, &player, &frame.frame) != 1) return false;
    const int expected = static_cast<int>(std::lround((luma - 16) * 255.0 / 219));
    if (!pump_until([&] {
          auto s = w.shown();
          return s && std::abs(s->first_pixel[1] - expected) <= 2;
        })) {
      return false;
    }
  }
  return true;
}

TEST(GtkPresenter, RefusesAWebViewOutsideTheWindow) {
  PlayerWindow a;
  PlayerWindow b;
  EXPECT_EQ(ovra_native_video_output_create(a.window, b.web_view, nullptr, nullptr), nullptr);
  EXPECT_EQ(ovra_native_video_output_create(a.window, a.slot, nullptr, nullptr), nullptr);  // not an overlay child
}

TEST(GtkPresenter, ShowsTheFrameAdjustsItsColoursAndLeaves) {
  PlayerWindow w;
  ovra_native_video_output* output = ovra_native_video_output_create(w.window, w.web_view, nullptr, nullptr);
  ASSERT_NE(output, nullptr);
  ASSERT_NE(w.picture(), nullptr);
  ovra_native_video_output_set_visible(output, true);

  testing::TestFrame frame = testing::TestFrame::yuv420p(64, 32, 126, 128, 128);  // mid grey
  frame.at(0.0, 0);
  int player = 0;
  ASSERT_EQ(ovra_native_video_output_accept_frame(output, &player, &frame.frame), 1);
  ASSERT_TRUE(pump_until([&] { return w.shown().has_value(); }));
  EXPECT_EQ(w.shown()->width, 64);
  EXPECT_NEAR(w.shown()->first_pixel[1], 128, 2);
  EXPECT_TRUE(gtk_widget_get_visible(gtk_widget_get_first_child(w.slot)));

  ovra_native_video_output_set_color_adjustments(output, 1, 1, 1, 0);  // brightness 1: white
  ASSERT_TRUE(pump_until([&] {
    auto s = w.shown();
    return s && s->first_pixel[1] == 255;
  }));

  ovra_native_video_output_destroy(output);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_first_child(w.slot) == nullptr; }));
}

// A playing picture replaces what one paintable draws: its size is invalidated (the window laid
// out again) only when the picture's own size changes.
TEST(GtkPresenter, PicturesReplaceTheContentsAndLayOutOnlyOnANewSize) {
  PlayerWindow w;
  ovra_native_video_output* output = ovra_native_video_output_create(w.window, w.web_view, nullptr, nullptr);
  ASSERT_NE(output, nullptr);
  ovra_native_video_output_set_visible(output, true);
  GdkPaintable* paintable = w.paintable();
  ASSERT_NE(paintable, nullptr);
  int sizes = 0;
  int contents = 0;
  g_signal_connect_swapped(paintable, "invalidate-size", G_CALLBACK(+[](int* n) { ++*n; }), &sizes);
  g_signal_connect_swapped(paintable, "invalidate-contents", G_CALLBACK(+[](int* n) { ++*n; }), &contents);

  ASSERT_TRUE(play(w, output, 64, 32, 5, 0.0));
  EXPECT_EQ(w.paintable(), paintable);
  EXPECT_EQ(sizes, 1) << "only the first picture gave the paintable a size";
  EXPECT_GE(contents, 5);

  ASSERT_TRUE(play(w, output, 48, 48, 2, 0.2));
  EXPECT_EQ(w.paintable(), paintable);
  EXPECT_EQ(sizes, 2);
  ovra_native_video_output_destroy(output);
  pump_until([&] { return gtk_widget_get_first_child(w.slot) == nullptr; });
}

// A picture larger than the area it is shown in arrives at the size it is drawn at; a smaller one
// keeps its own size (GTK scales it up).
TEST(GtkPresenter, ConvertsNoLargerThanThePictureIsShown) {
  struct Case {
    int width;
    int height;
    bool larger_than_shown;
  };
  const Case cases[] = {{1280, 960, true}, {64, 32, false}};
  for (const Case& c : cases) {
    PlayerWindow w;
    ovra_native_video_output* output = ovra_native_video_output_create(w.window, w.web_view, nullptr, nullptr);
    ASSERT_NE(output, nullptr);
    ovra_native_video_output_set_visible(output, true);
    ASSERT_TRUE(play(w, output, c.width, c.height, 3, 0.0)) << c.width;
    // On a loaded machine the pictures can all be on screen before GTK first lays the picture out.
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_width(w.picture()) > 0; })) << c.width;
    // The area GTK draws a picture of this shape at inside the widget (contained, as by default).
    const double scale = gtk_widget_get_scale_factor(w.picture());
    const double area_w = gtk_widget_get_width(w.picture()) * scale;
    const double area_h = gtk_widget_get_height(w.picture()) * scale;
    const double ratio = static_cast<double>(c.width) / c.height;
    const double drawn_w = area_w / area_h > ratio ? area_h * ratio : area_w;
    const double drawn_h = area_w / area_h > ratio ? area_h : area_w / ratio;
    ASSERT_GT(drawn_w, 64);
    ASSERT_LT(drawn_w, 1280);
    // Drawn at that size for the first time, the latest picture is converted again to it.
    const double want_w = c.larger_than_shown ? drawn_w : c.width;
    const double want_h = c.larger_than_shown ? drawn_h : c.height;
    pump_until([&] {
      auto s = w.shown();
      return s && std::abs(s->width - want_w) <= 1 && std::abs(s->height - want_h) <= 1;
    });
    EXPECT_NEAR(w.shown()->width, want_w, 1) << c.width;
    EXPECT_NEAR(w.shown()->height, want_h, 1) << c.width;
    ovra_native_video_output_destroy(output);
    pump_until([&] { return gtk_widget_get_first_child(w.slot) == nullptr; });
  }
}

// While the main thread is busy, pictures converted meanwhile do not pile up for it: it takes the
// newest (one more only if that one's conversion ends after it looked).
TEST(GtkPresenter, ABusyMainThreadTakesTheNewestPictureOnly) {
  PlayerWindow w;
  std::shared_ptr<Presenter> presenter = make_gtk_presenter(w.slot);
  presenter->set_visible(true);
  presenter->set_frame({0, 0, 320, 240});
  ASSERT_TRUE(pump_until([&] { return w.paintable() != nullptr && gtk_widget_get_width(w.picture()) > 0; }));
  int contents = 0;
  g_signal_connect_swapped(w.paintable(), "invalidate-contents", G_CALLBACK(+[](int* n) { ++*n; }), &contents);

  constexpr int kPictures = 8;
  std::uint8_t last = 0;
  for (int i = 0; i < kPictures; ++i) {
    last = static_cast<std::uint8_t>(40 + 20 * i);
    Ref<PixelBuffer> picture = PixelBuffer::create(64, 32, PixelLayout::kYuv420Planar8VideoRange);
    ASSERT_TRUE(picture);
    for (std::size_t plane = 0; plane < picture->plane_count(); ++plane) {
      const std::size_t rows = plane == 0 ? 32 : 16;
      std::fill_n(picture->base_address(plane), picture->bytes_per_row(plane) * rows, plane == 0 ? last : 128);
    }
    presenter->show(picture);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // converted meanwhile; the loop is not run
  }
  const int expected = static_cast<int>(std::lround((last - 16) * 255.0 / 219));
  ASSERT_TRUE(pump_until([&] {
    auto s = w.shown();
    return s && std::abs(s->first_pixel[1] - expected) <= 2;
  }));
  for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_LE(contents, 2) << "pictures the main thread took";
  presenter->unmount();
}

// The display latency the renderer leads by is measured: from show() to the end of the frame that
// drew the picture. Before a picture is drawn it is one 60 Hz refresh; a main thread that turns
// late makes it that much longer.
TEST(GtkPresenter, DisplayLatencyIsMeasuredFromShowToTheFrameThatDrewThePicture) {
  PlayerWindow w;
  std::shared_ptr<Presenter> presenter = make_gtk_presenter(w.slot);
  presenter->set_visible(true);
  presenter->set_frame({0, 0, 320, 240});
  ASSERT_TRUE(pump_until([&] { return w.paintable() != nullptr && gtk_widget_get_width(w.picture()) > 0; }));
  EXPECT_DOUBLE_EQ(presenter->display_latency(), 1.0 / 60);

  Ref<PixelBuffer> picture = PixelBuffer::create(64, 32, PixelLayout::kYuv420Planar8VideoRange);
  ASSERT_TRUE(picture);
  for (std::size_t plane = 0; plane < picture->plane_count(); ++plane) {
    std::fill_n(picture->base_address(plane), picture->bytes_per_row(plane) * (plane == 0 ? 32 : 16), 128);
  }
  presenter->show(picture);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the main loop turns this late
  ASSERT_TRUE(pump_until([&] { return presenter->display_latency() != 1.0 / 60; }));
  EXPECT_GE(presenter->display_latency(), 0.1);
  EXPECT_LT(presenter->display_latency(), 0.25);
  presenter->unmount();
}

// The memory of a texture GTK let go of comes back for the next picture; a few images are kept.
TEST(FrameTextures, MemoryComesBackWhenATextureGoes) {
  auto textures = std::make_shared<FrameTextures>();
  EXPECT_TRUE(textures->take().pixels.empty());
  std::vector<GdkTexture*> made;
  std::vector<const std::uint8_t*> memory;
  for (std::size_t i = 0; i < FrameTextures::kSpares + 2; ++i) {
    RgbaImage image{8, 2, rgba_stride(8), RgbaPixels(rgba_stride(8) * 2, 255), ChannelOrder::kBgra};
    memory.push_back(image.pixels.data());
    made.push_back(textures->make_texture(std::move(image)));
  }
  EXPECT_TRUE(textures->take().pixels.empty()) << "nothing comes back while the textures live";
  for (GdkTexture* texture : made) g_object_unref(texture);
  std::size_t back = 0;
  for (RgbaImage image = textures->take(); !image.pixels.empty(); image = textures->take()) {
    EXPECT_NE(std::find(memory.begin(), memory.end(), image.pixels.data()), memory.end());
    ++back;
  }
  EXPECT_EQ(back, FrameTextures::kSpares);
}

// What a paintable's snapshot of `width` x `height` gives, and its pixels drawn by cairo (B G R A).
struct Drawn {
  GskRenderNodeType type;
  std::vector<std::uint8_t> pixels;
};
Drawn draw(GdkPaintable* paintable, int width, int height) {
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, snapshot, width, height);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(target);
  gsk_render_node_draw(node, cr);
  cairo_destroy(cr);
  cairo_surface_flush(target);
  const auto* data = cairo_image_surface_get_data(target);
  Drawn drawn{gsk_render_node_get_node_type(node),
              {data, data + static_cast<std::size_t>(cairo_image_surface_get_stride(target)) * height}};
  cairo_surface_destroy(target);
  gsk_render_node_unref(node);
  return drawn;
}

// Under the cairo renderer a picture is drawn from its texture's memory, not converted as a texture
// at each draw; the memory stays held (the texture alive) while a drawing of it lives, after the
// paintable moved on. Under other renderers the texture is drawn.
TEST(VideoPaintable, UnderCairoDrawsTheTexturesMemoryHeldWhileDrawn) {
  struct Case {
    bool cairo_renderer;
    GskRenderNodeType drawn_as;
  };
  const Case cases[] = {{true, GSK_CAIRO_NODE}, {false, GSK_TEXTURE_NODE}};
  for (const Case& c : cases) {
    auto textures = std::make_shared<FrameTextures>();
    GdkPaintable* paintable = video_paintable_new({});
    video_paintable_set_drawing(paintable, 1, c.cairo_renderer);
    const auto picture = [&](std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
      RgbaImage image{8, 4, rgba_stride(8), RgbaPixels(rgba_stride(8) * 4, 255), ChannelOrder::kBgra};
      for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = blue, image.pixels[i + 1] = green, image.pixels[i + 2] = red;
      }
      const TextureMemory memory{image.pixels.data(), image.stride};
      GdkTexture* texture = textures->make_texture(std::move(image));
      video_paintable_set_picture(paintable, texture, memory, {8, 4}, 1);
    };
    picture(10, 20, 30);
    GtkSnapshot* kept = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, kept, 8, 4);
    GskRenderNode* first = gtk_snapshot_free_to_node(kept);
    EXPECT_EQ(gsk_render_node_get_node_type(first), c.drawn_as) << c.cairo_renderer;

    picture(200, 100, 50);  // the paintable lets the first texture go
    EXPECT_TRUE(textures->take().pixels.empty()) << "the first picture's memory came back while drawn";
    const Drawn second = draw(paintable, 8, 4);
    EXPECT_EQ(second.type, c.drawn_as);
    EXPECT_EQ(std::vector<std::uint8_t>(second.pixels.begin(), second.pixels.begin() + 4),
              (std::vector<std::uint8_t>{200, 100, 50, 255}));
    EXPECT_EQ(std::vector<std::uint8_t>(second.pixels.end() - 4, second.pixels.end()),
              (std::vector<std::uint8_t>{200, 100, 50, 255}));

    cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 4);
    cairo_t* cr = cairo_create(target);
    gsk_render_node_draw(first, cr);  // the first drawing still shows the first picture
    cairo_destroy(cr);
    cairo_surface_flush(target);
    const std::uint8_t* data = cairo_image_surface_get_data(target);
    EXPECT_EQ(std::vector<std::uint8_t>(data, data + 4), (std::vector<std::uint8_t>{10, 20, 30, 255}));
    cairo_surface_destroy(target);
    gsk_render_node_unref(first);
    EXPECT_FALSE(textures->take().pixels.empty()) << "the memory stays held once its drawings are gone";
    g_object_unref(paintable);
  }
}

}  // namespace
}  // namespace ovidra::video

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  gtk_init();
  return RUN_ALL_TESTS();
}
