/*
 * Shows page alerts and confirmations as modal GTK message dialogs. answer_script_dialogs hooks
 * the web view's signal, on_script_dialog builds the dialog and returns at once, and on_response
 * later passes the user's choice back to WebKit. A reference to the script dialog, held by the
 * response handler, bridges the time in between.
 */
#include "platform/webview/script_dialog.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace ovidra::webview {
namespace {

void on_response(GtkDialog* message, int response, gpointer data) {
  auto* dialog = static_cast<WebKitScriptDialog*>(data);
  // Only a confirmation has a result to set, and it must be set before the close. Every response
  // except OK, such as dismissing the dialog, counts as a refusal.
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
  }
  webkit_script_dialog_close(dialog);
  gtk_window_destroy(GTK_WINDOW(message));
}

gboolean on_script_dialog(WebKitWebView* web_view, WebKitScriptDialog* dialog, gpointer title) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  // FALSE leaves the other dialog types to WebKit's own handling; TRUE below claims this one.
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  // The root may not be a window while the view is not placed in one; the dialog then has no
  // parent.
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(web_view));
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkWidget* message =
      gtk_message_dialog_new(GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr,
                             GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_OTHER,
                             GTK_BUTTONS_NONE, "%s", webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(message), static_cast<const char*>(title));
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) gtk_dialog_add_button(GTK_DIALOG(message), "取消", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(message), "确定", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(message), GTK_RESPONSE_OK);
  G_GNUC_END_IGNORE_DEPRECATIONS
  // Answered later: the dialog is kept until the user responds.
  g_signal_connect_data(
      message, "response", G_CALLBACK(on_response), webkit_script_dialog_ref(dialog),
      [](gpointer data, GClosure*) { webkit_script_dialog_unref(static_cast<WebKitScriptDialog*>(data)); },
      GConnectFlags(0));
  gtk_window_present(GTK_WINDOW(message));
  return TRUE;
}

}  // namespace

void answer_script_dialogs(WebKitWebView* web_view, const std::string& title) {
  // The handler gets its own copy of the title, freed when the signal is disconnected, so the
  // caller's string need not outlive this call.
  g_signal_connect_data(
      web_view, "script-dialog", G_CALLBACK(on_script_dialog), g_strdup(title.c_str()),
      [](gpointer data, GClosure*) { g_free(data); }, GConnectFlags(0));
}

}  // namespace ovidra::webview
