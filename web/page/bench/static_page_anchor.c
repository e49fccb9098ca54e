/* The anchor of the in-program start-up figure: one GTK window with one web view showing a minimal
 * static page. Prints, from the page's own performance timeline (the clock the program page's
 * first-render mark uses), the navigation start to its load event and to the first frame painted
 * after it (the second animation frame, as the program page marks its first render), with the
 * wall-clock instants, and to its first contentful paint, then quits; with --stay it stays open
 * (the anchor of the idle CPU figure and, beside mpv, of the memory figure), with --fullscreen
 * full-screen.
 *
 *   static_page_anchor [--stay [--fullscreen]]        (inside xvfb-run and dbus-run-session) */
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <stdio.h>

static const char kPage[] =
    "<!doctype html><html lang=zh-CN><meta charset=utf-8><title>Ovidra</title>"
    "<body style='margin:0;background:#071321;color:#fff;font:16px sans-serif'><h1>首页</h1>"
    "<script>requestAnimationFrame(() => requestAnimationFrame(() => { window.shownAt = performance.now(); "
    "}));</script>"
    "</body></html>";

/* Empty until the painted frame has come: asked again then. */
static const char kReadFigures[] =
    "window.shownAt === undefined ? '' : [performance.timing.loadEventEnd - performance.timing.navigationStart,"
    " performance.timing.loadEventEnd, Math.round(window.shownAt), Math.round(performance.timeOrigin + "
    "window.shownAt), Math.round(performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? -1)].join(' "
    "')";

static gboolean measure_after_load(gpointer view);
static gboolean stay = FALSE;
static gboolean fullscreen = FALSE;

static void on_measured(GObject* view, GAsyncResult* result, gpointer app) {
  GError* error = NULL;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) {
    char* text = jsc_value_to_string(value);
    long long after = 0, epoch = 0, shown = 0, shown_epoch = 0, first_paint = -1;
    const int read = sscanf(text, "%lld %lld %lld %lld %lld", &after, &epoch, &shown, &shown_epoch, &first_paint);
    g_free(text);
    g_object_unref(value);
    if (read != 5) {
      g_timeout_add(20, measure_after_load, view);
      return;
    }
    char paint[32] = "?";
    if (first_paint >= 0) snprintf(paint, sizeof paint, "%lld", first_paint);
    printf(
        "minimal static page load event after %lld ms (epoch %lld ms), shown after %lld ms (epoch %lld ms), first "
        "paint %s ms\n",
        after, epoch, shown, shown_epoch, paint);
  } else {
    fprintf(stderr, "anchor: %s\n", error->message);
    g_error_free(error);
  }
  fflush(stdout);
  if (!stay) g_application_quit(G_APPLICATION(app));
}

static gboolean measure_after_load(gpointer view) {
  /* loadEventEnd is filled in only once the load handler has returned: read it on the next turn. */
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), kReadFigures, -1, NULL, NULL, NULL, on_measured,
                                      g_object_get_data(G_OBJECT(view), "app"));
  return G_SOURCE_REMOVE;
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer app) {
  (void)app;
  if (event == WEBKIT_LOAD_FINISHED) g_timeout_add(50, measure_after_load, view);
}

static void on_activate(GtkApplication* app, gpointer unused) {
  (void)unused;
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* view = webkit_web_view_new();
  g_object_set_data(G_OBJECT(view), "app", app);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), app);
  gtk_window_set_child(GTK_WINDOW(window), view);
  if (fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
  gtk_window_present(GTK_WINDOW(window));
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "https://anchor.invalid/");
}

int main(int argc, char** argv) {
  stay = argc > 1 && g_strcmp0(argv[1], "--stay") == 0;
  fullscreen = stay && argc > 2 && g_strcmp0(argv[2], "--fullscreen") == 0;
  GtkApplication* app = gtk_application_new("org.ovidra.startup-anchor", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), NULL);
  const int status = g_application_run(G_APPLICATION(app), stay ? 1 : argc, argv);
  g_object_unref(app);
  return status;
}
