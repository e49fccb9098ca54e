// The range cache under the block reader of a remote Blu-ray image: a window of the image in
// memory filled by HTTP range requests (and a second one a prefetch worker fills ahead), the read
// phases that size the fetches, and the seek warm-up. Local images have no cache.
//
// Ownership: bluray_range_cache_open hangs the cache on the context (ctx->cache);
// bluray_range_cache_close frees it, after the disc handle was closed. Every call below is for a
// context whose cache exists (HTTP sources), except where it says otherwise.
//
// Threads: readers (the threads that drive libbluray) serialise on the cache's own lock; the
// prefetch worker is the cache's. bluray_abort_prefetch may be called from any thread. Diagnostics
// are emitted with no cache lock held.
#pragma once

#include <cstdint>

#include "core/media/bluray/bluray_context.h"

namespace ovra::media::bluray {

// Read phases: "disc_metadata", "title_seek_recovery", "title_stream".
enum ReadPhase : uint32_t { kPhaseDiscMetadata = 0, kPhaseTitleSeekRecovery = 1, kPhaseTitleStream = 2 };

// The read phase as a title read found it on entry (taken under the cache lock).
struct ReadPhaseEntry {
    bool valid = false;  // false when the context has no cache
    uint32_t phase = kPhaseDiscMetadata;
    uint64_t generation = 0;
    int32_t landing_committed = 0;
};

// Chooses the cache policy from the demuxer's source-access quota, builds the windows and the lock,
// emits the policy diagnostic and starts the prefetch worker. The context's URL, request texts,
// disc size and demuxer are set before. false when the cache cannot be built (nothing is kept).
bool bluray_range_cache_open(BlurayStreamContext* ctx);
// Stops and joins the prefetch worker and frees the cache; ctx->cache becomes NULL. Safe without one.
void bluray_range_cache_close(BlurayStreamContext* ctx);
// 1 when the prefetch worker was started, and whether its abort was requested (for the free log).
int32_t bluray_range_cache_prefetch_started(const BlurayStreamContext* ctx);
int32_t bluray_range_cache_abort_requested(const BlurayStreamContext* ctx);

// The block reader of a remote image (block_reader.h's contract). Sets ctx->source_access_stale
// when a fill or a prefetch hand-over reports the source access moved on.
int bluray_range_cache_read_blocks(BlurayStreamContext* ctx, uint8_t* buffer, int64_t first_block, int block_count);

// The phase on entry to a title read; an invalid entry without a cache.
ReadPhaseEntry bluray_range_cache_read_phase_entry(BlurayStreamContext* ctx);
// A title read delivered data (source "bluray_stream_read_success" or
// "bluray_stream_read_clip_boundary_success"): promotes the read phase to "title_stream", in
// seek recovery only when the entry saw the same generation with its landing committed. A
// deferral is logged when log_deferral is set.
void bluray_range_cache_note_title_data(BlurayStreamContext* ctx, const ReadPhaseEntry& entry, const char* source,
                                        bool log_deferral);
// A time seek begins: phase "title_seek_recovery" with a new generation, landing not committed.
void bluray_range_cache_enter_seek_recovery(BlurayStreamContext* ctx, const char* source);
// Warms the window at libbluray's byte position after a time seek: 0, -7 (aborted or join timed
// out) or -11 (stale source access). Commits the landing on success.
int bluray_range_cache_warm_seek(BlurayStreamContext* ctx, int64_t byte_position);
// Bytes of the primary window (0 without a cache).
int32_t bluray_range_cache_capacity(const BlurayStreamContext* ctx);

// Ends the prefetch work (the player stops its threads). Any thread; nothing without a cache.
void bluray_abort_prefetch(BlurayStreamContext* ctx);

}  // namespace ovra::media::bluray
