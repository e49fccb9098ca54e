// The program's application configuration: the one record handed to the web-view layer at start-up.
//
// build_application_config() returns the whole record: product information, the main window
// ("main", created hidden; the shell's setup shows it), the page's security policy, the `asset`
// scope, the embedded page (web/page, compiled in) and the compiled access list (capability.h).
// The product identifier is the build's application identifier (common/folders/application_id.h).
// Every value is a constant of the build; building cannot fail. Any thread.
#pragma once

#include "platform/webview/app_config.h"

namespace ovidra::web {

inline constexpr const char* kMainWindowLabel = "main";
inline constexpr const char* kPageEntry = "index.html";

webview::AppConfig build_application_config();

}  // namespace ovidra::web
