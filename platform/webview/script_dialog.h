// Page alerts and confirmations (window.alert, window.confirm) as the program's own dialogs: titled
// with the product name and answered with Chinese buttons ("确定", "取消"), where WebKit's built-in
// dialog shows the page's address as its title and buttons in the system's language. Prompts and
// leave-page questions stay WebKit's.
//
// Main thread only. The page waits until the user answers; a dialog closes with its window.
#pragma once

#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace ovidra::webview {

void answer_script_dialogs(WebKitWebView* web_view, const std::string& title);

}  // namespace ovidra::webview
