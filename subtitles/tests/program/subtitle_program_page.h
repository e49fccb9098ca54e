// The embedded page of the subtitle whole-program test (built from page/).
#pragma once

#include "platform/webview/embedded_assets.h"

namespace ovidra::subtitles::testing {

const webview::EmbeddedAssets& subtitle_program_page();

}  // namespace ovidra::subtitles::testing
