#include "platform/webview/frame_memory.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <array>
#include <cstdlib>
#include <cstring>

namespace ovidra::webview {
namespace {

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

}  // namespace
}  // namespace ovidra::webview
