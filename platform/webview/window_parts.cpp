// Building a window: the GTK window, its overlay (video slot under the web view), the web view on the
// shared context and session, and the signals that become window events.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "common/files/read_file.h"
#include "platform/webview/application_parts.h"
#include "platform/webview/internals_script.h"
#include "platform/webview/reply_channel.h"
#include "platform/webview/script_dialog.h"

namespace ovidra::webview {
namespace {

struct Binding {
  ApplicationParts* parts;
  std::shared_ptr<Window> window;
};

void free_binding(gpointer data, GClosure*) { delete static_cast<Binding*>(data); }

template <typename Handler>
void connect(gpointer instance, const char* signal, Handler handler, ApplicationParts& parts,
             const std::shared_ptr<Window>& window) {
  g_signal_connect_data(instance, signal, G_CALLBACK(handler), new Binding{&parts, window}, free_binding,
                        GConnectFlags(0));
}

// Rgba's channels are bytes; GDK's and CSS's alpha are fractions of the full byte.
constexpr float kChannelMax = 255.0f;

GdkRGBA rgba_of(const Rgba& color) {
  return GdkRGBA{color.red / kChannelMax, color.green / kChannelMax, color.blue / kChannelMax,
                 color.alpha / kChannelMax};
}

// Without a compositor the theme gives every window a light 4 px frame (its resize border): it
// takes the window's own colour, and a full-screen or maximised window has none.
void paint_background(GtkWidget* widget, const Rgba& color) {
  char css[320];
  std::snprintf(css, sizeof css,
                "window { background-color: rgba(%u,%u,%u,%.3f); }"
                " window.solid-csd { border: none; box-shadow: none; }"
                " window.solid-csd.fullscreen, window.solid-csd.maximized { padding: 0; }",
                color.red, color.green, color.blue, static_cast<double>(color.alpha / kChannelMax));
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_unref(provider);
}

gboolean on_close_request(GtkWindow*, Binding* binding) {
  WindowEvent event = WindowEvent::close_requested();
  binding->parts->notify(*binding->window, event);
  if (event.close_prevented()) return TRUE;
  // A page that listens for the close request decides itself (and destroys the window to close).
  WindowParts& window = binding->window->parts();
  if (window.listened.contains("window:close-requested")) {
    binding->parts->deliver_event(*binding->window, "window:close-requested", nullptr, nullptr);
    return TRUE;
  }
  return FALSE;
}

void on_destroy(GtkWidget*, Binding* binding) {
  WindowParts& window = binding->window->parts();
  if (window.destroyed) return;
  window.destroyed = true;
  binding->parts->forget_window(binding->window->label());
  WindowEvent event = WindowEvent::destroyed();
  binding->parts->notify(*binding->window, event);
}

void on_fullscreened(GObject*, GParamSpec*, Binding* binding) {
  WindowParts& window = binding->window->parts();
  if (gtk_window_is_fullscreen(window.window)) return;
  if (auto size = std::exchange(window.size_before_fullscreen, std::nullopt)) {
    gtk_window_set_default_size(window.window, size->width, size->height);
  }
}

void on_active(GObject*, GParamSpec*, Binding* binding) {
  WindowEvent event = WindowEvent::focus_changed(gtk_window_is_active(binding->window->parts().window));
  binding->parts->notify(*binding->window, event);
}

}  // namespace

LogicalSize frame_around_page(WindowParts& window) {
  double border_x = 0, border_y = 0;
  gtk_native_get_surface_transform(GTK_NATIVE(window.window), &border_x, &border_y);
  GtkWidget* whole = GTK_WIDGET(window.window);
  GtkWidget* page = GTK_WIDGET(window.overlay);
  return {gtk_widget_get_width(whole) - gtk_widget_get_width(page) + 2 * static_cast<int>(std::lround(border_x)),
          gtk_widget_get_height(whole) - gtk_widget_get_height(page) + 2 * static_cast<int>(std::lround(border_y))};
}

namespace {

// A new layout that shows another size than the one asked for asks again, with the frame that
// layout shows; full screen or maximised, the window manager has the say.
void follow_requested_inner(WindowParts& window, LogicalSize size) {
  std::optional<InnerSizeRequest>& request = window.requested_inner;
  if (!request || request->layouts == window.layouts) return;
  if (size == request->size || request->asked == InnerSizeRequest::kMostAsks ||
      gtk_window_is_fullscreen(window.window) || gtk_window_is_maximized(window.window)) {
    request.reset();
    return;
  }
  const LogicalSize frame = frame_around_page(window);
  gtk_window_set_default_size(window.window, request->size.width + frame.width, request->size.height + frame.height);
  request->layouts = window.layouts;
  ++request->asked;
}

void report_size(Binding* binding) {
  WindowParts& window = binding->window->parts();
  if (window.destroyed) return;
  const LogicalSize size{gtk_widget_get_width(GTK_WIDGET(window.overlay)),
                         gtk_widget_get_height(GTK_WIDGET(window.overlay))};
  if (size.width == 0) return;
  apply_aspect_hint(window);
  follow_requested_inner(window, size);
  if (size == window.last_size) return;
  window.last_size = size;
  WindowEvent event = WindowEvent::resized(size);
  binding->parts->notify(*binding->window, event);
  binding->parts->deliver_event(*binding->window, "window:resized", {{"width", size.width}, {"height", size.height}},
                                nullptr);
}

// The overlay's allocation follows the surface's layout; read it once the frame is laid out.
void on_surface_layout(GdkSurface*, int, int, Binding* binding) {
  ++binding->window->parts().layouts;
  auto* pending = new Binding{*binding};
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        report_size(static_cast<Binding*>(data));
        return G_SOURCE_REMOVE;
      },
      pending, [](gpointer data) { delete static_cast<Binding*>(data); });
}

