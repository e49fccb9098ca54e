// The program as shipped, serving the playback test's page instead of the real one.
#include "app/program.h"
#include "platform/webview/embedded_assets.h"

namespace ovidra::coreovra::testing {
const webview::EmbeddedAssets& playback_page();
}

int main(int argc, char** argv) { ovidra::app::run(argc, argv, ovidra::coreovra::testing::playback_page()); }
