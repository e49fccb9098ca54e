/*
 * Checks the JSON text of a CommandError and the prefixing of its code. Whole dumps are compared,
 * so an added, missing or reordered key fails.
 */
#include "common/error/command_error.h"

#include <gtest/gtest.h>

namespace ovidra {
namespace {

TEST(CommandErrorJson, KeepsExactlyThreeKeysInOrder) {
  EXPECT_EQ(CommandError({"cloud_busy", "请稍后再试", true}).to_json().dump(),
            R"({"code":"cloud_busy","message":"请稍后再试","retryable":true})");
  EXPECT_EQ(CommandError({"x", "", false}).to_json().dump(), R"({"code":"x","message":"","retryable":false})");
}

TEST(CommandErrorJson, ModuleConstructorsAddTheirPrefixOnce) {
  EXPECT_EQ(cloud_error("timeout", "m", true).code, "cloud_timeout");
  // A code that already has the prefix must not get it twice.
  EXPECT_EQ(cloud_error("cloud_timeout", "m", true).code, "cloud_timeout");
  EXPECT_EQ(playback_window_error("registry_unavailable", "m", true).code, "playback_window_registry_unavailable");
  EXPECT_EQ(shell_error("clock_unavailable", "m", true).code, "clock_unavailable");
}

}  // namespace
}  // namespace ovidra
