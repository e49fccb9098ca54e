// The embedded page of the library whole-program test (built from page/).
#pragma once

#include "platform/webview/embedded_assets.h"

namespace ovidra::library::testing {

const webview::EmbeddedAssets& library_program_page();

}  // namespace ovidra::library::testing