void on_realize(GtkWidget* widget, Binding* binding) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
  connect(surface, "layout", on_surface_layout, *binding->parts, binding->window);
  WindowParts& window = binding->window->parts();
  if (window.placed_from.empty()) return;
  std::shared_ptr<Window> anchor = binding->parts->find_window(window.placed_from);
  if (anchor && !anchor->parts().destroyed && anchor->parts().window) place_beside(window, anchor->parts());
}

gboolean on_pointer_event(GtkEventControllerLegacy*, GdkEvent* event, Binding* binding) {
  if (gdk_event_get_event_type(event) != GDK_BUTTON_PRESS) return GDK_EVENT_PROPAGATE;
  PointerPress& press = binding->window->parts().last_press;
  press.device = gdk_event_get_device(event);
  press.button = gdk_button_event_get_button(event);
  press.time = gdk_event_get_time(event);
  gdk_event_get_position(event, &press.surface_x, &press.surface_y);
  return GDK_EVENT_PROPAGATE;
}

gboolean on_drop(GtkDropTarget*, const GValue* value, double x, double y, Binding* binding) {
  if (!G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST)) return FALSE;
  json::Value paths = json::Value::array();
  for (GSList* item = static_cast<GSList*>(g_value_get_boxed(value)); item; item = item->next) {
    char* path = g_file_get_path(G_FILE(item->data));
    // A folder's path ends in "/", as the open arguments mark one.
    const bool folder =
        path && g_file_query_file_type(G_FILE(item->data), G_FILE_QUERY_INFO_NONE, nullptr) == G_FILE_TYPE_DIRECTORY;
    if (path) paths.push_back(std::string(path) + (folder && !g_str_has_suffix(path, "/") ? "/" : ""));
    g_free(path);
  }
  binding->parts->deliver_event(*binding->window, "window:drag-drop",
                                {{"paths", paths}, {"position", {{"x", x}, {"y", y}}}}, nullptr);
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent load_event, Binding* binding) {
  // A new document starts without listeners.
  if (load_event == WEBKIT_LOAD_STARTED) binding->window->parts().listened.clear();
}

// Whole-program checks drive the real page with a script of their own, named by
// OVIDRA_WEBVIEW_CHECK_SCRIPT; it runs in the page's own documents once they are parsed.
void add_check_script(WebKitUserContentManager* content, const char* const* allow_list) {
  const char* path = std::getenv("OVIDRA_WEBVIEW_CHECK_SCRIPT");
  if (!path || !*path) return;
  std::error_code error;
  const std::optional<std::string> source = files::read_file(path, error);
  if (!source) {
    std::fprintf(stderr, "[ovidra] the check script %s cannot be read\n", path);
    return;
  }
  WebKitUserScript* script = webkit_user_script_new(source->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// WebKit slows the timers of a hidden page to one a second.
void keep_timers_when_hidden(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), "HiddenPageDOMTimerThrottling") == 0)
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  webkit_feature_list_unref(features);
}

// A web view of a window still open, for a new one to share its web process: every window shows the
// program's own page from one origin, so a process each would only repeat the engine's own memory.
WebKitWebView* open_web_view(ApplicationParts& parts) {
  std::lock_guard lock(parts.windows_mutex);
  for (const auto& [label, window] : parts.windows) {
    const WindowParts& other = window->parts();
    if (other.web_view && !other.destroyed) return other.web_view;
  }
  return nullptr;
}

