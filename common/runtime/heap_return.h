// Heap return: gives the heap memory the program freed after a burst of allocation back to the
// system.
//
// The C library keeps what a thread frees inside that thread's heap (one heap per thread that
// allocated; a playing medium has dozens) for its next allocations. Only memory free at a heap's
// top beyond the trim threshold (the program sets 32 MB, for its frame buffers) goes back by
// itself, so after a burst that is not coming back soon (a medium's start-up: probe, stream
// analysis, decoder set-up; a seek's flush; a closed player) tens of MB stay resident.
// malloc_trim(0) gives back every free page of every heap, but it locks each heap in turn while it
// walks it: it must not run on a thread with a deadline (render, audio, decode).
//
// request_heap_return(after) may be called from any thread, those with a deadline included: it
// only schedules a return on the blocking pool, `after` from now, so that the burst's last frees
// are in; a request made while one is scheduled joins it (its own `after` is ignored). The future
// becomes ready once a return that began after the request has run; callers may drop it. It cannot
// fail: when no task can be scheduled (no thread or memory left) the future is ready at once and
// the memory stays where it is. Under another allocator (the sanitizers') the walk finds nothing to
// give back.
#pragma once

#include <future>

#include "common/runtime/clock.h"

namespace ovidra::runtime {

// Long enough for the frees that follow a medium's first picture (its decoders' set-up buffers).
inline constexpr Duration kHeapReturnDelay = std::chrono::seconds(1);

std::shared_future<void> request_heap_return(Duration after = kHeapReturnDelay);

}  // namespace ovidra::runtime
