// Opening URLs with the desktop's handler and showing files in the file manager.
#include "platform/webview/application_parts.h"

namespace ovidra::webview {
namespace {

// How long the file manager may take to answer before the parent folder is opened instead.
constexpr gint kFileManagerTimeoutMs = 5000;

// The parent is null when the URI has no folder above it, such as the file system root; nothing is
// opened then.
void open_folder_of(const std::string& uri) {
  GFile* file = g_file_new_for_uri(uri.c_str());
  GFile* parent = g_file_get_parent(file);
  if (parent) {
    char* folder = g_file_get_uri(parent);
    g_app_info_launch_default_for_uri(folder, nullptr, nullptr);
    g_free(folder);
    g_object_unref(parent);
  }
  g_object_unref(file);
}

// Takes back the heap string that reveal_file gave the call, so it is freed on either path. Any
// reply counts as success. An error, including no answer within kFileManagerTimeoutMs, falls back
// to open_folder_of.
void on_show_items(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::string> uri(static_cast<std::string*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) return g_variant_unref(reply);
  g_error_free(error);
  open_folder_of(*uri);
}

}  // namespace

// The view may lack a terminating null, hence the copy. The access check here also covers callers
// that don't come through the page's command.
bool Application::open_url(std::string_view url) {
  const std::string text(url);
  if (!parts_->config.access.opener_allows(text)) return false;
  return g_app_info_launch_default_for_uri(text.c_str(), nullptr, nullptr) != FALSE;
}

// True means that the path is absolute, exists and the request was queued. The file manager's
// outcome comes later and is not reported.
bool Application::reveal_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!path.is_absolute() || !std::filesystem::exists(path, ec)) return false;
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri_text = g_file_get_uri(file);
  auto uri = std::make_shared<const std::string>(uri_text);
  g_free(uri_text);
  g_object_unref(file);
  // The lambda shares ownership of the URI, since it may run after this function has returned.
  post_to_main([uri] {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return open_folder_of(*uri);
    const char* items[] = {uri->c_str(), nullptr};
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", items, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs, nullptr, on_show_items,
                           new std::string(*uri));
    g_object_unref(bus);
  });
  return true;
}

}  // namespace ovidra::webview
