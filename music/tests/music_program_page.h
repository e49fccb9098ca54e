// The music whole-program test's page (music/tests/program_page), embedded by the build.
#pragma once

#include "platform/webview/embedded_assets.h"

namespace ovidra::music::testing {

const webview::EmbeddedAssets& music_program_page();

}  // namespace ovidra::music::testing
