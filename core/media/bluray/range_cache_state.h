// Inside the HTTP range cache of a remote Blu-ray image (range_cache.h is its door for the disc
// context): libbluray's 2048-byte block reads served from a primary window in memory, filled by
// HTTP range requests, and from a second window that the prefetch worker (prefetch.h) fills ahead
// of playback.
//
// Ownership: bluray_range_cache_create makes the cache for one opened disc and starts its worker;
// the cache's destructor stops and joins the worker. The disc context owns the cache and frees it
// after it closed its libbluray handle.
//
// Threads: readers (the threads that drive libbluray: the open caller, the read thread, the seek
// thread) serialise on the cache lock and hold it across a whole block request; every window and
// read-phase change happens under it. The prefetch lock is taken alone or under the cache lock,
// never the other way round. No diagnostic is emitted while either lock is held: records wait in
// the caller's BlurayDeferredDiagnostics and go out after the locks are released. Every fetch
// carries the RangePrecacheRuntimeSnapshot it was planned under; its data is kept only while the
// demuxer's source access still admits that stamp.
//
// Errors: the block reader gives whole blocks or -1, never partial garbage. Inside, fills and
// acquisitions answer AVERROR_EXIT (aborted), kErrJoinTimeout (-60, a joined fetch took too
// long), kErrStale (-35, the source access moved on; the stale flag is raised) or a negative
// FFmpeg error; waits use the monotonic clock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/media/bluray/bluray_context.h"
#include "core/media/bluray/range_cache.h"
#include "core/media/demuxer_context.h"

namespace ovra::media::bluray {

inline constexpr int64_t kMiB = 1048576;
inline constexpr int64_t kAlign = 2 * kMiB;  // every fetch starts on a 2 MiB boundary
inline constexpr int32_t kErrJoinTimeout = -60;
inline constexpr int32_t kErrStale = -35;

const char* read_phase_name(uint32_t phase);

// Why a fetch failed; the numbers are the ones the diagnostics carry.
enum class FetchFailure : uint32_t {
    kNone = 0,
    kInvalidArgument = 1,
    kOpenFailed = 2,
    kOpenNoContext = 3,
    kReadFailed = 4,
    kAborted = 5,
    kStaleRuntime = 6,
    kEmptyRead = 7,
    kShortRead = 8,
    kRangeEmpty = 9,
    kMissingBuffer = 10,
};
const char* bluray_http_fetch_failure_reason_name(uint32_t reason);

struct BlurayFetchResult {
    int32_t av_error = 0;
    int32_t error_number = 0;  // the negated av error when it lies in -4095 .. -1
    int32_t terminal_ret = 0;  // the failing FFmpeg call's raw return, AVERROR_EXIT for interruptions
    uint32_t failure_reason = 0;
    int32_t requested = 0;
    int32_t fetched = 0;
    int32_t segments = 1;
    int64_t completed_at_us = 0;  // av_gettime_relative at the end, 0 until then
};

// The cache policy chosen from the source access's cache quota at open.
struct RangeCachePolicy {
    const char* source = "default";
    const char* reason = "source_context_absent";
    int32_t cache_capacity = 0;
    bool prefetch = false;
    int32_t prefetch_capacity = 0;
    int64_t effective_quota = 0;
    int32_t trigger = 0;
};
RangeCachePolicy bluray_choose_range_cache_policy(int64_t quota, bool has_source_context);

// How a fetch of `length` bytes is split over `segments` range requests: whole 2 MiB blocks,
// the first (blocks mod segments) one block larger, the last also the remainder below 2 MiB.
struct FetchSegment {
    int64_t offset = 0;  // from the start of the fetch
    int32_t length = 0;
};
int32_t bluray_fetch_segment_count(int32_t length, int32_t max_connections);
void bluray_split_fetch(int32_t length, int32_t segments, FetchSegment* out);

// ---- Deferred diagnostics ------------------------------------------------------------------

struct RangeCacheRecord {
    bool eviction = false;
    const char* text = nullptr;  // eviction reason or fetch operation
    int64_t base = 0;
    int32_t bytes = 0;  // evicted bytes
    BlurayFetchResult result;
    RangePrecacheRuntimeSnapshot stamp{};
};

struct RejectionRecord {
    const char* operation = nullptr;
    uint32_t reason = 0;
    uint32_t source_reason = 0;
    RangePrecacheRuntimeSnapshot entry{};
    RangePrecacheRuntimeSnapshot current{};
};

struct LatestIntentRecord {
    const char* event = nullptr;
    const char* operation = nullptr;
    const char* reason = nullptr;
    int64_t requested_offset = -1;
    int64_t target_offset = -1;
    int64_t active_target_offset = -1;
    int64_t previous_target_offset = -1;
    uint64_t prefetch_generation = 0;
    uint64_t deferred_generation = 0;
    uint64_t latest_intent_generation = 0;
    bool active_covers = false;
    bool active_current = false;
    bool has_entry_runtime = false;
    bool has_current_runtime = false;
    RangePrecacheRuntimeSnapshot entry{};
    RangePrecacheRuntimeSnapshot current{};
};

// One per reader call, seek or worker cycle, on the caller's stack; a record that does not fit
// is dropped.
struct BlurayDeferredDiagnostics {
    static constexpr int kRejections = 8;
    static constexpr int kIntents = 8;
    static constexpr int kRecords = 16;
    RejectionRecord rejections[kRejections];
    int rejection_count = 0;
    LatestIntentRecord intents[kIntents];
    int intent_count = 0;
    RangeCacheRecord records[kRecords];
    int record_count = 0;
};

// ---- The cache ------------------------------------------------------------------------------

// What the opener knows of a remote image.
struct BlurayRemoteSource {
    OvraDemuxerContext* demuxer = nullptr;
    const std::atomic<uint8_t>* external_abort = nullptr;  // the demuxer's abort flag, may be null
    std::string url;
    std::string user_agent;  // empty: not sent
    std::string cookies;
    std::string headers;
    uint32_t reconnect_retries = 0;
    int64_t disc_size = 0;  // bytes of the image, 0 when unknown
};

struct PrefetchLastError {
    int32_t av_error = 0;
    int32_t error_number = 0;
    int32_t terminal_ret = 0;
    uint32_t failure_reason = 0;
    int64_t offset = 0;
    int32_t requested = 0;
    int32_t fetched = 0;
    int64_t completed_at_us = 0;
};

// A window's bytes: anonymous pages mapped at open (committed as they are written, huge pages
// where the kernel gives them) and unmapped with the cache.
struct WindowUnmap {
    size_t bytes = 0;
    void operator()(uint8_t* data) const;
};
using WindowBuffer = std::unique_ptr<uint8_t, WindowUnmap>;
// Null when the pages cannot be mapped.
WindowBuffer map_window(int32_t bytes);

// Bytes a window buffer holds from an earlier fetch (valid 0: nothing usable).
struct HeldWindow {
    int64_t base = 0;
    int32_t valid = 0;
    RangePrecacheRuntimeSnapshot stamp{};
    int64_t end() const { return base + valid; }
};

// A window [base, end) built in a buffer whose start holds a HeldWindow: the held bytes in
// [keep_first, keep_last) stay (moved to their place) and only the gaps around them go over the
// network. Held bytes that continue the window extend it, up to the buffer's capacity; held bytes
// below the base are dropped (a window starts on its 2 MiB boundary).
struct WindowPlan {
    int64_t base = 0;
    int64_t end = 0;
    int64_t keep_first = 0;
    int64_t keep_last = 0;  // == keep_first: nothing kept
    int32_t kept() const { return static_cast<int32_t>(keep_last - keep_first); }
    int32_t length() const { return static_cast<int32_t>(end - base); }
};
WindowPlan bluray_plan_window(int64_t base, int64_t end, const HeldWindow& held, int32_t capacity);

enum class PrefetchState : uint32_t { kIdle = 0, kRequested = 1, kFetching = 2, kDone = 3, kError = 4 };
const char* prefetch_state_name(uint32_t state);

struct BlurayRangeCache {
    BlurayRangeCache() = default;
    BlurayRangeCache(const BlurayRangeCache&) = delete;
    BlurayRangeCache& operator=(const BlurayRangeCache&) = delete;
    ~BlurayRangeCache();  // stops and joins the worker

