// The prefetch worker of a remote Blu-ray image: one thread per range cache fetches the next
// 2 MiB-aligned window into the second buffer while the title plays.
//
// A reader that misses the primary window takes over a ready prefetch window (the two buffers
// are exchanged, never copied), joins the fetch in flight that covers its position (it never
// requests the same range a second time), or fetches itself. A request that arrives while a
// fetch runs becomes the one deferred latest intent, started when the worker is free. Requests
// are admitted only in the read phase "title_stream" and while no video seek recovery is
// pending; every request and result carries its RangePrecacheRuntimeSnapshot and is dropped
// once the source access no longer admits it.
//
// Threads: readers call in with the cache lock held and take the prefetch lock inside it; the
// worker takes only the prefetch lock. The abort flag is set once (bluray_abort_prefetch_worker from
// any thread, or the free) and read atomically by the worker, the waiting readers and the HTTP
// interrupt callback. Joined readers wait in 120 ms steps on the monotonic clock and give up
// after the join timeout (15 s).
#pragma once

#include <chrono>

#include "core/media/bluray/range_cache_state.h"

namespace ovra::media::bluray {

// Starts the worker (false: the cache stays usable without prefetching).
bool bluray_start_prefetch_worker(BlurayRangeCache* cache);
// Sets abort, wakes everyone and joins the worker (the free path).
void bluray_stop_prefetch_worker(BlurayRangeCache* cache);
// The stop-threads path: sets abort and wakes the worker and any waiting reader; no join.
void bluray_abort_prefetch_worker(BlurayRangeCache* cache);

void bluray_request_next_prefetch_for_cache_locked(BlurayRangeCache* cache, int64_t window_base,
                                                   BlurayDeferredDiagnostics* collector);
void bluray_request_prefetch_locked(BlurayRangeCache* cache, int64_t offset, BlurayDeferredDiagnostics* collector);
// Cache lock held: 1 the primary window now holds the data at `offset`; 0 or -1 fetch it
// yourself; AVERROR_EXIT aborted; kErrJoinTimeout; kErrStale.
int32_t bluray_acquire_prefetch_for_demand_locked(BlurayRangeCache* cache, int64_t offset,
                                                  BlurayDeferredDiagnostics* collector);
// Cache lock held, before a fill at `offset` builds the window [base, end) in the primary
// buffer: picks the way that loses fewer held bytes. Filling in place keeps what of the primary
// window the new one overlaps; moving the primary window into the second buffer (only while the
// worker has no request), where it stays ready for a later miss, keeps all of it, and the fill
// then keeps what of the second buffer's bytes it overlaps. Returns the plan for the primary
// buffer and, in `held`, what that buffer holds now.
WindowPlan bluray_prepare_fill_locked(BlurayRangeCache* cache, int64_t offset, int64_t base, int64_t end,
                                      HeldWindow* held, BlurayDeferredDiagnostics* collector);
// 1 when `position` lies in the window a request at `block_start` fetches.
int bluray_prefetch_block_covers_request(const BlurayRangeCache* cache, int64_t block_start, int64_t position);

void bluray_emit_prefetch_latest_intent_diagnostic(BlurayRangeCache* cache, const LatestIntentRecord& record);

// Shortens the joined reader's 15 s give-up for tests; zero restores it.
void set_prefetch_join_timeout_for_testing(std::chrono::milliseconds timeout);

}  // namespace ovra::media::bluray
