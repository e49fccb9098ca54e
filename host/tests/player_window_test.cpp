// A player window under a window manager on a virtual display (no compositor), with the native view
// mounted under its page and placed over the whole page as the player page places it: full screen
// fills the screen and leaving it gives the window its earlier size back, also after the window was
// sized to a video; while the user resizes the window the page keeps the video's shape; the theme's
// resize border around the window takes the window's black, not a light frame, and a full-screen
// window has no frame at all. The page's alerts and confirmations are the program's own dialogs,
// titled with its name, with Chinese buttons.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/video/ovidra_native_video.h"
#include "platform/webview/application.h"
#include "testing/support/temp_folder.h"

// Xlib's macros (Bool, None) come after GoogleTest's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

extern char** environ;

namespace ovidra::coreovra::testing {
const webview::EmbeddedAssets& player_window_page();
}

namespace ovidra::coreovra {
namespace {

using namespace std::chrono_literals;
using webview::LogicalSize;

struct Rgb {
  int red = 0, green = 0, blue = 0;
};
constexpr Rgb kPageColour{32, 160, 96};  // the test page's background

bool near(const Rgb& a, const Rgb& b, int tolerance = 24) {
  return std::abs(a.red - b.red) <= tolerance && std::abs(a.green - b.green) <= tolerance &&
         std::abs(a.blue - b.blue) <= tolerance;
}

std::string text(const LogicalSize& size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

bool wait_until(std::chrono::seconds timeout, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

// The display as the test sees it: the window manager's presence and the screen's pixels.
class Screen {
 public:
  Screen() : display_(XOpenDisplay(nullptr)) {}
  ~Screen() {
    if (display_) XCloseDisplay(display_);
  }
  bool open() const { return display_ != nullptr; }

  // A window manager names its check window on the root window once it manages the display.
  bool managed() {
    const Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(display_, DefaultRootWindow(display_), check, 0, 1, False, AnyPropertyType,
                                          &type, &format, &count, &after, &data) == Success &&
                       count == 1;
    if (data) XFree(data);
    return found;
  }

  LogicalSize size() const { return {DisplayWidth(display_, 0), DisplayHeight(display_, 0)}; }

  // The window's outer rectangle on the screen: x, y, width, height.
  std::vector<int> rectangle(unsigned long xid) {
    int x = 0, y = 0;
    ::Window child = 0;
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, xid, &attributes);
    XTranslateCoordinates(display_, xid, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
  }

  // Resizes the window as the user does at its edge: the window manager applies its size hints.
  void resize(unsigned long xid, int width, int height) {
    XResizeWindow(display_, xid, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFlush(display_);
  }

  Rgb pixel(int x, int y) {
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return {-1, -1, -1};
    const unsigned long value = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return {int((value >> 16) & 0xff), int((value >> 8) & 0xff), int(value & 0xff)};
  }

 private:
  Display* display_;
};

// What the steps saw, checked on the test's thread once the loop ended.
struct Observed {
  std::vector<std::string> failures;
  void fail(std::string what) { failures.push_back(std::move(what)); }
};

// The window manager of the tests that want one, started once for the process: one started after
// an earlier one has gone can miss a window mapped while it starts.
class WindowManager {
 public:
  static bool start(Screen& screen) {
    static WindowManager manager;
    return manager.pid_ > 0 && wait_until(30s, [&] { return screen.managed(); });
  }

 private:
  WindowManager() {
    std::string program = "openbox", option = "--sm-disable";
    char* argv[] = {program.data(), option.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~WindowManager() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid_ = -1;
};

class PlayerWindowRun {
 public:
  PlayerWindowRun() {
    setenv("HOME", home_.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (home_.path() / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home_.path() / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_.path() / "config").c_str(), 1);
  }

  bool start_window_manager() { return WindowManager::start(screen_); }

  // Creates the player window as the program does and runs `steps` on a thread of their own while
  // the main loop runs; the loop ends when they return.
  void run(const std::function<void(webview::Application&, webview::Window&)>& steps) {
    webview::AppConfig config;
    config.product = {"Ovidra", "0.1.0", "org.ovidra.desktop", "ovidra", "", {}};
    config.page = &testing::player_window_page();
    webview::Application app(config, home_.path() / "data/org.ovidra.desktop");
    std::thread worker;
    std::string error;
    const bool built = app.build(
        [&](webview::Application& a, std::string* failure) {
          webview::WindowOptions options;
          options.label = "player-1";
          options.page = "index.html";
          options.inner_size = {1120, 630};
          options.min_inner_size = {480, 270};
          options.title = "Ovidra";
          options.title_bar_style = webview::TitleBarStyle::kOverlay;
          options.hidden_title = true;
          options.window_buttons = {18, 28};
          options.background = {0, 0, 0, 255};
          options.transparent = true;
          std::shared_ptr<webview::Window> window = a.create_window(options, failure);
          if (!window) return false;
          worker = std::thread([&a, window, &steps] {
            steps(a, *window);
            a.exit(0);
          });
          return true;
        },
        &error);
    ASSERT_TRUE(built) << error;
    g_timeout_add_seconds(
        150,
        [](gpointer data) -> gboolean {
          static_cast<webview::Application*>(data)->exit(2);
          return G_SOURCE_REMOVE;
        },
        &app);
    EXPECT_EQ(app.run(), 0) << "the steps ended in time";
    worker.join();
  }

  Screen& screen() { return screen_; }

 private:
  ovidra::testing::TempFolder home_{"ovidra-player-window"};
  Screen screen_;
};

unsigned long xid_of(webview::Application& app, webview::Window& window) {
  std::promise<unsigned long> xid;
  app.post_to_main([&] {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window.gtk_window()));
    xid.set_value(surface && GDK_IS_X11_SURFACE(surface) ? gdk_x11_surface_get_xid(surface) : 0);
  });
  return xid.get_future().get();
}

// The native view under the page, shown; main thread.
ovra_native_video_output* mount_view(webview::Application& app, webview::Window& window) {
  std::promise<ovra_native_video_output*> mounted;
  app.post_to_main([&] {
    mounted.set_value(ovra_native_video_output_create(window.gtk_window(), window.web_view(), nullptr, nullptr));
  });
  ovra_native_video_output* output = mounted.get_future().get();
  ovra_native_video_output_set_visible(output, true);
  return output;
}

// The player page keeps the view over its whole viewport: each size it sees, it gives the view.
bool follows_page_until(webview::Window& window, ovra_native_video_output* view, std::chrono::seconds timeout,
                        const std::function<bool()>& done) {
  return wait_until(timeout, [&] {
    const LogicalSize page = window.inner_size().value_or(LogicalSize{});
    ovra_native_video_output_set_frame(view, window.web_view(), 0, 0, page.width, page.height);
    return done();
  });
}

// Pixels just inside the window's outer edge, at the middle and the quarters of each side.
std::vector<Rgb> edge_pixels(Screen& screen, const std::vector<int>& r, int inset) {
  std::vector<Rgb> pixels;
  for (int step = 1; step <= 3; ++step) {
    const int x = r[0] + r[2] * step / 4, y = r[1] + r[3] * step / 4;
    pixels.push_back(screen.pixel(x, r[1] + inset));
    pixels.push_back(screen.pixel(x, r[1] + r[3] - 1 - inset));
    pixels.push_back(screen.pixel(r[0] + inset, y));
    pixels.push_back(screen.pixel(r[0] + r[2] - 1 - inset, y));
  }
  return pixels;
}

std::string describe(const std::vector<Rgb>& pixels) {
  std::ostringstream out;
  for (const Rgb& p : pixels) out << " (" << p.red << "," << p.green << "," << p.blue << ")";
  return out.str();
}

// Full screen and back: the window fills the screen, then returns to `before`.
void full_screen_round_trip(webview::Window& window, ovra_native_video_output* view, Screen& screen,
                            const LogicalSize& before, Observed& seen, const std::string& when) {
  const LogicalSize full = screen.size();
  if (!window.set_fullscreen(true)) return seen.fail(when + ": full screen refused");
  if (!follows_page_until(window, view, 20s, [&] { return window.inner_size() == full; }))
    return seen.fail(when + ": full screen left the window at " + text(window.inner_size().value_or(LogicalSize{})));
  if (!window.set_fullscreen(false)) return seen.fail(when + ": leaving full screen refused");
  if (!follows_page_until(window, view, 20s,
                          [&] { return window.is_fullscreen() == false && window.inner_size() == before; }))
    seen.fail(when + ": after full screen the window is " + text(window.inner_size().value_or(LogicalSize{})) +
              ", before it was " + text(before));
}

TEST(PlayerWindow, LeavingFullScreenGivesTheEarlierSizeBackAndNoLightFrameShows) {
  PlayerWindowRun run;
  ASSERT_TRUE(run.screen().open()) << "a display";
  ASSERT_TRUE(run.start_window_manager()) << "openbox manages the display";
  Observed seen;
  run.run([&](webview::Application& app, webview::Window& window) {
    Screen& screen = run.screen();
    const LogicalSize opened{1120, 630};
    if (!wait_until(30s, [&] { return window.inner_size() == opened; }))
      return seen.fail("the window opened at " + text(window.inner_size().value_or(LogicalSize{})));
    const std::unique_ptr<ovra_native_video_output, void (*)(ovra_native_video_output*)> mounted(
        mount_view(app, window), ovra_native_video_output_destroy);
    ovra_native_video_output* view = mounted.get();
    if (!view) return seen.fail("the native view was not mounted");
    full_screen_round_trip(window, view, screen, opened, seen, "as opened");

    // Sized to a 1080p video: 1280 x 720 on the 1600 x 1000 screen, the size full screen must give
    // back.
    if (!ovra_native_configure_player_window(&window, true, 1920, 1080)) return seen.fail("sizing refused");
    const LogicalSize sized{1280, 720};
    if (!wait_until(20s, [&] { return window.inner_size() == sized; }))
      return seen.fail("sized to the video: " + text(window.inner_size().value_or(LogicalSize{})));
    full_screen_round_trip(window, view, screen, sized, seen, "sized to the video");

    // The page fills the window; between it and the window's outer edge lies only the window's black.
    const unsigned long xid = xid_of(app, window);
    if (!xid) return seen.fail("no X window");
    bool page_shown = wait_until(20s, [&] {
      const std::vector<int> r = screen.rectangle(xid);
      return near(screen.pixel(r[0] + r[2] / 2, r[1] + r[3] / 2), kPageColour);
    });
    if (!page_shown) return seen.fail("the page never showed");
    const std::vector<int> r = screen.rectangle(xid);
    for (int inset : {0, 1, 2, 3}) {
      for (const Rgb& p : edge_pixels(screen, r, inset)) {
        if (!near(p, Rgb{0, 0, 0}) && !near(p, kPageColour)) {
          seen.fail("a frame around the window at inset " + std::to_string(inset) + ":" +
                    describe(edge_pixels(screen, r, inset)));
          break;
        }
      }
    }

    // In full screen the page reaches the screen's edges.
    window.set_fullscreen(true);
    const std::vector<int> whole{0, 0, screen.size().width, screen.size().height};
    const bool edge_is_page = wait_until(20s, [&] {
      for (const Rgb& p : edge_pixels(screen, whole, 0))
        if (!near(p, kPageColour)) return false;
      return true;
    });
    if (!edge_is_page) seen.fail("full screen edges:" + describe(edge_pixels(screen, whole, 0)));
    window.set_fullscreen(false);
  });
  for (const std::string& failure : seen.failures) ADD_FAILURE() << failure;
}

// The window keeps the video's shape: the aspect ratio holds for the page's area, not for the
// window's frame around it, and it holds while the user resizes the window, also after the window
// has been laid out again.
TEST(PlayerWindow, ResizingKeepsThePageAtTheVideosShape) {
  PlayerWindowRun run;
  ASSERT_TRUE(run.screen().open()) << "a display";
  ASSERT_TRUE(run.start_window_manager()) << "openbox manages the display";
  Observed seen;
  run.run([&](webview::Application& app, webview::Window& window) {
    if (!wait_until(30s, [&] { return window.inner_size() == LogicalSize{1120, 630}; }))
      return seen.fail("the window opened at " + text(window.inner_size().value_or(LogicalSize{})));
    const unsigned long xid = xid_of(app, window);
    struct Case {
      double width, height;  // the video
      LogicalSize sized;     // its size on the 1600 x 1000 screen
      int dragged_to;        // the window's width the user drags it to
    } const cases[] = {{1920, 800, {1280, 533}, 1200}, {1080, 1920, {484, 860}, 400}, {1920, 1080, {1280, 720}, 1000}};
    for (const Case& c : cases) {
      const std::string video = std::to_string(int(c.width)) + "x" + std::to_string(int(c.height));
      if (!ovra_native_configure_player_window(&window, true, c.width, c.height)) return seen.fail("sizing refused");
      LogicalSize page;
      if (!wait_until(20s, [&] { return (page = window.inner_size().value_or(LogicalSize{})) == c.sized; }))
        seen.fail(video + ": sized to " + text(page));
      const std::vector<int> frame = run.screen().rectangle(xid);
      run.screen().resize(xid, c.dragged_to, frame[3] * 3 / 4);
      const double aspect = c.width / c.height;
      if (!wait_until(20s, [&] {
            page = window.inner_size().value_or(LogicalSize{});
            return page != c.sized && std::abs(page.width - page.height * aspect) <= aspect + 1;
          }))
        seen.fail(video + ": dragged to " + text(page));
    }
  });
  for (const std::string& failure : seen.failures) ADD_FAILURE() << failure;
}

// Runs `work` on the main thread and hands back its result.
template <typename Result>
Result on_main(webview::Application& app, const std::function<Result()>& work) {
  std::promise<Result> result;
  app.post_to_main([&] { result.set_value(work()); });
  return result.get_future().get();
}

// The page's script, started on the main thread; its result (as text) once it finishes.
std::shared_future<std::string> run_script(webview::Application& app, webview::Window& window, std::string script) {
  auto* finished = new std::promise<std::string>();
  std::shared_future<std::string> result = finished->get_future().share();
  app.post_to_main([&window, script, finished] {
    webkit_web_view_evaluate_javascript(
        WEBKIT_WEB_VIEW(window.web_view()), script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* outcome, gpointer data) {
          auto* promise = static_cast<std::promise<std::string>*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), outcome, &error);
          char* text = value ? jsc_value_to_string(value) : nullptr;
          promise->set_value(text ? text : std::string("error: ") + (error ? error->message : "?"));
          g_free(text);
          if (value) g_object_unref(value);
          if (error) g_error_free(error);
          delete promise;
        },
        finished);
  });
  return result;
}

// The open message dialog: its title, message and button labels; answers it with `response`.
std::string answer_dialog(webview::Application& app, int response) {
  return on_main<std::string>(app, [response] {
    std::string seen;
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
      auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      if (GTK_IS_MESSAGE_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window))) {
        GtkDialog* dialog = GTK_DIALOG(window);
        char* message = nullptr;
        g_object_get(window, "text", &message, nullptr);
        seen = std::string(gtk_window_get_title(window) ? gtk_window_get_title(window) : "") + " | " +
               (message ? message : "");
        g_free(message);
        for (int button : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_OK}) {
          if (GtkWidget* widget = gtk_dialog_get_widget_for_response(dialog, button))
            seen += std::string(" | ") + gtk_button_get_label(GTK_BUTTON(widget));
        }
        gtk_dialog_response(dialog, response);
      }
      G_GNUC_END_IGNORE_DEPRECATIONS
      g_object_unref(window);
      if (!seen.empty()) break;
    }
    return seen;
  });
}

