/*
 * Gives run_parts jobs that record what each part did, in a counter or a thread id per part, to
 * check how often parts run, which exception reaches the caller and who does the work when the
 * pool is full.
 */
#include "common/runtime/shared_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/task_pool.h"
#include "testing/support/full_pool.h"

namespace ovidra::runtime {
namespace {

TEST(SharedWork, EveryPartRunsOnceAndTheLowestFailureComesOutAsItself) {
  for (const std::size_t parts : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{64}}) {
    SCOPED_TRACE(parts);
    std::vector<std::atomic<int>> runs(parts);
    // With zero parts runs is empty, so an unwanted call would index past its end.
    run_parts(parts, [&](std::size_t part) { ++runs[part]; });
    for (const auto& count : runs) EXPECT_EQ(count.load(), 1);
  }

  std::vector<std::atomic<int>> runs(16);
  try {
    run_parts(runs.size(), [&](std::size_t part) {
      ++runs[part];
      // Two parts throw, so the catch below tells the lowest part from merely the first to fail.
      if (part == 5 || part == 11) throw std::invalid_argument("part " + std::to_string(part));
    });
    FAIL() << "no exception";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "part 5");
  }
  for (const auto& count : runs) EXPECT_EQ(count.load(), 1);
}

// With no pool thread free no helper ever starts: the caller does every part and waits for none.
TEST(SharedWork, TheCallerDoesEveryPartWhenNoPoolThreadIsFree) {
  const testing::FullPool full(blocking_pool());
  std::vector<std::thread::id> ran_on(8);
  // Each part writes only its own element, so the vector needs no lock.
  run_parts(ran_on.size(), [&](std::size_t part) { ran_on[part] = std::this_thread::get_id(); });
  for (const std::thread::id& id : ran_on) EXPECT_EQ(id, std::this_thread::get_id());
}

}  // namespace
}  // namespace ovidra::runtime
