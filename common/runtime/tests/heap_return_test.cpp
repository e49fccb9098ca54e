#include "common/runtime/heap_return.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "testing/support/process_memory.h"

namespace ovidra::runtime {
namespace {

using ovidra::testing::anonymous_kib;

constexpr std::size_t kBlock = 16 << 10;
constexpr std::size_t kBlocks = 2048;  // 32 MiB
constexpr long kBurstKib = long(kBlock * kBlocks / 1024);

// A burst on a thread of its own (so in a heap of its own): every block written, then all freed
// but the last, which keeps the heap's top in use, so that none of it goes back by itself. Returns
// the last block.
void* allocation_burst_on_a_thread() {
  void* kept = nullptr;
  std::thread([&kept] {
    std::vector<void*> blocks;
    for (std::size_t i = 0; i < kBlocks; ++i) {
      blocks.push_back(std::malloc(kBlock));
      std::memset(blocks.back(), 1, kBlock);
    }
    for (std::size_t i = 0; i + 1 < kBlocks; ++i) std::free(blocks[i]);
    kept = blocks.back();
  }).join();
  return kept;
}

TEST(HeapReturn, WhatABurstFreedLeavesTheResidentSetEachTimeItIsAskedFor) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator keeps freed memory in its own quarantine";
#endif
  for (int burst = 0; burst < 2; ++burst) {
    SCOPED_TRACE(burst);
    void* kept = allocation_burst_on_a_thread();
    const long held = anonymous_kib();
    request_heap_return(Duration::zero()).get();
    const long returned = held - anonymous_kib();
    EXPECT_GT(returned, kBurstKib * 3 / 4) << "of " << kBurstKib << " KiB freed";
    std::free(kept);
  }
}

}  // namespace
}  // namespace ovidra::runtime
