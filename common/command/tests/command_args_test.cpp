/*
 * Checks the exact error texts thrown when a command's arguments are read. Each table row holds a
 * JSON payload, one read of it and the text expected, where an empty text means the read succeeds.
 * The loop builds a CommandArgs per row and compares the text that failure_of catches.
 */
#include "common/command/command_args.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace ovidra::command {
namespace {

// The text a read of `args` throws, or "" when it reads.
std::string failure_of(const std::function<void()>& read) {
  try {
    read();
  } catch (const ArgumentError& error) {
    // Only ArgumentError becomes text; another exception type leaves the helper and fails the
    // test.
    return error.what();
  }
  return "";
}

TEST(CommandArgs, AnUnreadableArgumentIsTheBridgesTextNamingKeyAndCommand) {
  struct Case {
    std::string payload;
    std::function<void(const CommandArgs&)> read;
    std::string text;
  };
  // An optional read accepts an absent key and null alike, yet still throws for a number out of
  // range: -2147483649 is one below the smallest i32. A list payload fails at the first read, not
  // at construction, as the last two rows show.
  const Case cases[] = {
      {R"({"name":"a"})", [](const CommandArgs& a) { a.required<std::string>("name"); }, ""},
      {"{}", [](const CommandArgs& a) { a.required<std::string>("name"); },
       "invalid args `name` for command `cmd`: missing field `name`"},
      {R"({"name":true})", [](const CommandArgs& a) { a.required<std::string>("name"); },
       "invalid args `name` for command `cmd`: invalid type: boolean `true`, expected a string"},
      {"{}", [](const CommandArgs& a) { a.optional<std::int32_t>("index"); }, ""},
      {R"({"index":null})", [](const CommandArgs& a) { a.optional<std::int32_t>("index"); }, ""},
      {R"({"index":-2147483649})", [](const CommandArgs& a) { a.optional<std::int32_t>("index"); },
       "invalid args `index` for command `cmd`: invalid value: integer `-2147483649`, expected i32"},
      {R"({"ids":["a",2]})", [](const CommandArgs& a) { a.required<std::vector<std::string>>("ids"); },
       "invalid args `ids` for command `cmd`: invalid type: integer `2`, expected a string"},
      {"[]", [](const CommandArgs& a) { a.optional<std::string>("name"); },
       "invalid args `name` for command `cmd`: invalid type: sequence, expected a map"},
      {"[]", [](const CommandArgs&) {}, ""},
  };
  for (const Case& c : cases) {
    // Built outside failure_of, so a throwing constructor fails the test instead of matching a
    // row's text.
    const CommandArgs args("cmd", c.payload);
    EXPECT_EQ(failure_of([&] { c.read(args); }), c.text) << c.payload;
  }
}

TEST(CommandArgs, TheTextCanCarryAMessageOfTheCommandsOwn) {
  EXPECT_EQ(invalid_args_text("value", "window:start_resize_dragging", "unknown resize direction `Up`"),
            "invalid args `value` for command `window:start_resize_dragging`: unknown resize direction `Up`");
}

}  // namespace
}  // namespace ovidra::command
