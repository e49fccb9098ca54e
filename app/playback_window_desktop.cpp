/*
 * Puts the web-view windows behind the PlayerWindows interface that the player-window commands
 * work through. The factory passed at registration makes a new adapter each time it is called. The
 * adapter keeps only the application pointer and looks windows up by label on every call, so it
 * has no window state to go stale. The label also fixes where a new window opens.
 */
#include "app/playback_window_desktop.h"

#include <algorithm>

#include "app/playback_window_commands.h"
#include "app/playback_window_registry.h"
#include "app/window_events.h"
#include "common/media/media_type.h"
#include "platform/webview/application.h"

namespace ovidra::app {

namespace {

// Player windows open down and to the right of the main window, one step further for each label.
constexpr int kCascadeStep = 32;

class DesktopPlayerWindows final : public PlayerWindows {
 public:
  explicit DesktopPlayerWindows(webview::Application* app) : app_(app) {}

  bool exists(std::string_view label) override { return window(label) != nullptr; }

  // The result is an error text, so an empty optional means the window was created.
  std::optional<std::string> create(std::string_view label, std::string_view page,
                                    const PlayerWindowGeometry& geometry) override {
    if (app_ == nullptr) return std::string("桌面窗口层不可用");
    webview::WindowOptions options;
    options.label = std::string(label);
    options.page = std::string(page);
    options.inner_size = {geometry.initial.width, geometry.initial.height};
    options.min_inner_size = {geometry.minimum.width, geometry.minimum.height};
    options.title = "Ovidra";
    options.title_bar_style = webview::TitleBarStyle::kOverlay;
    options.hidden_title = true;
    options.window_buttons = {18, 28};
    options.background = {0, 0, 0, 255};
    options.transparent = true;
    // A song goes on playing in a hidden window; its status poll and its move to the next song
    // keep their pace.
    options.runs_hidden = true;
    // An unknown label has number 0, and max lifts it to 1 so that the window still opens off the
    // main window's corner. player-1 gives 32 on both axes, player-3 gives 96.
    const int step = kCascadeStep * std::max(1, player_window_number(label));
    options.placed_from = std::string(kMainWindowLabel);
    options.placement_offset = {step, step};
    std::string error;
    // A failure may come without a text; the fallback keeps the returned message from being empty.
    if (!app_->create_window(options, &error)) return error.empty() ? std::string("未知错误") : error;
    return std::nullopt;
  }

  void set_min_inner_size(std::string_view label, PlayerWindowSize size) override {
    if (auto found = window(label)) found->set_min_inner_size({size.width, size.height});
  }

  void bring_forward(std::string_view label) override {
    std::shared_ptr<webview::Window> found = window(label);
    if (!found) return;
    // Focus comes last, once the window is neither minimised nor hidden.
    found->unminimize();
    found->show();
    found->set_focus();
  }

  void hide(std::string_view label) override {
    if (auto found = window(label)) found->hide();
  }

 private:
  // Null stands both for an absent application and for an unknown label, so callers need a single
  // check. The shared pointer keeps the window object alive while they use it.
  std::shared_ptr<webview::Window> window(std::string_view label) {
    return app_ == nullptr ? nullptr : app_->window(label);
  }

  // Not owned. The factory below takes it from a reference, so it is never null there.
  webview::Application* app_;
};

}  // namespace

void register_desktop_playback_window_commands(command::CommandBodies& bodies, PlaybackWindowRegistry& registry,
                                               webview::Application& desktop) {
  register_playback_window_commands(bodies, registry,
                                    MediaTypeTests{media::is_video_extension, media::is_audio_extension},
                                    [&desktop](const command::CommandCall&) -> std::shared_ptr<PlayerWindows> {
                                      return std::make_shared<DesktopPlayerWindows>(&desktop);
                                    });
}

}  // namespace ovidra::app
