/*
 * Checks the rules by which commands and URLs are let through: the wildcard matcher first, then
 * grants looked up by command, window label and execution context, then the opener's URL scope.
 * Each AccessList test builds its own list, so no state passes between them.
 */
#include "platform/webview/access_list.h"

#include <gtest/gtest.h>

namespace ovidra::webview {
namespace {

TEST(PatternMatch, StarMatchesAnyRunAndEverythingElseItself) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  const Case cases[] = {
      {"https://*", "https://example.com/a?b", true},
      {"https://*", "https://", true},
      {"https://*", "HTTPS://example.com", false},
      {"https://*", "http://example.com", false},
      {"mailto:*", "mailto:a@b.c", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"*", "", true},
      {"abc", "abcd", false},
  };
  for (const auto& c : cases) EXPECT_EQ(matches_pattern(c.pattern, c.text), c.matches) << c.pattern << " " << c.text;
}

// Command, label and context must all agree. "player" is refused although it is a prefix of the
// granted "player-1", so labels are not matched by prefix.
TEST(AccessList, GrantMatchesExactLabelAndLocalContextOnly) {
  AccessList list;
  list.grant("window:show", Grant{ExecutionContext::kLocal, {"main", "player-1"}, {}});
  EXPECT_TRUE(list.allows("window:show", "main", ExecutionContext::kLocal));
  EXPECT_TRUE(list.allows("window:show", "player-1", ExecutionContext::kLocal));
  EXPECT_FALSE(list.allows("window:show", "player-1", ExecutionContext::kRemote));
  EXPECT_FALSE(list.allows("window:show", "player", ExecutionContext::kLocal));
  EXPECT_FALSE(list.allows("window:show", "Main", ExecutionContext::kLocal));
  EXPECT_FALSE(list.allows("window:hide", "main", ExecutionContext::kLocal));
}

// The second, equal grant is not stored again: the command still holds one entry.
TEST(AccessList, IdenticalGrantsBehaveAsOne) {
  AccessList list;
  const Grant grant{ExecutionContext::kLocal, {"main"}, {}};
  list.grant("window:is_maximized", grant);
  list.grant("window:is_maximized", grant);
  EXPECT_EQ(list.commands().at("window:is_maximized").size(), 1u);
  EXPECT_TRUE(list.allows("window:is_maximized", "main", ExecutionContext::kLocal));
}

TEST(AccessList, OpenerScopeDenyWinsOverAllow) {
  AccessList list;
  list.set_opener_scope(UrlScope{{"https://*"}, {"https://blocked.example/*"}});
  EXPECT_TRUE(list.opener_allows("https://ok.example/"));
  EXPECT_FALSE(list.opener_allows("https://blocked.example/x"));
  EXPECT_FALSE(list.opener_allows("file:///etc/passwd"));
}

}  // namespace
}  // namespace ovidra::webview
