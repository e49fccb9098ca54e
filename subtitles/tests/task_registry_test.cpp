/*
 * Exercises the registry that ties a request id to a cancel flag. A task registers its id, may be
 * cancelled through it, and unregisters when it ends; while one is registered, clearing is
 * blocked. Registering and cancelling return an error or nothing, so EXPECT_FALSE on those calls
 * means success.
 */
#include "subtitles/ai/task_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovidra::ai_subtitles {
namespace {

TEST(RequestIdTest, OnlyPlainFileNameSafeIds) {
  // Length 128 is the last accepted one. A dot may stand inside an id but not at its start, and
  // the NUL case needs its explicit length to reach the check.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"r1", true},
      {"ai-window_2.5", true},
      {std::string(128, 'a'), true},
      {std::string(129, 'a'), false},
      {"", false},
      {"../x", false},
      {".hidden", false},
      {"a/b", false},
      {"a b", false},
      {"字幕", false},
      {std::string("a\0b", 3), false},
      {"..", false},
  };
  for (const auto& [id, usable] : cases) EXPECT_EQ(!validate_request_id(id).has_value(), usable) << id;
}

TEST(TaskRegistryTest, RegisterCancelAndUnregister) {
  AiTaskRegistry registry;
  runtime::SharedFlag first;
  EXPECT_FALSE(registry.blocks_clearing());
  EXPECT_FALSE(registry.register_task("r1", first));
  EXPECT_TRUE(registry.blocks_clearing());
  // A duplicate is refused without disturbing the running task, whose flag must stay unset.
  const auto duplicate = registry.register_task("r1", runtime::SharedFlag());
  ASSERT_TRUE(duplicate);
  EXPECT_EQ(duplicate->code, "ai_subtitle_request_duplicate");
  EXPECT_FALSE(first.is_set());

  // Cancelling an unknown id is no error and leaves other tasks alone.
  EXPECT_FALSE(registry.cancel("other"));
  EXPECT_FALSE(first.is_set());
  EXPECT_FALSE(registry.cancel("r1"));
  EXPECT_TRUE(first.is_set());

  registry.unregister("r1");
  EXPECT_EQ(registry.is_registered("r1"), false);
  EXPECT_FALSE(registry.blocks_clearing());
  EXPECT_FALSE(registry.register_task("r1", runtime::SharedFlag()));
  EXPECT_EQ(registry.register_task("../x", runtime::SharedFlag())->code, "ai_subtitle_request_invalid");
}

TEST(TaskRegistryTest, ABrokenLockRefusesAndCountsAsBusy) {
  AiTaskRegistry registry;
  registry.poison_for_testing();
  EXPECT_EQ(registry.register_task("r1", runtime::SharedFlag())->code, "ai_subtitle_state_unavailable");
  EXPECT_EQ(registry.cancel("r1")->code, "ai_subtitle_state_unavailable");
  EXPECT_FALSE(registry.is_registered("r1"));
  // With its state unreadable, the registry reports busy, so clearing stays blocked.
  EXPECT_TRUE(registry.blocks_clearing());
}

TEST(TaskRegistryTest, RegisteredTaskUnregistersWhenItEnds) {
  AiTaskRegistry registry;
  // The id is registered first; the scoped object below only takes care of removing it when it is
  // destroyed.
  ASSERT_FALSE(registry.register_task("r2", runtime::SharedFlag()));
  { RegisteredTask task(registry, "r2"); }
  EXPECT_EQ(registry.is_registered("r2"), false);
}

}  // namespace
}  // namespace ovidra::ai_subtitles