WebKitWebView* make_web_view(ApplicationParts& parts, const std::string& label, bool runs_hidden) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string own_page = std::string(kPageOrigin) + "/*";
  const char* const allow_list[] = {own_page.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(internals_script(label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  add_check_script(content, allow_list);
  // A related view takes its context and session from the view it shares a process with (naming
  // them too is refused with a critical warning).
  WebKitWebView* related = open_web_view(parts);
  auto* web_view = WEBKIT_WEB_VIEW(
      related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", content, nullptr)
              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", parts.context, "network-session", parts.session,
                             "user-content-manager", content, nullptr));
  g_object_unref(content);
  answer_script_dialogs(web_view, parts.config.product.name);
  // Whole-program checks read the page's console (policy refusals, script errors) on standard output.
  if (std::getenv("OVIDRA_WEBVIEW_CONSOLE")) {
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(web_view), TRUE);
  }
  if (runs_hidden) keep_timers_when_hidden(webkit_web_view_get_settings(web_view));
  return web_view;
}

// The page leaves the window buttons a corner of about 66 by 20 px (its sidebar fold button starts
// 84 px from the left edge): three small round buttons fit there, the theme's wide ones do not.
constexpr char kWindowButtonsCss[] =
    "windowcontrols.page-corner { padding: 0; margin: 0; border-spacing: 0; }"
    "windowcontrols.page-corner > button { min-width: 12px; min-height: 12px; padding: 0; margin: 0; border: none;"
    " border-radius: 50%; box-shadow: none; background-image: none; }"
    "windowcontrols.page-corner > button + button { margin-left: 8px; }"
    "windowcontrols.page-corner > button > image { padding: 0; margin: 0; -gtk-icon-size: 8px; background: none;"
    " box-shadow: none; color: transparent; }"
    "windowcontrols.page-corner > button:hover > image { color: rgba(0, 0, 0, 0.65); }"
    "windowcontrols.page-corner > button.close { background-color: #ff5f57; }"
    "windowcontrols.page-corner > button.minimize { background-color: #febc2e; }"
    "windowcontrols.page-corner > button.maximize { background-color: #28c840; }"
    "windowcontrols.page-corner:backdrop > button { background-color: rgba(255, 255, 255, 0.22); }";

