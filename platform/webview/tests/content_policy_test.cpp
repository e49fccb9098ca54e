/*
 * Checks how a nonce reaches both sides of a page load: csp_header() writes it into the policy,
 * stamp_nonce() writes it into the HTML, and new_nonce() makes a new one. The browser runs a
 * nonced script only when both sides carry the same value.
 */
#include "platform/webview/content_policy.h"

#include <gtest/gtest.h>

namespace ovidra::webview {
namespace {

// Directives keep their order and existing sources, with the nonce appended last. Without a nonce
// argument the configured policy comes out unchanged.
TEST(ContentPolicy, NonceCompletesOnlyScriptAndStyleDirectives) {
  const SecurityConfig security{{{"default-src", {"'self'"}},
                                 {"script-src", {"'self'"}},
                                 {"style-src", {"'self'", "'unsafe-inline'"}},
                                 {"img-src", {"'self'", "data:"}}},
                                false};
  EXPECT_EQ(csp_header(security),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:");
  EXPECT_EQ(csp_header(security, "N1"),
            "default-src 'self'; script-src 'self' 'nonce-N1'; style-src 'self' 'unsafe-inline' 'nonce-N1'; "
            "img-src 'self' data:");
}

// Tag and attribute names match in any case, and the nonce goes right after the tag name. Inline
// scripts stay unstamped; "data-src" is not "src", "scripts" is not "script", an existing nonce is
// kept, and a tag that never closes is left alone.
TEST(ContentPolicy, StampGivesTheNonceToFileScriptsAndPlaceholdersOnly) {
  struct Case {
    const char* html;
    const char* stamped;
  };
  const Case cases[] = {
      {R"(<style nonce="__OVIDRA_NONCE__">a{}</style>)", R"(<style nonce="N">a{}</style>)"},
      {R"(<script type="module" src="/assets/app.js"></script>)",
       R"(<script nonce="N" type="module" src="/assets/app.js"></script>)"},
      {R"(<SCRIPT SRC="/a.js"></SCRIPT>)", R"(<SCRIPT nonce="N" SRC="/a.js"></SCRIPT>)"},
      {R"(<script>alert(1)</script>)", R"(<script>alert(1)</script>)"},
      {R"(<script data-src="x">1</script>)", R"(<script data-src="x">1</script>)"},
      {R"(<script src="/a.js" nonce="keep"></script>)", R"(<script src="/a.js" nonce="keep"></script>)"},
      {R"(<scripts src="/a.js">)", R"(<scripts src="/a.js">)"},
      {R"(<script src="/a.js")", R"(<script src="/a.js")"},
  };
  for (const auto& c : cases) EXPECT_EQ(stamp_nonce(c.html, "N"), c.stamped) << c.html;
}

// The assertion must stop the test on failure, since both values are dereferenced below.
TEST(ContentPolicy, NoncesAreFreshEachLoad) {
  auto first = new_nonce();
  auto second = new_nonce();
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(first->size(), 24u);
}

}  // namespace
}  // namespace ovidra::webview
