#include "platform/webview/frame_memory.h"
#include "testing/support/process_memory.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace ovidra::webview {
namespace {

using ovidra::testing::anonymous_kib;

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// One painted frame of a 1400 x 900 window: three RGBA buffers alive together, then freed.
long faults_of_one_frame() {
  constexpr std::size_t kBytes = 1400 * 900 * 4;
  const long before = minor_faults();
  std::array<void*, 3> buffers{};
  for (void*& buffer : buffers) {
    buffer = std::malloc(kBytes);
    std::memset(buffer, 1, kBytes);
  }
  for (void* buffer : buffers) std::free(buffer);
  return minor_faults() - before;
}

TEST(FrameMemory, LaterFramesReuseTheFirstFramesPages) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator keeps its own pages";
#endif
  keep_frame_buffers_mapped();
  faults_of_one_frame();
  for (int frame = 0; frame < 3; ++frame) {
    // Without the setting each frame faults in all three buffers again (about 3,700 pages).
    EXPECT_LT(faults_of_one_frame(), 50) << "frame " << frame;
  }
}

TEST(FrameMemory, ABackgroundJobsMemoryGoesBackOnceFreed) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator keeps its own pages";
#endif
  keep_frame_buffers_mapped();
  long before = 0;
  long working = 0;
  long done = 0;
  // A decoder's pictures on a thread of its own (a poster taken on the blocking pool): 48 MB in
  // planes of 1 MB, all freed as it closes.
  std::thread([&] {
    before = anonymous_kib();
    std::vector<void*> planes(48);
    for (void*& plane : planes) {
      plane = std::malloc(1 << 20);
      std::memset(plane, 1, 1 << 20);
    }
    working = anonymous_kib();
    for (void* plane : planes) std::free(plane);
    done = anonymous_kib();
  }).join();
  ASSERT_GT(working - before, 40 * 1024);
  EXPECT_LT(done - before, 4 * 1024) << "kept " << (done - before) << " KiB of " << (working - before);
}

}  // namespace
}  // namespace ovidra::webview
