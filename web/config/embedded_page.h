// The page compiled into the program: every file of the folder named by the CMake cache variable
// OVIDRA_WEB_PAGE_DIR, stored compressed (see platform/webview/embedded_assets.h). Defined by the
// generated library ovidra_web_page. Any thread.
#pragma once

#include "platform/webview/embedded_assets.h"

namespace ovidra::web {

const webview::EmbeddedAssets& embedded_page();

}  // namespace ovidra::web
