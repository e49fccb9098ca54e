#include "platform/webview/frame_memory.h"

#include <malloc.h>

#include <cstdlib>

namespace ovidra::webview {
namespace {

// Above any window's buffers (a 4K RGBA frame is 33 MB and still gets its own mapping) and the
// largest threshold the allocator accepts.
constexpr int kOwnMappingAbove = 32 << 20;
// A frame's worth of freed buffers (three of a full-screen 1080p window) stay mapped; more than
// that goes back to the system. A thread's heap is 64 MB at most, so at 64 MB none would ever give
// memory back: what a background job decoded once (a poster's decoder, tens of MB) would stay
// for the rest of the run.
constexpr int kKeptFree = 32 << 20;
// The allocator gives each new thread an arena of its own, up to eight per core, and each arena
// keeps up to kKeptFree: every player window's decoding threads left megabytes behind in arenas
// of their own when the window closed, window after window. Two arenas serve the program's threads
// and reuse that memory for the next window.
constexpr int kArenas = 2;

}  // namespace

void keep_frame_buffers_mapped() {
  // Setting either fixes both: the allocator stops moving them on its own.
  mallopt(M_MMAP_THRESHOLD, kOwnMappingAbove);
  mallopt(M_TRIM_THRESHOLD, kKeptFree);
  // A count set in the environment is left as it is.
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, kArenas);
}

}  // namespace ovidra::webview
