// The GTK file chooser behind Application::choose_files.
#include "platform/webview/application_parts.h"

namespace ovidra::webview {
namespace {

// Carries the callback through the signal's untyped data pointer. choose_files() allocates it and
// on_response() frees it.
struct Pending {
  Application::FileDialogResult done;
};

// save is tested before directory, the same precedence choose_files() uses for the dialog's
// action.
const char* default_title(const FileDialogOptions& options) {
  if (options.save) return "保存文件";
  return options.directory ? "选择文件夹" : "选择文件";
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& filter : filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      // A suffix is matched as literal text after a dot, so "*" needs a pattern to mean every
      // file. Suffixes also match without regard to case: "png" accepts "A.PNG".
      if (extension == "*") {
        gtk_file_filter_add_pattern(gtk_filter, "*");
      } else {
        gtk_file_filter_add_suffix(gtk_filter, extension.c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);
    // The chooser holds its own reference, so the one from gtk_file_filter_new() is dropped here.
    g_object_unref(gtk_filter);
  }
}

void place_at(GtkFileChooser* chooser, const FileDialogOptions& options) {
  if (!options.default_path) return;
  const std::filesystem::path& path = *options.default_path;
  std::error_code ec;
  const bool is_folder = std::filesystem::is_directory(path, ec);
  // An existing folder is opened itself; otherwise its parent is. Saving to /home/u/a.mp4, when
  // that is no folder, opens /home/u and suggests the name a.mp4.
  GFile* folder = g_file_new_for_path((is_folder ? path : path.parent_path()).c_str());
  gtk_file_chooser_set_current_folder(chooser, folder, nullptr);
  g_object_unref(folder);
  if (options.save && !is_folder && path.has_filename()) {
    gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
  }
}

std::vector<std::filesystem::path> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::filesystem::path> paths;
  GListModel* files = gtk_file_chooser_get_files(chooser);
  for (guint i = 0; i < g_list_model_get_n_items(files); ++i) {
    auto* file = G_FILE(g_list_model_get_item(files, i));
    // A file without a local path yields null and is left out of the result.
    if (char* path = g_file_get_path(file)) {
      paths.emplace_back(path);
      g_free(path);
    }
    g_object_unref(file);
  }
  g_object_unref(files);
  return paths;
}

// Takes back ownership of the Pending, so it must run only once per dialog. The paths are read
// while the dialog still exists, and the callback runs after it is gone. Cancelling or closing the
// dialog still calls done, with an empty list.
void on_response(GtkNativeDialog* dialog, int response, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  std::vector<std::filesystem::path> paths;
  if (response == GTK_RESPONSE_ACCEPT) paths = chosen_paths(GTK_FILE_CHOOSER(dialog));
  gtk_native_dialog_destroy(dialog);
  g_object_unref(dialog);
  pending->done(std::move(paths));
}

}  // namespace

void Application::choose_files(const FileDialogOptions& options, Window* parent, FileDialogResult done) {
  // The options are copied and the parent is looked up by its label, because the task may run
  // after the caller's reference and pointer have ended.
  post_to_main([this, options, parent = parent ? window(parent->label()) : nullptr, done = std::move(done)]() mutable {
    const GtkFileChooserAction action = options.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
    // The window may have been destroyed before the task runs; the dialog then opens without a
    // parent.
    GtkWindow* transient = parent && !parent->parts().destroyed ? parent->parts().window : nullptr;
    const std::string title = options.title.empty() ? default_title(options) : options.title;
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), transient, action, options.save ? "保存" : "选择", "取消");
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    // A save dialog names a single target, so multiple is ignored there.
    gtk_file_chooser_set_select_multiple(chooser, options.multiple && !options.save);
    add_filters(chooser, options.filters);
    place_at(chooser, options);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Pending{std::move(done)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
}

}  // namespace ovidra::webview
