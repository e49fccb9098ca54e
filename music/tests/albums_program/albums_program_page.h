// The music albums whole-program test's page (music/tests/albums_program/page), embedded by the build.
#pragma once

#include "platform/webview/embedded_assets.h"

namespace ovidra::music::testing {

const webview::EmbeddedAssets& albums_program_page();

}  // namespace ovidra::music::testing
