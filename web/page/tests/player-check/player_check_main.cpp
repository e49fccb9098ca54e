// The program as shipped, serving the real page with the player check's driver added.
#include "app/program.h"
#include "platform/webview/embedded_assets.h"

namespace ovidra::web::testing {
const webview::EmbeddedAssets& player_check_page();
}

int main(int argc, char** argv) { ovidra::app::run(argc, argv, ovidra::web::testing::player_check_page()); }
