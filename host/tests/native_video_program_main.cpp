// The program as shipped, serving the native video test's page instead of the real one.
#include "app/program.h"
#include "platform/webview/embedded_assets.h"

namespace ovidra::coreovra::testing {
const webview::EmbeddedAssets& native_video_page();
}

int main(int argc, char** argv) { ovidra::app::run(argc, argv, ovidra::coreovra::testing::native_video_page()); }
