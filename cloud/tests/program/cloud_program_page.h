// The embedded page of the cloud whole-program test (built from page/).
#pragma once

#include "platform/webview/embedded_assets.h"

namespace ovidra::cloud115::testing {

const webview::EmbeddedAssets& cloud_program_page();

}  // namespace ovidra::cloud115::testing
