// The embedded page of the music whole-program test (built from page/).
#pragma once

#include "platform/webview/embedded_assets.h"

namespace ovidra::music::testing {

const webview::EmbeddedAssets& music_program_page();

}  // namespace ovidra::music::testing
