/*
 * Checks the compiled access list from both sides: what the four known windows may do, and what
 * stays refused. The tests go from the size of the list, through a table of labels and commands,
 * to the execution context, the double grant and the URL scope. They ask the list through allows
 * and opener_allows instead of comparing its contents, apart from the counts.
 */
#include "web/config/capability.h"

#include <gtest/gtest.h>

#include <set>

namespace ovidra::web {
namespace {

using webview::ExecutionContext;

TEST(Capability, GrantsTheDefaultSetsAndWindowOperations108Commands) {
  const auto& commands = granted_platform_commands();
  // The sum over the plug-ins in table order: 8 + 3 + 4 + 5 + 22 + 2 + 8 + 1 + 12 + 4 + 39 = 108.
  // Adding or removing a command changes this number here and in the last check.
  EXPECT_EQ(commands.size(), 108u);
  // A set drops duplicates, so equal sizes prove that no name occurs twice.
  EXPECT_EQ(std::set<std::string>(commands.begin(), commands.end()).size(), commands.size());
  // Still 108 although "window:is_maximized" is granted twice, because the list is keyed by
  // command name.
  EXPECT_EQ(compile_capability().commands().size(), 108u);
}

TEST(Capability, LabelTimesCommandTable) {
  struct Case {
    const char* label;
    const char* command;
    bool allowed;
  };
  // The refused labels are near misses of granted ones: "Main" differs in case, "main " has a
  // trailing space and "player" is a bare prefix. They show that a label has to match exactly.
  const Case cases[] = {
      // the four windows may call what the page uses
      {"main", "window:start_dragging", true},
      {"main", "window:start_resize_dragging", true},
      {"main", "window:minimize", true},
      {"main", "window:toggle_maximize", true},
      {"main", "window:internal_toggle_maximize", true},
      {"main", "window:is_maximized", true},
      {"main", "window:close", true},
      {"main", "event:listen", true},
      {"main", "event:unlisten", true},
      {"main", "event:emit_to", true},
      {"main", "dialog:open", true},
      {"main", "opener:open_url", true},
      {"main", "opener:reveal_item_in_dir", true},
      {"main", "app:version", true},
      {"player-1", "window:set_title", true},
      {"player-2", "window:set_fullscreen", true},
      {"player-2", "window:is_fullscreen", true},
      {"player-3", "window:hide", true},
      {"player-3", "window:show", true},
      {"player-3", "window:set_focus", true},
      {"player-3", "window:destroy", true},
      // nothing grants these, to any window
      {"main", "window:set_size", false},
      {"main", "window:set_position", false},
      {"main", "window:maximize", false},
      {"main", "window:unmaximize", false},
      {"main", "window:center", false},
      {"main", "window:set_always_on_top", false},
      {"main", "window:set_decorations", false},
      {"main", "webview:create_webview_window", false},
      {"player-1", "window:create", false},
      // other labels may call no platform command at all
      {"player-4", "window:set_fullscreen", false},
      {"player", "window:show", false},
      {"Main", "event:listen", false},
      {"main ", "event:listen", false},
      {"", "app:version", false},
  };
  const auto list = compile_capability();
  for (const auto& c : cases) {
    // allows takes the command first and the label second, the reverse of the order in the table.
    EXPECT_EQ(list.allows(c.command, c.label, ExecutionContext::kLocal), c.allowed) << c.label << " × " << c.command;
  }
}

TEST(Capability, EveryGrantIsForTheLocalPageOnly) {
  const auto list = compile_capability();
  // Walks the full list instead of samples, so a command added later is covered without touching
  // this test.
  for (const auto& command : granted_platform_commands()) {
    EXPECT_TRUE(list.allows(command, "main", ExecutionContext::kLocal)) << command;
    EXPECT_FALSE(list.allows(command, "main", ExecutionContext::kRemote)) << command;
  }
}

TEST(Capability, MaximizedQueryListedTwiceBehavesAsOneGrant) {
  const auto list = compile_capability();
  // at() throws if the command is missing, which fails the test too; a size of 1 shows that the
  // repeated grant was not stored a second time.
  EXPECT_EQ(list.commands().at("window:is_maximized").size(), 1u);
  EXPECT_TRUE(list.allows("window:is_maximized", "player-3", ExecutionContext::kLocal));
  EXPECT_FALSE(list.allows("window:is_maximized", "player-4", ExecutionContext::kLocal));
}

TEST(Capability, OpenerScope) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.com/download?id=1", true},
      {"http://example.com/", true},
      {"mailto:someone@example.com", true},
      {"tel:+861234567", true},
      {"file:///etc/passwd", false},
      {"ftp://example.com/a", false},
      {"ovra-cloud://pick", false},
      {"javascript:alert(1)", false},
      {"HTTPS://example.com", false},
      {"https:example.com", false},
  };
  const auto list = compile_capability();
  for (const auto& c : cases) EXPECT_EQ(list.opener_allows(c.url), c.allowed) << c.url;
}

}  // namespace
}  // namespace ovidra::web