void style_window_buttons(GtkWidget* controls) {
  static bool styled = false;
  gtk_widget_add_css_class(controls, "page-corner");
  if (styled) return;
  styled = true;
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, kWindowButtonsCss, -1);
  gtk_style_context_add_provider_for_display(gtk_widget_get_display(controls), GTK_STYLE_PROVIDER(provider),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

GtkWidget* add_overlay_title_bar(GtkWindow* window, GtkOverlay* overlay, const WindowOptions& options) {
  // A hidden title-bar widget: client-side decorations (shadow, resize edges) without a title bar.
  GtkWidget* no_title_bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_visible(no_title_bar, FALSE);
  gtk_window_set_titlebar(window, no_title_bar);
  GtkWidget* controls = gtk_window_controls_new(GTK_PACK_START);
  gtk_window_controls_set_decoration_layout(GTK_WINDOW_CONTROLS(controls), "close,minimize,maximize:");
  style_window_buttons(controls);
  gtk_widget_set_halign(controls, GTK_ALIGN_START);
  gtk_widget_set_valign(controls, GTK_ALIGN_START);
  gtk_widget_set_margin_start(controls, options.window_buttons.x);
  gtk_widget_set_margin_top(controls, options.window_buttons.y);
  gtk_overlay_add_overlay(overlay, controls);
  return controls;
}

// A transparent window shows whatever lies under the page (the video slot) through it.
Rgba background_of(const WindowOptions& options) { return options.transparent ? Rgba{0, 0, 0, 0} : options.background; }

void make_gtk_window(WindowParts& w, const WindowOptions& options) {
  w.window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_title(w.window, options.title.c_str());
  gtk_window_set_default_size(w.window, options.inner_size.width, options.inner_size.height);
  w.requested_inner = InnerSizeRequest{options.inner_size};
  gtk_window_set_resizable(w.window, options.resizable);
  gtk_window_set_deletable(w.window, options.closable);
  gtk_window_set_decorated(w.window, options.decorations);
  paint_background(GTK_WIDGET(w.window), background_of(options));
}

// The page's web process is the slowest part of a window to start, so the page starts loading
// before the window is built around the web view.
void start_page(ApplicationParts& parts, WindowParts& w, const std::shared_ptr<Window>& window,
                const WindowOptions& options) {
  w.web_view = make_web_view(parts, window->label(), options.runs_hidden);
  const GdkRGBA page_background = rgba_of(background_of(options));
  webkit_web_view_set_background_color(w.web_view, &page_background);
  connect(w.web_view, "load-changed", on_load_changed, parts, window);
  webkit_web_view_load_uri(w.web_view, (std::string(kPageOrigin) + "/" + options.page).c_str());
}

// The video slot asks for no size of its own: the picture in it is placed at the page's size, and
// were that its minimum, a window could never shrink below the picture again (after full screen it
// would stay screen-sized). Its content fills the slot and is clipped to it.
void measure_nothing(GtkWidget*, GtkOrientation, int, int* minimum, int* natural, int* minimum_baseline,
                     int* natural_baseline) {
  *minimum = *natural = 0;
  *minimum_baseline = *natural_baseline = -1;
}

void fill_with_children(GtkWidget* slot, int width, int height, int baseline) {
  for (GtkWidget* child = gtk_widget_get_first_child(slot); child; child = gtk_widget_get_next_sibling(child)) {
    if (!gtk_widget_should_layout(child)) continue;
    GtkRequisition minimum{};
    gtk_widget_get_preferred_size(child, &minimum, nullptr);
    gtk_widget_allocate(child, std::max(width, minimum.width), std::max(height, minimum.height), baseline, nullptr);
  }
}

GtkWidget* make_video_slot() {
  GtkWidget* slot = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_layout_manager(slot, gtk_custom_layout_new(nullptr, measure_nothing, fill_with_children));
  gtk_widget_set_overflow(slot, GTK_OVERFLOW_HIDDEN);
  gtk_widget_set_hexpand(slot, TRUE);
  gtk_widget_set_vexpand(slot, TRUE);
  return slot;
}

// The overlay: the video slot at the bottom, the web view above it, the window controls on top.
void fill_overlay(WindowParts& w, const WindowOptions& options) {
  w.overlay = GTK_OVERLAY(gtk_overlay_new());
  w.video_slot = make_video_slot();
  gtk_overlay_set_child(w.overlay, w.video_slot);
  gtk_overlay_add_overlay(w.overlay, GTK_WIDGET(w.web_view));
  if (options.decorations && options.title_bar_style == TitleBarStyle::kOverlay) {
    w.window_controls = add_overlay_title_bar(w.window, w.overlay, options);
  }
  if (options.min_inner_size.width > 0 || options.min_inner_size.height > 0) {
    gtk_widget_set_size_request(GTK_WIDGET(w.overlay), options.min_inner_size.width, options.min_inner_size.height);
  }
  gtk_window_set_child(w.window, GTK_WIDGET(w.overlay));
}

void connect_window_events(ApplicationParts& parts, WindowParts& w, const std::shared_ptr<Window>& window,
                           const WindowOptions& options) {
  GtkEventController* pointer = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(pointer, GTK_PHASE_CAPTURE);
  connect(pointer, "event", on_pointer_event, parts, window);
  gtk_widget_add_controller(GTK_WIDGET(w.window), pointer);
  if (options.file_drop) {
    GtkDropTarget* drop = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GDK_ACTION_COPY);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(drop), GTK_PHASE_CAPTURE);
    connect(drop, "drop", on_drop, parts, window);
    gtk_widget_add_controller(GTK_WIDGET(w.web_view), GTK_EVENT_CONTROLLER(drop));
  }
  connect(w.window, "close-request", on_close_request, parts, window);
  connect(w.window, "destroy", on_destroy, parts, window);
  connect(w.window, "notify::is-active", on_active, parts, window);
  connect(w.window, "notify::fullscreened", on_fullscreened, parts, window);
  connect(w.window, "realize", on_realize, parts, window);
}

}  // namespace

void build_window_parts(ApplicationParts& parts, Window& window_ref, const WindowOptions& options) {
  std::shared_ptr<Window> window = parts.find_window(window_ref.label());
  WindowParts& w = window->parts();
  w.placed_from = options.placed_from;
  w.placement_offset = options.placement_offset;
  start_page(parts, w, window, options);
  make_gtk_window(w, options);
  fill_overlay(w, options);
  connect_window_events(parts, w, window, options);
  if (options.maximized) gtk_window_maximize(w.window);
  if (options.fullscreen) gtk_window_fullscreen(w.window);
  if (options.visible) gtk_window_present(w.window);
}

}  // namespace ovidra::webview
