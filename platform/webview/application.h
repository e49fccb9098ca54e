// Application: the program's desktop shell on GTK 4 and WebKitGTK 6.0.
//
// Built from the AppConfig and the data folder. It owns the GTK main loop, one web context and one
// network session shared by every window (one local storage, kept under "<data folder>/webview"), the
// windows by label (their pages share one web process while any window is open), and the three
// schemes its pages use:
//   app://localhost/<path>    the embedded page, with the configuration's security policy and a fresh
//                             nonce for each HTML load;
//   ipc://localhost/<command> the command bridge (invoke.h);
//   asset://localhost/<path>  local files, only inside the configured scope (asset_scope.h).
// At document start each page gets the internals object `window.__OVIDRA_INTERNALS__` with invoke,
// listen/unlisten, emit/emitTo, the current window label and convertFileSrc.
//
// Life cycle, all on the main thread:
//   Application app(config, data_folder);
//   app.set_invoke_handler(...); app.set_window_event_handler(...);
//   if (!app.build(setup, &error)) ...   // creates the configured windows, then runs setup
//   int code = app.run();                // runs the loop until exit() or the last window is gone
// Nothing a page sends is handled before run() starts the loop, so setup runs before the page can
// call anything. exit() may be called from setup (run() then returns at once) or from any thread.
//
// Threads: set_*_handler and build/run on the main thread only. emit_all, emit_to, post_to_main,
// exit, window() and create_window may be called from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/events/event_emitter.h"
#include "platform/webview/app_config.h"
#include "platform/webview/invoke.h"
#include "platform/webview/window.h"
#include "platform/webview/window_event.h"

namespace ovidra::webview {

class InstanceLock;
struct ApplicationParts;  // the GTK/WebKit objects; internal to the layer

struct FileFilter {
  std::string name;                     // shown to the user
  std::vector<std::string> extensions;  // without the dot: "mkv", "mp4"
};

struct FileDialogOptions {
  std::string title;
  bool directory = false;  // choose folders instead of files
  bool multiple = false;
  bool save = false;  // a save chooser (directory and multiple are then ignored)
  std::vector<FileFilter> filters;
  std::optional<std::filesystem::path> default_path;
};

class Application : public events::EventEmitter {
 public:
  using SetupHook = std::function<bool(Application& app, std::string* error)>;
  using WindowEventHandler = std::function<void(Window& window, WindowEvent& event)>;
  using SecondInstanceHandler = std::function<void(std::vector<std::string> argv, std::string cwd)>;
  // Chosen paths; empty when the user cancelled.
  using FileDialogResult = std::function<void(std::vector<std::filesystem::path> chosen)>;

  Application(AppConfig config, std::filesystem::path data_folder);
  ~Application() override;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  const AppConfig& config() const;
  const std::filesystem::path& data_folder() const;

  void set_invoke_handler(InvokeHandler handler);
  void set_window_event_handler(WindowEventHandler handler);
  // Takes the primary instance's lock (single_instance.h) and serves later launches: each one's
  // argument list and working folder reach `handler` on the main thread.
  void serve_second_instances(std::unique_ptr<InstanceLock> lock, SecondInstanceHandler handler);

  // Creates the configured windows that are created at start, then runs `setup`. False (with the
  // setup's error, or the window system's) when either fails.
  bool build(const SetupHook& setup, std::string* error);
  // Runs the main loop; returns the exit code given to exit(), or 0 when the last window closed.
  int run();
  void exit(int code);

  // Windows by label; nothing when there is no live window of that label.
  std::shared_ptr<Window> window(std::string_view label);
  std::vector<std::shared_ptr<Window>> windows();
  // Creates and loads a window. Fails (nothing, with the reason in `error`) when the label is taken.
  std::shared_ptr<Window> create_window(const WindowOptions& options, std::string* error = nullptr);

  // Runs `task` on the main thread soon; safe from any thread.
  void post_to_main(std::function<void()> task);
  static bool on_main_thread();

  // Events to pages that listen for them. The payload reaches each listener as {event, payload}.
  void emit_all(std::string_view event, const json::Value& payload) override;
  void emit_to(std::string_view label, std::string_view event, const json::Value& payload) override;

  // The GTK file chooser over `parent` (or no parent); `done` runs once on the main thread.
  void choose_files(const FileDialogOptions& options, Window* parent, FileDialogResult done);
  // Opens an http, https, mailto or tel URL (the configuration's opener scope) with the desktop's
  // default handler. False for a URL outside the scope or when no handler could be started.
  bool open_url(std::string_view url);
  // Shows `path` selected in the file manager (FileManager1 over D-Bus), else opens its folder.
  bool reveal_file(const std::filesystem::path& path);

 private:
  friend class Window;
  friend struct ApplicationParts;
  std::unique_ptr<ApplicationParts> parts_;
};

}  // namespace ovidra::webview