    BlurayRemoteSource source;
    RangeCachePolicy policy;
    int64_t input_quota = 0;

    // Under cache_lock.
    std::mutex cache_lock;
    WindowBuffer cache_buffer;
    int32_t cache_valid = 0;
    int64_t cache_base = 0;
    RangePrecacheRuntimeSnapshot cache_stamp{};
    uint32_t read_phase = kPhaseDiscMetadata;
    uint64_t phase_generation = 0;
    bool landing_committed = false;
    std::atomic<uint8_t> stale_source_access{0};  // set under cache_lock, consumed without it

    // The prefetch worker; every field below `prefetch_lock` is guarded by it.
    WindowBuffer prefetch_buffer;
    std::thread worker;
    bool worker_started = false;
    std::atomic<uint8_t> abort{0};  // set once, never cleared
    std::mutex prefetch_lock;
    std::condition_variable prefetch_cond;
    uint32_t state = 0;
    bool requested = false;
    int64_t target = 0;
    uint64_t generation = 0;
    RangePrecacheRuntimeSnapshot request_stamp{};
    bool ready = false;
    int64_t prefetch_base = 0;
    int32_t prefetch_valid = 0;
    RangePrecacheRuntimeSnapshot ready_stamp{};
    int32_t demand_joiners = 0;
    // What the prefetch buffer holds whether or not it is offered as ready: the worker's next
    // fetch keeps what of it falls in its window.
    HeldWindow held{};
    bool deferred = false;
    int64_t deferred_target = 0;
    uint64_t deferred_generation = 0;
    RangePrecacheRuntimeSnapshot deferred_stamp{};
    PrefetchLastError last_error{};

