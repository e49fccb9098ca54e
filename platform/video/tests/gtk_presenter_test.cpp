// The GTK presenter in a real window under a virtual display: mounting below a stand-in web view,
// the picture arriving as a texture, colour adjustments changing its pixels, and leaving the slot.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <vector>

#include "platform/video/ovidra_native_video.h"
#include "platform/video/tests/test_frames.h"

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
  GdkTexture* texture() const {
    GtkWidget* p = picture();
    GdkPaintable* paintable = p ? gtk_picture_get_paintable(GTK_PICTURE(p)) : nullptr;
    return paintable && GDK_IS_TEXTURE(paintable) ? GDK_TEXTURE(paintable) : nullptr;
  }
};

// The first pixel of the texture on screen, as B G R A bytes.
std::vector<std::uint8_t> first_pixel(GdkTexture* texture) {
  const int w = gdk_texture_get_width(texture);
  const int h = gdk_texture_get_height(texture);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w * h * 4));
  gdk_texture_download(texture, pixels.data(), static_cast<gsize>(w) * 4);
  return {pixels.begin(), pixels.begin() + 4};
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
  ASSERT_TRUE(pump_until([&] { return w.texture() != nullptr; }));
  EXPECT_EQ(gdk_texture_get_width(w.texture()), 64);
  EXPECT_NEAR(first_pixel(w.texture())[1], 128, 2);
  EXPECT_TRUE(gtk_widget_get_visible(gtk_widget_get_first_child(w.slot)));

  ovra_native_video_output_set_color_adjustments(output, 1, 1, 1, 0);  // brightness 1: white
  ASSERT_TRUE(pump_until([&] { return w.texture() && first_pixel(w.texture())[1] == 255; }));

  ovra_native_video_output_destroy(output);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_first_child(w.slot) == nullptr; }));
}

}  // namespace
}  // namespace ovidra::video

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  gtk_init();
  return RUN_ALL_TESTS();
}
