/*
 * Runs the shell from start-up to tear-down: the constructor prepares GTK, the session, the
 * schemes and the loop, build() opens windows and run() blocks until something quits the loop. The
 * state sits in one ApplicationParts, whose raw pointer the GLib and WebKit callbacks carry. Other
 * threads reach windows through the map under its mutex, or by posting a task to the main loop.
 * Events to pages are posted too, then leave as a script run in the web view.
 */
#include "platform/webview/application.h"

#include <glib-unix.h>

#include <future>

#include "common/json/writer.h"
#include "platform/webview/application_parts.h"
#include "platform/webview/frame_memory.h"
#include "platform/webview/single_instance.h"

namespace ovidra::webview {
namespace {

namespace fs = std::filesystem;

std::thread::id& main_thread_id() {
  static std::thread::id id;
  return id;
}

template <void (*Serve)(ApplicationParts&, WebKitURISchemeRequest*)>
void scheme_callback(WebKitURISchemeRequest* request, gpointer data) {
  Serve(*static_cast<ApplicationParts*>(data), request);
}

void register_schemes(ApplicationParts& parts) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(parts.context);
  for (const char* scheme : {"app", "ipc", "asset"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(parts.context, "app", scheme_callback<serve_page>, &parts, nullptr);
  webkit_web_context_register_uri_scheme(parts.context, "ipc", scheme_callback<serve_ipc>, &parts, nullptr);
  webkit_web_context_register_uri_scheme(parts.context, "asset", scheme_callback<serve_asset>, &parts, nullptr);
}

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

// GLib calls this when the idle source goes away, whether or not the task ran, so run_posted must
// not free the function itself.
void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

gboolean on_second_instance(gint, GIOCondition, gpointer data) {
  auto& parts = *static_cast<ApplicationParts*>(data);
  auto launch = parts.instance_lock->accept_one();
  if (launch && parts.second_instance_handler) {
    parts.second_instance_handler(std::move(launch->argv), std::move(launch->cwd));
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

// The scope is built from the config member, not from the moved-from cfg. That works because
// config is declared before scope in the struct, and members are initialised in declaration order.
ApplicationParts::ApplicationParts(Application& owner, AppConfig cfg, fs::path folder)
    : app(owner),
      config(std::move(cfg)),
      data_folder(std::move(folder)),
      scope(config.asset_protocol.allow, config.asset_protocol.deny, scope_folders(config.product.identifier)) {}

std::shared_ptr<Window> ApplicationParts::find_window(std::string_view label) {
  std::lock_guard lock(windows_mutex);
  const auto found = windows.find(label);
  return found == windows.end() ? nullptr : found->second;
}

std::shared_ptr<Window> ApplicationParts::window_of(WebKitWebView* web_view) {
  std::lock_guard lock(windows_mutex);
  for (const auto& [label, window] : windows) {
    if (window->parts().web_view == web_view) return window;
  }
  return nullptr;
}

std::shared_ptr<Window> ApplicationParts::open_window(const WindowOptions& options, std::string* error) {
  if (options.label.empty()) {
    if (error) *error = "a window needs a label";
    return nullptr;
  }
  {
    std::lock_guard lock(windows_mutex);
    if (windows.contains(options.label)) {
      if (error) *error = "a window labelled `" + options.label + "` already exists";
      return nullptr;
    }
    // The entry goes in under the same lock as the duplicate check, so two callers cannot both
    // take a label. The lock ends before building, since std::mutex is not recursive and a lookup
    // made meanwhile on this thread would deadlock.
    windows.emplace(options.label, std::shared_ptr<Window>(new Window(app, options.label)));
  }
  std::shared_ptr<Window> window = find_window(options.label);
  build_window_parts(*this, *window, options);
  return window;
}

void ApplicationParts::forget_window(const std::string& label) {
  bool last = false;
  {
    std::lock_guard lock(windows_mutex);
    windows.erase(label);
    last = windows.empty();
  }
  if (last && loop) g_main_loop_quit(loop);
}

void ApplicationParts::deliver_event(Window& window, std::string_view event, const json::Value& payload,
                                     const json::Value& source) {
  WindowParts& w = window.parts();
  if (w.destroyed || !w.listened.contains(event)) return;
  std::string record;
  try {
    record = json::write_compact({{"event", std::string(event)}, {"payload", payload}, {"source", source}});
  } catch (const std::exception&) {
    return;  // a payload that is not valid JSON text cannot reach the page
  }
  // The record is JSON text, so it can stand as a literal argument in the script. No callback is
  // passed: the outcome in the page is not reported back.
  const std::string script = "window.__OVIDRA_INTERNALS__.deliver(" + record + ");";
  webkit_web_view_evaluate_javascript(w.web_view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void ApplicationParts::notify(Window& window, WindowEvent& event) {
  if (window_handler) window_handler(window, event);
}

namespace {

// GTK names the program by these in the recently-used list (a file chosen in a dialog is recorded
// there with the program's name and command) and to the window system. Set once per process.
void name_program(const std::string& product_name) {
  if (g_get_application_name() && g_get_prgname()) return;
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (!g_get_prgname()) g_set_prgname(error ? "ovidra" : executable.filename().c_str());
  g_set_application_name(product_name.c_str());
}

}  // namespace

Application::Application(AppConfig config, fs::path data_folder)
    : parts_(std::make_unique<ApplicationParts>(*this, std::move(config), std::move(data_folder))) {
  main_thread_id() = std::this_thread::get_id();
  keep_frame_buffers_mapped();
  name_program(parts_->config.product.name);
  gtk_init();
  const fs::path storage = parts_->data_folder / "webview";
  parts_->session = webkit_network_session_new((storage / "data").c_str(), (storage / "cache").c_str());
  parts_->context = webkit_web_context_new();
  register_schemes(*parts_);
  parts_->loop = g_main_loop_new(nullptr, FALSE);
}

Application::~Application() {
  // The program's handlers may refer to state that is already gone; tear-down is not reported.
  parts_->window_handler = nullptr;
  parts_->invoke_handler = nullptr;
  // windows() returns a copy holding its own references, so windows leaving the map while being
  // destroyed do not disturb this loop.
  for (const auto& window : windows()) window->destroy();
  // The second-instance handler is not cleared above, so its watch has to go before the pending
  // events are run below, and before the parts it points to are freed.
  if (parts_->instance_watch) g_source_remove(parts_->instance_watch);
  // Let the destroyed windows' web views finish before their context goes.
  while (g_main_context_iteration(nullptr, FALSE)) {}
  g_main_loop_unref(parts_->loop);
  g_object_unref(parts_->context);
  g_object_unref(parts_->session);
}

const AppConfig& Application::config() const { return parts_->config; }
const fs::path& Application::data_folder() const { return parts_->data_folder; }

void Application::set_invoke_handler(InvokeHandler handler) { parts_->invoke_handler = std::move(handler); }
void Application::set_window_event_handler(WindowEventHandler handler) { parts_->window_handler = std::move(handler); }

void Application::serve_second_instances(std::unique_ptr<InstanceLock> lock, SecondInstanceHandler handler) {
  // The parts keep the lock, and with it the watched socket, while the watch can fire. The lock
  // must not be null, as its socket is asked for straight away.
  parts_->instance_lock = std::move(lock);
  parts_->second_instance_handler = std::move(handler);
  parts_->instance_watch = g_unix_fd_add(parts_->instance_lock->socket_fd(), G_IO_IN, on_second_instance, parts_.get());
}

bool Application::build(const SetupHook& setup, std::string* error) {
  for (const auto& window : parts_->config.windows) {
    if (!window.create_at_start) continue;
    // The first failure ends the build: later windows and setup are skipped, while windows already
    // opened stay open.
    if (!parts_->open_window(window, error)) return false;
  }
  return !setup || setup(*this, error);
}

int Application::run() {
  // Quitting a GLib loop before it runs has no lasting effect, so exit_requested remembers an
  // earlier exit(): after exit(3) in setup, run() returns 3 without entering the loop. With no
  // window open, no closing window could end the loop, hence the second test.
  if (!parts_->exit_requested && !windows().empty()) g_main_loop_run(parts_->loop);
  return parts_->exit_code;
}

void Application::exit(int code) {
  auto stop = [this, code] {
    parts_->exit_code = code;
    parts_->exit_requested = true;
    g_main_loop_quit(parts_->loop);
  };
  if (on_main_thread()) return stop();
  // The exit fields have no lock, so a request from another thread is carried out by the main
  // thread. If exit() is called twice, the code handled last stands.
  post_to_main(stop);
}

std::shared_ptr<Window> Application::window(std::string_view label) { return parts_->find_window(label); }

std::vector<std::shared_ptr<Window>> Application::windows() {
  std::lock_guard lock(parts_->windows_mutex);
  std::vector<std::shared_ptr<Window>> all;
  for (const auto& [label, window] : parts_->windows) all.push_back(window);
  return all;
}

std::shared_ptr<Window> Application::create_window(const WindowOptions& options, std::string* error) {
  if (on_main_thread()) return parts_->open_window(options, error);
  std::promise<std::shared_ptr<Window>> done;
  std::string failure;
  // The task may borrow these locals by reference because get() blocks until the promise is set;
  // that wait needs the main loop to be running. The main thread takes the direct path above, as
  // it would otherwise wait for itself.
  post_to_main([&] { done.set_value(parts_->open_window(options, &failure)); });
  auto window = done.get_future().get();
  if (!window && error) *error = failure;
  return window;
}

void Application::post_to_main(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(task)), delete_posted);
}

bool Application::on_main_thread() { return std::this_thread::get_id() == main_thread_id(); }

void Application::emit_all(std::string_view event, const json::Value& payload) {
  // Name and payload are copied, since the caller's may be gone when the task runs. Posting
  // happens even on the main thread, and the windows are listed at delivery, so one opened in
  // between gets the event too if its page listens.
  post_to_main([this, name = std::string(event), payload] {
    for (const auto& window : windows()) parts_->deliver_event(*window, name, payload, nullptr);
  });
}

void Application::emit_to(std::string_view label, std::string_view event, const json::Value& payload) {
  post_to_main([this, target = std::string(label), name = std::string(event), payload] {
    if (auto window = parts_->find_window(target)) parts_->deliver_event(*window, name, payload, nullptr);
  });
}

}  // namespace ovidra::webview
