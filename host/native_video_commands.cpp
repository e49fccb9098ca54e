/*
 * Answers the page's commands for the native video layer and the player window. The registration
 * at the end binds each command name to its function together with a Host. Installing the layer
 * and placing it run as steps on the main thread with a time limit; visibility, gravity and
 * colours are passed to the output directly from the command's thread, and a screenshot is taken
 * on the blocking pool. Arguments are read and checked before anything is applied, and a setting
 * sent while there is no output view is answered with null, not an error.
 */
#include "host/native_video_commands.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <optional>
#include <memory>

#include "common/runtime/task_pool.h"
#include "host/main_thread_step.h"
#include "platform/video/ovidra_native_video.h"
#include "platform/webview/application.h"

namespace ovidra::coreovra {

namespace {

using command::CommandCall;
using command::CommandOutcome;

// What the bodies work on: the windows' playback states and the desktop layer (null without one).
struct Host {
  // A reference and a bare pointer: the registry and the desktop layer have to outlive every
  // command that runs with this Host.
  PlaybackCoreRegistry& cores;
  webview::Application* desktop;
};

// The limits count from the moment the step is posted, so waiting in the main thread's queue uses
// them up: an install that starts after 1.5 s has 0.5 s left to claim its ticket.
constexpr auto kInstallWait = std::chrono::seconds(2);
constexpr auto kLayoutWait = std::chrono::seconds(1);

// For failures that may pass when the command is repeated; invalid arguments are answered with the
// flag false instead.
CommandError retryable(std::string code, std::string message) {
  return CommandError{std::move(code), std::move(message), true};
}

NativeVideoState window_video(const Host& host, const CommandCall& call) {
  return host.cores.for_window(call.window_label).native_video;
}

// The calling window of the desktop layer, or the reason there is none.
std::variant<std::shared_ptr<webview::Window>, std::string> calling_window(const Host& host, const CommandCall& call) {
  // The reason is plain text, not an error, so that each caller can put its own code and opening
  // words in front.
  if (host.desktop == nullptr) return std::string("桌面窗口层不可用");
  std::shared_ptr<webview::Window> window = host.desktop->window(call.window_label);
  if (!window) return "找不到窗口 " + call.window_label;
  return window;
}

// Runs `step` on the main thread with the calling window, answering within `wait` for the whole
// command; `refused` names the error when the step cannot be started. The step claims its ticket
// right before it applies anything, so a step that comes too late changes nothing (a timed-out
// install must not leave a view installed).
template <class T, class Step>
std::variant<T, CommandError> on_main_thread(const Host& host, const CommandCall& call, std::chrono::seconds wait,
                                             Step step, std::string_view refused_message, CommandError timed_out) {
  // Looked up before anything is posted, so a missing window is reported at once and not as a
  // time-out.
  std::variant<std::shared_ptr<webview::Window>, std::string> window = calling_window(host, call);
  if (auto* reason = std::get_if<std::string>(&window)) {
    return retryable("native_video_webview_unavailable", std::string(refused_message) + *reason);
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // Both closures own what they use, because a step may still run after this function has given up
  // and returned. The shared pointer keeps the window object alive until then, though its widget
  // may be gone, which is why the steps ask is_destroyed.
  std::optional<T> answer = call_on_main_thread<T>(
      [desktop = host.desktop](std::function<void()> task) { desktop->post_to_main(std::move(task)); },
      [step, window = std::get<std::shared_ptr<webview::Window>>(std::move(window))](StepTicket& ticket) mutable {
        return step(*window, ticket);
      },
      deadline);
  // An optional that holds false counts as an answer, so an install that failed is told apart from
  // one that timed out.
  if (!answer) return timed_out;
  return std::move(*answer);
}

CommandOutcome initialize_native_video(const Host& host, const CommandCall& call) {
  NativeVideoState native_video = window_video(host, call);
  std::variant<bool, CommandError> installed = on_main_thread<bool>(
      host, call, kInstallWait,
      [native_video](webview::Window& window, StepTicket& ticket) mutable {
        // The claim refers to the ticket, which lives only while the step runs, so install has to
        // call it before returning. A destroyed window gives false without a claim.
        return !window.is_destroyed() &&
               native_video.install(window.gtk_window(), window.web_view(), [&ticket] { return ticket.claim(); });
      },
      "原生视频层无法访问 WebView：", retryable("native_video_setup_timeout", "原生视频层初始化超时"));
  if (auto* error = std::get_if<CommandError>(&installed)) return std::move(*error);
  // A layer that could not be installed is answered as false, not as an error; only a missing
  // window or a time-out is one.
  return json::Value(std::get<bool>(installed));
}

CommandOutcome get_native_video_available(const Host& host, const CommandCall& call) {
  return json::Value(window_video(host, call).is_available());
}

CommandOutcome set_native_video_visible(const Host& host, const CommandCall& call) {
  const auto visible = call.args.required<bool>("visible");
  // The handle is held for the whole call into the output.
  if (auto view = window_video(host, call).output_handle()) ovra_native_video_output_set_visible(view->view(), visible);
  return json::Value(nullptr);
}

// The finiteness test must come first, since std::max(NaN, 0.0) returns NaN. So -5, NaN and
// infinity all become 0, and 12.5 stays.
double layout_value(double value) { return std::isfinite(value) ? std::max(value, 0.0) : 0.0; }

CommandOutcome set_native_video_frame(const Host& host, const CommandCall& call) {
  const double x = layout_value(call.args.required<double>("x"));
  const double y = layout_value(call.args.required<double>("y"));
  const double width = layout_value(call.args.required<double>("width"));
  const double height = layout_value(call.args.required<double>("height"));
  NativeVideoState native_video = window_video(host, call);
  std::variant<bool, CommandError> placed = on_main_thread<bool>(
      host, call, kLayoutWait,
      [native_video, x, y, width, height](webview::Window& window, StepTicket& ticket) {
        // There is nothing to prepare, so the claim comes first. The false returned after a
        // refused claim reaches nobody, because the caller has already answered with its time-out.
        if (!ticket.claim()) return false;
        // With no view, or with a destroyed window, the step still counts as done: a page that
        // reports its layout before the install gets null and no error.
        if (auto view = native_video.output_handle(); view && !window.is_destroyed()) {
          ovra_native_video_output_set_frame(view->view(), window.web_view(), x, y, width, height);
        }
        return true;
      },
      "原生视频层无法同步画面区域：", retryable("native_video_layout_timeout", "原生视频层同步画面区域超时"));
  if (auto* error = std::get_if<CommandError>(&placed)) return std::move(*error);
  return json::Value(nullptr);
}

CommandOutcome set_native_video_gravity(const Host& host, const CommandCall& call) {
  const auto mode = call.args.required<std::int32_t>("mode");
  // Only the modes 0, 1 and 2 reach the output; any other number is refused, not moved to the
  // nearest one.
  if (mode < 0 || mode > 2) return CommandError{"native_video_gravity_invalid", "原生视频画面比例无效", false};
  if (auto view = window_video(host, call).output_handle()) ovra_native_video_output_set_gravity(view->view(), mode);
  return json::Value(nullptr);
}

CommandOutcome set_native_video_color_adjustments(const Host& host, const CommandCall& call) {
  const auto brightness = call.args.required<double>("brightness");
  const auto contrast = call.args.required<double>("contrast");
  const auto saturation = call.args.required<double>("saturation");
  const auto hue = call.args.required<double>("hueDegrees");
  for (double value : {brightness, contrast, saturation, hue}) {
    // std::clamp passes NaN through, so values that are not finite have to be refused before the
    // ranges are applied.
    if (!std::isfinite(value)) return CommandError{"native_video_color_invalid", "画面颜色参数无效", false};
  }
  if (auto view = window_video(host, call).output_handle()) {
    // Finite values outside a range are moved to its edge: a brightness of 3 becomes 1. Hue is not
    // wrapped round, so 270 becomes 180 and not -90.
    ovra_native_video_output_set_color_adjustments(view->view(), std::clamp(brightness, -1.0, 1.0),
                                                   std::clamp(contrast, 0.0, 2.0), std::clamp(saturation, 0.0, 2.0),
                                                   std::clamp(hue, -180.0, 180.0));
  }
  return json::Value(nullptr);
}

// Goes by the label alone: "player-1" passes, "player" does not.
bool is_player_window(const CommandCall& call) { return call.window_label.starts_with("player-"); }

std::variant<std::shared_ptr<webview::Window>, CommandError> player_window(const Host& host, const CommandCall& call) {
  std::variant<std::shared_ptr<webview::Window>, std::string> window = calling_window(host, call);
  if (auto* reason = std::get_if<std::string>(&window)) {
    return retryable("playback_native_window_unavailable", "无法读取播放窗口：" + *reason);
  }
  return std::get<std::shared_ptr<webview::Window>>(std::move(window));
}

CommandOutcome configure_playback_window(const Host& host, const CommandCall& call) {
  const auto video_width = call.args.required<double>("videoWidth");
  const auto video_height = call.args.required<double>("videoHeight");
  const auto resize = call.args.required<bool>("resizeToVideo");
  if (!is_player_window(call)) return CommandError{"playback_window_invalid", "当前窗口不是独立播放窗口", false};
  // NaN <= 0 is false, so the sign tests alone would let NaN through, and infinity as well. Both
  // sizes must be above zero for a ratio to exist.
  if (!std::isfinite(video_width) || !std::isfinite(video_height) || video_width <= 0 || video_height <= 0) {
    return CommandError{"playback_window_aspect_invalid", "视频画面比例无效", false};
  }
  std::variant<std::shared_ptr<webview::Window>, CommandError> window = player_window(host, call);
  if (auto* error = std::get_if<CommandError>(&window)) return std::move(*error);
  // The native call gets a bare pointer; the local variant keeps the window object alive until it
  // returns.
  if (!ovra_native_configure_player_window(std::get<std::shared_ptr<webview::Window>>(window).get(), resize,
                                           video_width, video_height)) {
    return retryable("playback_window_aspect_apply_failed", "无法应用视频窗口比例");
  }
  return json::Value(nullptr);
}

CommandOutcome set_playback_window_controls_visible(const Host& host, const CommandCall& call) {
  const auto visible = call.args.required<bool>("visible");
  // Other windows get null here, where configure_playback_window answers an error, so the page may
  // send this command from any window.
  if (!is_player_window(call)) return json::Value(nullptr);
  std::variant<std::shared_ptr<webview::Window>, CommandError> window = player_window(host, call);
  if (auto* error = std::get_if<CommandError>(&window)) return std::move(*error);
  if (!ovra_native_set_player_window_controls_visible(std::get<std::shared_ptr<webview::Window>>(window).get(),
                                                      visible)) {
    return retryable("playback_window_controls_apply_failed", "无法更新播放窗口控制按钮");
  }
  return json::Value(nullptr);
}

CommandOutcome capture_native_video_frame(const Host& host, const CommandCall& call) {
  // Unlike for_window in the other commands, get can come back empty; a window without a playback
  // state is then reported as having no output.
  std::optional<PlaybackCoreState> state = host.cores.get(call.window_label);
  if (!state) return retryable("native_video_unavailable", "当前播放窗口没有可用的原生视频输出");
  std::future<std::optional<std::string>> capture = runtime::blocking_pool().spawn(
      [native_video = state->native_video] { return native_video.capture_frame_data_url(); });
  std::optional<std::string> url;
  try {
    // Waits without a time limit, unlike the main-thread steps. An exception thrown in the pool
    // task comes out of get and is turned into an error here.
    url = capture.get();
  } catch (const std::exception&) {
    return retryable("native_video_capture_failed", "原生视频截图任务异常退出");
  }
  // An empty result means that the capture ran but had no picture to give, which may change once a
  // frame has been shown.
  if (!url) return retryable("native_video_frame_unavailable", "当前还没有可截图的已呈现视频帧");
  return json::Value(std::move(*url));
}

}  // namespace

// `desktop` may be null. The commands are bound all the same, and those that need a window then
// answer that the desktop layer is not available.
void register_native_video_commands(command::CommandBodies& bodies, PlaybackCoreRegistry& cores,
                                    webview::Application* desktop) {
  const Host host{cores, desktop};
  bodies.bind_with("initialize_native_video", host, initialize_native_video);
  bodies.bind_with("get_native_video_available", host, get_native_video_available);
  bodies.bind_with("set_native_video_visible", host, set_native_video_visible);
  bodies.bind_with("set_native_video_frame", host, set_native_video_frame);
  bodies.bind_with("set_native_video_gravity", host, set_native_video_gravity);
  bodies.bind_with("set_native_video_color_adjustments", host, set_native_video_color_adjustments);
  bodies.bind_with("configure_playback_window", host, configure_playback_window);
  bodies.bind_with("set_playback_window_controls_visible", host, set_playback_window_controls_visible);
  bodies.bind_with("capture_native_video_frame", host, capture_native_video_frame);
}

}  // namespace ovidra::coreovra
