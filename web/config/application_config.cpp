/*
 * Assembles the start-up configuration from constants. Small helpers build the product, window and
 * security records, and build_application_config joins them with the asset scope, the embedded
 * page, the icons and the access list. Several records are filled by position, so their values
 * must keep the order of the fields.
 */
#include "web/config/application_config.h"

#include "common/folders/application_id.h"
#include "web/config/capability.h"
#include "web/config/embedded_page.h"

namespace ovidra::web {
namespace {

// The layer's endpoints as plain and TLS loopback hosts, for pages that address them that way.
constexpr const char* kIpcHttp = "http://ipc.localhost";
constexpr const char* kIpcHttps = "https://ipc.localhost";
// img-src allows https: in general but not http:, so images from the plain asset host load only
// because it is named there.
constexpr const char* kAssetHttp = "http://asset.localhost";
constexpr const char* kAssetHttps = "https://asset.localhost";

webview::ProductInfo product() {
  return {"Ovidra",  "0.1.0", std::string(folders::kApplicationIdentifier), "ovidra-client", "Ovidra跨平台桌面客户端",
          {"Ovidra"}};
}

webview::WindowConfig main_window() {
  webview::WindowConfig window;
  window.label = kMainWindowLabel;
  window.page = kPageEntry;
  window.create_at_start = true;
  window.visible = false;
  // The starting size lies above the minimum below, so the user can shrink the window by 200 in
  // width and 100 in height.
  window.inner_size = {1280, 780};
  window.min_inner_size = {1080, 680};
  window.title = "Ovidra";
  window.resizable = window.maximizable = window.minimizable = window.closable = true;
  window.decorations = true;
  window.title_bar_style = webview::TitleBarStyle::kOverlay;
  window.hidden_title = true;
  window.window_buttons = {18, 28};
  // The alpha of 255 makes the background opaque, in line with transparent being false below.
  window.background = {7, 19, 33, 255};
  window.shadow = true;
  window.transparent = false;
  window.focus = true;
  window.file_drop = true;
  window.fullscreen = window.maximized = window.always_on_top = false;
  return window;
}

// The list order is the order of the directives in the header text. default-src covers only fetch
// directives that are not listed; base-uri and frame-ancestors do not fall back to it and need
// entries of their own. Inline styles are allowed, while script-src has no such exception. The
// closing false is freeze_prototype.
webview::SecurityConfig security() {
  return {{
              {"default-src", {"'self'", "customprotocol:", "asset:"}},
              {"base-uri", {"'none'"}},
              {"object-src", {"'none'"}},
              {"frame-ancestors", {"'none'"}},
              {"script-src", {"'self'"}},
              {"style-src", {"'self'", "'unsafe-inline'"}},
              {"font-src", {"'self'", "data:"}},
              // The page reads local images' bytes (the ambient colour) through the asset scheme.
              {"connect-src", {"'self'", "ipc:", kIpcHttp, kIpcHttps, "asset:", "http:", "https:", "ws:", "wss:"}},
              {"img-src", {"'self'", "asset:", kAssetHttp, kAssetHttps, "data:", "blob:", "https:"}},
              {"media-src", {"'self'", "asset:", kAssetHttp, kAssetHttps, "data:", "blob:", "http:", "https:"}},
          },
          false};
}

}  // namespace

webview::AppConfig build_application_config() {
  webview::AppConfig config;
  config.product = product();
  config.windows = {main_window()};
  config.security = security();
  config.asset_protocol = {
      true,
      {"$APPDATA/**", "$APPCACHE/**", "$DOCUMENT/**", "$DOWNLOAD/**", "$VIDEO/**", "$AUDIO/**", "$PICTURE/**"},
      {}};
  // Only the address is stored, so the page object has to outlive every copy of the configuration.
  config.page = &embedded_page();
  config.bundle = {{"icons/Ovidra.icns", "icons/Ovidra.ico", "icons/icon.png"}, "icons/icon.png"};
  config.access = compile_capability();
  return config;
}

}  // namespace ovidra::web