    int64_t image_size() const { return source.disc_size > 0 ? source.disc_size : 0; }
};

// Chooses the policy from a fresh source-access snapshot, allocates the windows, emits
// "ovra_bluray_range_cache_policy_selected" and starts the worker when the policy prefetches.
// Null when the URL is empty or a window cannot be allocated. A worker that cannot start leaves
// the cache usable without prefetching.
std::unique_ptr<BlurayRangeCache> bluray_range_cache_create(BlurayRemoteSource source);
// Frees the cache (its destructor stops and joins the worker); the pointer is cleared. Null is a
// no-op.
void bluray_range_cache_free(std::unique_ptr<BlurayRangeCache>* cache);

// libbluray's block reader for a remote image: blocks delivered, 0 at the image end, -1 on error.
int bluray_http_read_blocks(BlurayRangeCache* cache, void* buffer, int32_t first_block, int32_t count);
// Fills the primary window at `offset` (cache lock held): bytes now in the window, 0 when nothing
// can be fetched, or a negative error.
int32_t bluray_http_fill_cache_locked(BlurayRangeCache* cache, int64_t offset, int32_t demand,
                                      BlurayDeferredDiagnostics* collector);

// Builds `plan` in `buffer`, whose start holds `held` (current; see WindowPlan): the contiguous
// bytes from the plan's base now in the buffer, or a negative error (0: nothing) when none.
// `result` covers the network fetches: the failing one when a gap failed.
int32_t bluray_assemble_window(BlurayRangeCache* cache, uint8_t* buffer, const WindowPlan& plan, const HeldWindow& held,
                               const RangePrecacheRuntimeSnapshot& entry, BlurayFetchResult* result);

// Fetches [offset, offset + length) of the image into `buffer` under the entry stamp: bytes
// fetched or a negative error; `result` is always filled. Split over parallel range requests
// when the fetch is 32 MiB or more and a video seek recovery is pending.
int32_t bluray_http_fetch_range(BlurayRangeCache* cache, int64_t offset, uint8_t* buffer, int32_t length,
                                const RangePrecacheRuntimeSnapshot& entry, BlurayFetchResult* result);
int32_t bluray_http_fetch_range_single(BlurayRangeCache* cache, int64_t offset, uint8_t* buffer, int32_t length,
                                       const RangePrecacheRuntimeSnapshot& entry, BlurayFetchResult* result);
// 0, 5 (aborted) or 6 (stale runtime) for a fetch planned under `entry`.
uint32_t bluray_http_fetch_interrupt_reason(BlurayRangeCache* cache, const RangePrecacheRuntimeSnapshot& entry);

// Stamp currency (1 current, 0 stale; a rejection record is kept when there is room), and the
// window's invalidation.
int bluray_check_range_precache_result_deferred_emit(BlurayRangeCache* cache, const RangePrecacheRuntimeSnapshot& stamp,
                                                     const char* operation, BlurayDeferredDiagnostics* collector);
void bluray_cache_is_current_locked(BlurayRangeCache* cache, const char* operation,
                                    BlurayDeferredDiagnostics* collector);
void bluray_invalidate_cache_with_reason_locked(BlurayRangeCache* cache, const char* reason,
                                                BlurayDeferredDiagnostics* collector);
void bluray_record_range_cache_evicted(BlurayDeferredDiagnostics* collector, const char* reason, int64_t base,
                                       int32_t bytes, const RangePrecacheRuntimeSnapshot& stamp);
void bluray_record_range_cache_fetch(BlurayDeferredDiagnostics* collector, const char* operation, int64_t base,
                                     const BlurayFetchResult& result, const RangePrecacheRuntimeSnapshot& stamp);

// ---- Read phases (the title stream reader and the time seek call these) -----------------------

ReadPhaseEntry bluray_read_phase_snapshot(BlurayRangeCache* cache);
// After a title read delivered data: promotes to "title_stream" unless a seek recovery is still
// settling (the entry taken before the read must be the same committed recovery); a deferral is
// logged when log_deferral is set.
void bluray_note_title_read_success(BlurayRangeCache* cache, const ReadPhaseEntry& before, const char* source,
                                    bool log_deferral);
void bluray_promote_http_read_phase_if_playback_ready_locked(BlurayRangeCache* cache, const char* source);
// Enters "title_seek_recovery" for a time seek.
void bluray_enter_seek_recovery_phase(BlurayRangeCache* cache, const char* source);
// Warms the window at libbluray's byte position after a time seek, then commits the landing:
// 0, -7 (aborted or join timeout) or -11 (stale source access).
int32_t bluray_seek_warm_cache(BlurayRangeCache* cache, int64_t byte_position);
// 1 when a block read stopped on a stale source access since the last call (the flag clears).
int32_t bluray_consume_range_cache_stale(BlurayRangeCache* cache);

// ---- Diagnostics --------------------------------------------------------------------------

void bluray_emit_deferred_diagnostics(BlurayRangeCache* cache, BlurayDeferredDiagnostics* collector);
void bluray_emit_range_cache_fetch_completed(BlurayRangeCache* cache, const char* operation, int64_t base,
                                             const BlurayFetchResult& result,
                                             const RangePrecacheRuntimeSnapshot& stamp);

// The owner's "video seek recovery pending" answer; false without an owner.
bool bluray_video_seek_recovery_pending(const BlurayRangeCache* cache);

}  // namespace ovra::media::bluray
