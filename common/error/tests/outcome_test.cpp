/*
 * Checks that an Outcome built from a plain return holds either the value or the error, and that
 * std::get and std::get_if work on it too.
 */
#include "common/error/outcome.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace ovidra {
namespace {

Outcome<std::string> named(bool succeed) {
  if (!succeed) return CommandError{"music_x", "失败", true};
  return "value";
}

TEST(Outcome, HoldsTheValueOrTheError) {
  Outcome<std::string> good = named(true);
  ASSERT_TRUE(good);
  EXPECT_EQ(good.value(), "value");
  EXPECT_EQ(std::get<std::string>(good), "value");
  // Moves the string out, so this stays the last use of good.
  EXPECT_EQ(std::move(good).value(), "value");

  const Outcome<std::string> bad = named(false);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), (CommandError{"music_x", "失败", true}));
  EXPECT_NE(std::get_if<CommandError>(&bad), nullptr);
  EXPECT_THROW((void)bad.value(), std::bad_variant_access);
}

}  // namespace
}  // namespace ovidra
