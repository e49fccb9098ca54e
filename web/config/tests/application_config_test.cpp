/*
 * Pins the values of the built configuration, so that a change to a constant has to be made here
 * as well. Each test builds its own configuration and looks at one part: product, window, security
 * policy, and the asset scope with icons and page. The expected values are written out as literals
 * instead of taken from the program's constants, so a changed constant cannot slip through.
 */
#include "web/config/application_config.h"

#include <gtest/gtest.h>

#include "platform/webview/content_policy.h"

namespace ovidra::web {
namespace {

TEST(ApplicationConfig, ProductRecord) {
  // The member is taken into a variable of its own, so it outlives the temporary configuration.
  const auto product = build_application_config().product;
  EXPECT_EQ(product.name, "Ovidra");
  EXPECT_EQ(product.version, "0.1.0");
  EXPECT_EQ(product.identifier, "org.ovidra.desktop");
  EXPECT_EQ(product.package_name, "ovidra-client");
  EXPECT_EQ(product.description, "Ovidra跨平台桌面客户端");
  EXPECT_EQ(product.authors, std::vector<std::string>{"Ovidra"});
}

TEST(ApplicationConfig, OneHiddenMainWindowOnTheEntryPage) {
  const auto config = build_application_config();
  // Stops the test here on a wrong count, because front() on an empty vector is undefined.
  ASSERT_EQ(config.windows.size(), 1u);
  const auto& window = config.windows.front();
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.page, "index.html");
  EXPECT_TRUE(window.create_at_start);
  EXPECT_FALSE(window.visible);
  // The extra parentheses keep the macro from splitting the braces at the comma.
  EXPECT_EQ(window.inner_size, (webview::LogicalSize{1280, 780}));
  EXPECT_EQ(window.min_inner_size, (webview::LogicalSize{1080, 680}));
  EXPECT_EQ(window.title, "Ovidra");
  // The flags are joined into one expectation, so a failure says that one of them is wrong but not
  // which.
  EXPECT_TRUE(window.resizable && window.maximizable && window.minimizable && window.closable && window.decorations);
  EXPECT_EQ(window.title_bar_style, webview::TitleBarStyle::kOverlay);
  EXPECT_TRUE(window.hidden_title);
  EXPECT_EQ(window.window_buttons, (webview::LogicalPosition{18, 28}));
  EXPECT_EQ(window.background, (webview::Rgba{7, 19, 33, 255}));
  EXPECT_TRUE(window.shadow && window.focus && window.file_drop);
  EXPECT_FALSE(window.transparent || window.fullscreen || window.maximized || window.always_on_top);
}

TEST(ApplicationConfig, SecurityPolicyTextInDirectiveOrder) {
  const auto config = build_application_config();
  // The whole header is compared as text, so the order of directives and of the sources within
  // each one counts, as do the separators: "; " between directives and a space between sources.
  EXPECT_EQ(webview::csp_header(config.security),
            "default-src 'self' customprotocol: asset:; base-uri 'none'; object-src 'none'; "
            "frame-ancestors 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
            "connect-src 'self' ipc: http://ipc.localhost https://ipc.localhost asset: http: https: ws: wss:; "
            "img-src 'self' asset: http://asset.localhost https://asset.localhost data: blob: https:; "
            "media-src 'self' asset: http://asset.localhost https://asset.localhost data: blob: http: https:");
  EXPECT_FALSE(config.security.freeze_prototype);
}

TEST(ApplicationConfig, AssetScopeBundleAndPage) {
  const auto config = build_application_config();
  EXPECT_TRUE(config.asset_protocol.enabled);
  EXPECT_EQ(config.asset_protocol.allow,
            (std::vector<std::string>{"$APPDATA/**", "$APPCACHE/**", "$DOCUMENT/**", "$DOWNLOAD/**", "$VIDEO/**",
                                      "$AUDIO/**", "$PICTURE/**"}));
  EXPECT_TRUE(config.asset_protocol.deny.empty());
  EXPECT_EQ(config.bundle.icons, (std::vector<std::string>{"icons/Ovidra.icns", "icons/Ovidra.ico", "icons/icon.png"}));
  EXPECT_EQ(config.bundle.default_window_icon, "icons/icon.png");
  // Both this check and the one on index must stop the test, since the lines after them
  // dereference the values.
  ASSERT_NE(config.page, nullptr);
  // The page is read by a path with a leading slash, while the window record names the same file
  // without one.
  const auto index = config.page->read("/index.html");
  ASSERT_TRUE(index.has_value());
  // find gives npos when the text is absent, so this requires the entry page of the real build to
  // contain the nonce placeholder.
  EXPECT_NE(index->find(std::string(webview::kNoncePlaceholder)), std::string::npos);
}

}  // namespace
}  // namespace ovidra::web
