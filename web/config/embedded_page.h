// The page compiled into the program: every file of the page's production build (web/page, built by
// Vite during the CMake build), stored compressed (see platform/webview/embedded_assets.h). Defined
// by the generated library ovidra_web_page. Any thread.
#pragma once

#include "platform/webview/embedded_assets.h"

namespace ovidra::web {

const webview::EmbeddedAssets& embedded_page();

}  // namespace ovidra::web
