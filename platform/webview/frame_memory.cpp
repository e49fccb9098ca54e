#include "platform/webview/frame_memory.h"

#include <malloc.h>

namespace ovidra::webview {
namespace {

// Above any window's buffers (a 4K RGBA frame is 33 MB and still gets its own mapping) and the
// largest threshold the allocator accepts.
constexpr int kOwnMappingAbove = 32 << 20;
// A few frames' worth of freed buffers stay mapped; more than that goes back to the system.
constexpr int kKeptFree = 64 << 20;

}  // namespace

void keep_frame_buffers_mapped() {
  // Setting either fixes both: the allocator stops moving them on its own.
  mallopt(M_MMAP_THRESHOLD, kOwnMappingAbove);
  mallopt(M_TRIM_THRESHOLD, kKeptFree);
}

}  // namespace ovidra::webview