TEST(PlayerWindow, PageAlertsAndConfirmationsAreTheProgramsOwnChineseDialogs) {
  PlayerWindowRun run;
  std::vector<std::string> seen;
  std::vector<std::string> answers;
  run.run([&](webview::Application& app, webview::Window& window) {
    const bool loaded =
        wait_until(30s, [&] { return run_script(app, window, "document.readyState").get() == "complete"; });
    if (!loaded) return seen.push_back("the page did not load");
    struct Case {
      const char* script;
      int response;
    } const cases[] = {{"String(confirm('确认修改原始文件名吗？'))", GTK_RESPONSE_CANCEL},
                       {"String(confirm('确认修改原始文件名吗？'))", GTK_RESPONSE_OK},
                       {"String(alert('文件不存在'))", GTK_RESPONSE_OK}};
    for (const Case& c : cases) {
      std::shared_future<std::string> result = run_script(app, window, c.script);
      std::string dialog;
      wait_until(20s, [&] { return !(dialog = answer_dialog(app, c.response)).empty(); });
      seen.push_back(dialog);
      answers.push_back(result.wait_for(20s) == std::future_status::ready ? result.get() : "no answer");
    }
  });
  EXPECT_EQ(seen,
            (std::vector<std::string>{"Ovidra | 确认修改原始文件名吗？ | 取消 | 确定",
                                      "Ovidra | 确认修改原始文件名吗？ | 取消 | 确定", "Ovidra | 文件不存在 | 确定"}));
  EXPECT_EQ(answers, (std::vector<std::string>{"false", "true", "undefined"}));
}

}  // namespace
}  // namespace ovidra::coreovra
