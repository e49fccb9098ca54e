// The whole-program test's page (app/tests/page), embedded by the build.
#pragma once

#include "platform/webview/embedded_assets.h"

namespace ovidra::app::testing {

const webview::EmbeddedAssets& whole_program_page();

}  // namespace ovidra::app::testing
