#include "platform/webview/frame_memory.h"

#include <malloc.h>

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

}  // namespace

void keep_frame_buffers_mapped() {
  // Setting either fixes both: the allocator stops moving them on its own.
  mallopt(M_MMAP_THRESHOLD, kOwnMappingAbove);
  mallopt(M_TRIM_THRESHOLD, kKeptFree);
}

}  // namespace ovidra::webview
