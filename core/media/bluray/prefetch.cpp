// The prefetch worker: its request queue of one pending request and one deferred latest intent,
// the fetch loop, the readers' demand acquisition (exchange, join or fetch yourself) and abort.
extern "C" {
#include <libavutil/error.h>
#include <libavutil/time.h>
}

#include <chrono>
#include <limits>
#include <system_error>
#include <utility>

#include "core/media/bluray/prefetch.h"
#include "core/media/log.h"

namespace ovra::media::bluray {

using ovra::log::kTagBluray;
using Lock = std::unique_lock<std::mutex>;
using Clock = std::chrono::steady_clock;

namespace {

// Longest sleep of a joining reader. The external abort flag and the join timeout are not
// signalled through the condition variable, so the reader has to wake up to notice them.
constexpr std::chrono::milliseconds kJoinStep{120};
constexpr int64_t kJoinTimeoutMs = 15000;
std::atomic<int64_t> g_join_timeout_ms{0};

// Zero or a negative override selects the default.
int64_t join_timeout_ms() {
    const int64_t shortened = g_join_timeout_ms.load();
    return shortened > 0 ? shortened : kJoinTimeoutMs;
}

// Rounds down to a multiple of kAlign: kAlign + 5 gives kAlign, and negative offsets give 0.
int64_t align_down(int64_t offset) { return offset < 0 ? 0 : offset / kAlign * kAlign; }

unsigned long long u64(uint64_t v) { return static_cast<unsigned long long>(v); }
long long i64(int64_t v) { return static_cast<long long>(v); }

// Size of one prefetch window. The cache capacity stands in when no prefetch capacity is set.
int32_t window_bytes(const BlurayRangeCache& c) {
    return c.policy.prefetch_capacity >= 1 ? c.policy.prefetch_capacity : c.policy.cache_capacity;
}

// The stamp ties a request or result to the seek state it was made under. Without a demuxer it is
// an empty snapshot.
RangePrecacheRuntimeSnapshot stamp_now(const BlurayRangeCache& c) {
    return c.source.demuxer ? ovra_demuxer_range_precache_runtime_snapshot(c.source.demuxer)
                            : RangePrecacheRuntimeSnapshot{};
}

bool external_abort(const BlurayRangeCache& c) { return c.source.external_abort && c.source.external_abort->load(); }

// Callers hold prefetch_lock here, so the check is given a collector whose contents are emitted
// later, once the lock is released.
bool current(BlurayRangeCache* c, const RangePrecacheRuntimeSnapshot& stamp, const char* operation,
             BlurayDeferredDiagnostics* collector) {
    return bluray_check_range_precache_result_deferred_emit(c, stamp, operation, collector) != 0;
}

// Needs prefetch_lock. The transition is logged with the other fields as they stand, so callers
// update target, requested and ready before they call this. Setting the same state again logs
// nothing.
void bluray_prefetch_set_state_locked(BlurayRangeCache* c, PrefetchState next, const char* reason) {
    const uint32_t from = c->state;
    c->state = static_cast<uint32_t>(next);
    if (from == c->state) return;
    OVRA_LOG(kDebug, kTagBluray,
             "ovra_bluray_prefetch_state_transition from=%s to=%s reason=%s target_offset=%lld base_offset=%lld "
             "valid=%d requested=%d ready=%d generation=%llu",
             prefetch_state_name(from), prefetch_state_name(c->state), reason ? reason : "unknown", i64(c->target),
             i64(c->prefetch_base), c->prefetch_valid, c->requested ? 1 : 0, c->ready ? 1 : 0, u64(c->generation));
}

// Withdraws the offer only. The bytes and c->held stay as they are, so the worker can still reuse
// them for its next window.
void clear_ready_locked(BlurayRangeCache* c) {
    c->ready = false;
    c->prefetch_base = 0;
    c->prefetch_valid = 0;
    c->ready_stamp = RangePrecacheRuntimeSnapshot{};
}

// The held bytes of the prefetch buffer become its ready result.
void offer_held_locked(BlurayRangeCache* c) {
    // An empty held window gives no ready result. c->held itself is kept, so the same bytes can
    // serve a demand as the ready window or the worker as material for its next fetch.
    c->ready = c->held.valid > 0;
    c->prefetch_base = c->held.base;
    c->prefetch_valid = c->held.valid;
    c->ready_stamp = c->held.stamp;
    c->last_error = PrefetchLastError{};
}

// Joiners count as well: between the end of a fetch and the joiner's wakeup the state is already
// done, but the window must stay in place until the joiner takes it.
bool in_flight_locked(const BlurayRangeCache& c) {
    return c.requested || c.state == static_cast<uint32_t>(PrefetchState::kRequested) ||
           c.state == static_cast<uint32_t>(PrefetchState::kFetching) || c.demand_joiners > 0;
}

// The window is half open: base 1000 with 500 valid bytes holds offsets 1000 to 1499.
bool ready_contains_locked(const BlurayRangeCache& c, int64_t offset) {
    return c.ready && c.prefetch_valid >= 1 && offset >= c.prefetch_base && offset < c.prefetch_base + c.prefetch_valid;
}

// A record without an event stands for "nothing to report" and is left alone, which lets callers
// pass their record on unconditionally.
void bluray_attach_current_prefetch_runtime(BlurayRangeCache* c, LatestIntentRecord* record) {
    if (!record->event) return;
    record->current = stamp_now(*c);
    record->has_current_runtime = true;
}

// Copies target and generations as they are at the call, so the order relative to changes of c
// matters. The caller adds the offsets of its own case.
LatestIntentRecord intent(BlurayRangeCache* c, const char* event, const char* operation, const char* reason,
                          const RangePrecacheRuntimeSnapshot* entry) {
    LatestIntentRecord r;
    r.event = event;
    r.operation = operation;
    r.reason = reason;
    r.active_target_offset = c->target;
    r.prefetch_generation = c->generation;
    r.deferred_generation = c->deferred_generation;
    if (entry) {
        r.entry = *entry;
        r.has_entry_runtime = true;
    }
    return r;
}

// Records beyond the collector's capacity are dropped without a log line.
void bluray_record_prefetch_latest_intent_diagnostic(BlurayDeferredDiagnostics* collector,
                                                     const LatestIntentRecord& record) {
    if (!collector || !record.event || collector->intent_count >= BlurayDeferredDiagnostics::kIntents) return;
    collector->intents[collector->intent_count++] = record;
}

// Turns the deferred intent into the pending request, or drops it when its stamp no longer holds;
// the deferred slot is empty afterwards either way. It does not wake the worker: both callers run
// notify_all after it.
void bluray_promote_deferred_prefetch_request_locked(BlurayRangeCache* c, const char* reason,
                                                     LatestIntentRecord* record, BlurayDeferredDiagnostics* collector) {
    if (!c->deferred) return;
    const RangePrecacheRuntimeSnapshot stamp = c->deferred_stamp;
    if (current(c, stamp, "bluray_prefetch_deferred_request_promote", collector)) {
        c->target = c->deferred_target;
        // Takes the number given out at deferral. With generation 7 active and 8 deferred, the
        // request runs as 8, which keeps log lines of the two apart.
        c->generation = c->deferred_generation;
        c->request_stamp = stamp;
        c->requested = true;
        clear_ready_locked(c);
        c->last_error = PrefetchLastError{};
        bluray_prefetch_set_state_locked(c, PrefetchState::kRequested, "deferred_request_promoted");
        OVRA_LOG(kInfo, kTagBluray,
                 "ovra_bluray_prefetch_deferred_request_promoted reason=%s target_offset=%lld generation=%llu", reason,
                 i64(c->deferred_target), u64(c->deferred_generation));
        *record = intent(c, "ovra_bluray_prefetch_deferred_request_promoted",
                         "bluray_prefetch_deferred_request_promoted", reason, &stamp);
    } else {
        const RangePrecacheRuntimeSnapshot now = stamp_now(*c);
        OVRA_LOG(kInfo, kTagBluray,
                 "ovra_bluray_prefetch_deferred_request_discarded_stale reason=%s target_offset=%lld generation=%llu "
                 "seek_generation=%llu range_precache_generation=%llu",
                 reason, i64(c->deferred_target), u64(c->deferred_generation), u64(now.seek_generation),
                 u64(now.range_precache_generation));
        *record = intent(c, "ovra_bluray_prefetch_deferred_request_discarded_stale",
                         "bluray_prefetch_deferred_request_discarded_stale", reason, &stamp);
    }
    record->target_offset = c->deferred_target;
    record->latest_intent_generation = c->deferred_generation;
    // Still before the slot is cleared, because the record and the log lines above read the
    // deferred fields.
    bluray_attach_current_prefetch_runtime(c, record);
    c->deferred = false;
    c->deferred_stamp = RangePrecacheRuntimeSnapshot{};
}

// Both locks held: takes over a ready window containing `offset` by exchanging the buffers.
int bluray_swap_ready_prefetch_to_cache_locked(BlurayRangeCache* c, int64_t offset,
                                               BlurayDeferredDiagnostics* collector, int64_t* old_base,
                                               int32_t* old_valid, RangePrecacheRuntimeSnapshot* old_stamp) {
    if (!ready_contains_locked(*c, offset)) return 0;
    // A window fetched before a seek may contain the offset and still be refused. It is withdrawn
    // here so that the next demand does not meet it again.
    if (!current(c, c->ready_stamp, "bluray_prefetch_wait_result", collector)) {
        OVRA_LOG(kInfo, kTagBluray,
                 "ovra_bluray_prefetch_atomic_acquire_rejected_stale offset=%lld base=%lld valid=%d generation=%llu",
                 i64(offset), i64(c->prefetch_base), c->prefetch_valid, u64(c->generation));
        clear_ready_locked(c);
        c->last_error = PrefetchLastError{};
        bluray_prefetch_set_state_locked(c, PrefetchState::kIdle, "atomic_acquire_rejected_stale_range_precache");
        return 0;
    }
    *old_base = c->cache_base;
    *old_valid = c->cache_valid;
    *old_stamp = c->cache_stamp;
    // Exchanges the buffer pointers, not the bytes, so base, valid count and stamp of both windows
    // have to move along. With the cache at [0, +100) and the ready window at [100, +100), a
    // demand for 100 leaves [100, +100) in the cache and [0, +100) as the held window.
    c->cache_buffer.swap(c->prefetch_buffer);
    c->cache_base = c->prefetch_base;
    c->cache_valid = c->prefetch_valid;
    c->cache_stamp = c->ready_stamp;
    clear_ready_locked(c);
    // The old primary window now lies in the second buffer: it stays ready for the next miss there
    // (libbluray goes back to the disc's file system between clips) until a new request needs it.
    c->held = HeldWindow{*old_base, *old_valid, *old_stamp};
    // An empty old window has nothing worth offering, so the prefetch side goes idle.
    if (*old_valid < 1) {
        bluray_prefetch_set_state_locked(c, PrefetchState::kIdle, "atomic_demand_acquire");
        return 1;
    }
    offer_held_locked(c);
    bluray_prefetch_set_state_locked(c, PrefetchState::kDone, "atomic_demand_acquire_primary_retained");
    return 1;
}

// Needs prefetch_lock. A result that names no reason gets one from ret: negative becomes
// kReadFailed with that code, zero becomes kEmptyRead with AVERROR_EOF.
void record_last_error_locked(BlurayRangeCache* c, int64_t base, int32_t length, int32_t ret,
                              const BlurayFetchResult& r, const RangePrecacheRuntimeSnapshot& stamp) {
    PrefetchLastError e;
    e.failure_reason = r.failure_reason;
    int32_t av = r.av_error;
    if (e.failure_reason == 0) {
        e.failure_reason = static_cast<uint32_t>(ret < 0 ? FetchFailure::kReadFailed : FetchFailure::kEmptyRead);
        av = ret < 0 ? ret : AVERROR_EOF;
    }
    // An error record always carries a negative code, since the text lookups test for av_error <
    // 0.
    e.av_error = av < 0 ? av : -5;
    e.error_number = r.error_number;
    e.terminal_ret = r.terminal_ret;
    e.offset = base;
    e.requested = length;
    e.fetched = r.fetched;
    e.completed_at_us = r.completed_at_us != 0 ? r.completed_at_us : av_gettime_relative();
    c->last_error = e;
    c->ready_stamp = stamp;
    bluray_prefetch_set_state_locked(c, PrefetchState::kError, "thread_fetch_error");
    char text[AV_ERROR_MAX_STRING_SIZE] = "unknown";
    if (e.av_error < 0) av_strerror(e.av_error, text, sizeof text);
    OVRA_LOG(kWarning, kTagBluray,
             "ovra_bluray_prefetch_error generation=%llu offset=%lld requested=%d fetched=%d failure_reason=%s "
             "av_error=%d errno=%d terminal_ret=%d error=%s url_present=%d",
             u64(c->generation), i64(base), length, e.fetched, bluray_http_fetch_failure_reason_name(e.failure_reason),
             e.av_error, e.error_number, e.terminal_ret, text, c->source.url.empty() ? 0 : 1);
}

// One fetch of the worker, without any lock.
int32_t fetch_window(BlurayRangeCache* c, int64_t base, int32_t length, uint8_t* buffer, const HeldWindow& held,
                     const RangePrecacheRuntimeSnapshot& stamp, BlurayFetchResult* result) {
    *result = BlurayFetchResult{};
    result->requested = length;
    const int64_t size = c->image_size();
    // Nothing to read at or past the image's end. The result is 0 bytes, but the failure reason
    // makes the worker record it as an error rather than as an empty success.
    if ((size > 0 && base >= size) || length == 0) {
        result->av_error = AVERROR_EOF;
        result->failure_reason = static_cast<uint32_t>(FetchFailure::kRangeEmpty);
        result->completed_at_us = av_gettime_relative();
        return 0;
    }
    // The negative return keeps the worker from treating this as a result, and the reason tells it
    // apart from a failed read.
    if (!buffer) {
        result->av_error = -12;
        result->error_number = 12;
        result->failure_reason = static_cast<uint32_t>(FetchFailure::kMissingBuffer);
        result->completed_at_us = av_gettime_relative();
        return -12;
    }
    // held describes bytes already lying in this same buffer. The plan works out which of them
    // fall inside the new window and can be kept.
    const WindowPlan plan = bluray_plan_window(base, base + length, held, window_bytes(*c));
    return bluray_assemble_window(c, buffer, plan, held, stamp, result);
}

// Emission needs the lock released, so any state may have changed on return. The worker therefore
// calls this last in its turn and then tests abort and requested afresh. With nothing collected
// the lock is not given up.
void emit_collected(BlurayRangeCache* c, Lock& lock, BlurayDeferredDiagnostics* collector) {
    if (collector->rejection_count == 0 && collector->intent_count == 0 && collector->record_count == 0) return;
    lock.unlock();
    bluray_emit_deferred_diagnostics(c, collector);
    *collector = BlurayDeferredDiagnostics{};
    lock.lock();
}

// One turn takes the request under the lock, fetches without it, publishes the outcome under it,
// promotes a deferred intent and wakes the waiters. The lock is free only while waiting, fetching
// and emitting, and whatever the fetch needs is copied out beforehand.
void bluray_prefetch_thread_func(BlurayRangeCache* c) {
    Lock lock(c->prefetch_lock);
    BlurayDeferredDiagnostics collector;
    while (!c->abort.load()) {
        // Tested in a loop because wakeups may be spurious or meant for joiners. A request made
        // while the worker was busy is seen without waiting.
        while (!c->requested && !c->abort.load()) {
            // Done and error persist while the worker waits, because a ready window or a recorded
            // error may still be consumed. With joiners present the state is left for them to
            // read.
            if (c->demand_joiners == 0 && c->state != static_cast<uint32_t>(PrefetchState::kDone) &&
                c->state != static_cast<uint32_t>(PrefetchState::kError)) {
                bluray_prefetch_set_state_locked(c, PrefetchState::kIdle, "wait_for_request");
            }
            c->prefetch_cond.wait(lock);
        }
        if (c->abort.load()) break;
        // Copies, because abort and new intents can change the shared fields while the lock is
        // free.
        const int64_t target = c->target;
        const RangePrecacheRuntimeSnapshot stamp = c->request_stamp;
        // Taken out of c, since the fetch is about to overwrite the buffer and the shared
        // description would no longer be true. The local copy still tells the fetch what it can
        // keep.
        HeldWindow held = std::exchange(c->held, HeldWindow{});
        // Bytes from before a seek are not mixed into the new window.
        if (held.valid > 0 && !current(c, held.stamp, "bluray_prefetch_held_bytes", &collector)) held = HeldWindow{};
        c->requested = false;
        clear_ready_locked(c);
        c->last_error = PrefetchLastError{};
        // Must be set before the lock is released. It makes new requests defer, lets demands join
        // and keeps bluray_prepare_fill_locked from swapping the buffer away while it is being
        // written.
        bluray_prefetch_set_state_locked(c, PrefetchState::kFetching, "thread_fetch_begin");
        // The raw pointer remains valid without the lock: with ready cleared no demand can
        // exchange the buffer, and the fetching state holds off the fill.
        uint8_t* buffer = c->prefetch_buffer.get();
        lock.unlock();

        const int64_t base = align_down(target);
        int64_t length = window_bytes(*c);
        const int64_t size = c->image_size();
        // The last window ends with the image: with 400 bytes left and a window of 1000, length is
        // 400. An unknown size (0 or less) leaves the full window.
        if (size > 0 && base < size && base + length > size) length = size - base;
        BlurayFetchResult result;
        const int32_t ret = fetch_window(c, base, static_cast<int32_t>(length), buffer, held, stamp, &result);
        // Runs before the lock is taken again, so joiners and requesters are not held up by it.
        bluray_emit_range_cache_fetch_completed(c, "bluray_prefetch_result", base, result, stamp);

        lock.lock();
        // Read once under the lock, so that the branches below agree even if an abort arrives
        // meanwhile.
        const bool aborted = c->abort.load();
        // A seek during the fetch makes even a complete result useless. c->held was emptied at the
        // start of the turn and stays empty, so these bytes are neither offered nor reused.
        if (!current(c, stamp, "bluray_prefetch_result", &collector) && !aborted) {
            clear_ready_locked(c);
            c->last_error = PrefetchLastError{};
            bluray_prefetch_set_state_locked(c, PrefetchState::kIdle, "thread_fetch_rejected_stale_range_precache");
            OVRA_LOG(kInfo, kTagBluray,
                     "ovra_bluray_prefetch_result_rejected_stale_range_precache generation=%llu offset=%lld "
                     "requested=%d fetched=%d failure_reason=%s",
                     u64(c->generation), i64(base), static_cast<int>(length), result.fetched,
                     bluray_http_fetch_failure_reason_name(result.failure_reason));
        } else if (ret > 0 && result.failure_reason == 0 && !aborted) {
            // Uses ret, not length: after a short read only the bytes that arrived are offered.
            c->held = HeldWindow{base, ret, stamp};
            offer_held_locked(c);
            bluray_prefetch_set_state_locked(c, PrefetchState::kDone, "thread_fetch_done");
            OVRA_LOG(kDebug, kTagBluray,
                     "ovra_bluray_prefetch_result generation=%llu offset=%lld requested=%d fetched=%d state=%s "
                     "failure_reason=%s",
                     u64(c->generation), i64(base), static_cast<int>(length), ret, prefetch_state_name(c->state),
                     bluray_http_fetch_failure_reason_name(result.failure_reason));
        } else {
            c->ready = false;
            c->prefetch_valid = 0;
            // An abort is not a read failure, so it leaves no error record for a demand to report.
            if (aborted || (length == 0 && result.failure_reason == 0)) {
                bluray_prefetch_set_state_locked(c, PrefetchState::kIdle, "thread_fetch_empty_or_abort");
            } else {
                record_last_error_locked(c, base, static_cast<int32_t>(length), ret, result, stamp);
            }
        }
        // With a joiner waiting the deferred intent is left alone. Promoting it would change
        // target and generation and withdraw the ready window before the joiner could take it;
        // bluray_acquire_prefetch_for_demand_locked promotes it after the join.
        if (c->deferred && c->demand_joiners == 0) {
            LatestIntentRecord record;
            if (aborted) {
                OVRA_LOG(kInfo, kTagBluray,
                         "ovra_bluray_prefetch_deferred_request_aborted reason=%s target_offset=%lld generation=%llu",
                         "thread_abort_latest_intent", i64(c->deferred_target), u64(c->deferred_generation));
                // Built before the slot is cleared, since it copies the deferred stamp and
                // generation.
                record = intent(c, "ovra_bluray_prefetch_deferred_request_aborted",
                                "bluray_prefetch_deferred_request_aborted", "thread_abort_latest_intent",
                                &c->deferred_stamp);
                record.target_offset = c->deferred_target;
                bluray_attach_current_prefetch_runtime(c, &record);
                c->deferred = false;
            } else {
                bluray_promote_deferred_prefetch_request_locked(c, "thread_fetch_complete_latest_intent", &record,
                                                                &collector);
            }
            bluray_record_prefetch_latest_intent_diagnostic(&collector, record);
        }
        // Sent once state, window and error are final, so a joiner that wakes up can decide at
        // once.
        c->prefetch_cond.notify_all();
        emit_collected(c, lock, &collector);
    }
}

}  // namespace

// Indexed by the raw state value, so the order has to match PrefetchState.
const char* prefetch_state_name(uint32_t state) {
    static const char* const kNames[] = {"idle", "requested", "fetching", "done", "error"};
    return state <= 4 ? kNames[state] : "unknown";
}

// Passing zero or less restores the default timeout.
void set_prefetch_join_timeout_for_testing(std::chrono::milliseconds timeout) {
    g_join_timeout_ms.store(timeout.count());
}

// Judges by the planned window, not by bytes present, so it also works for a fetch still under
// way. In an image of 600 bytes with a window of 1000 from 0, position 599 is covered and 600 is
// not.
int bluray_prefetch_block_covers_request(const BlurayRangeCache* c, int64_t block_start, int64_t position) {
    if (block_start < 0) return 0;
    const int32_t window = window_bytes(*c);
    if (window < 1) return 0;
    // Caps the end at the largest int64_t where the addition would overflow.
    int64_t end = block_start > std::numeric_limits<int64_t>::max() - window ? std::numeric_limits<int64_t>::max()
                                                                             : block_start + window;
    if (c->image_size() > 0 && end > c->image_size()) end = c->image_size();
    return position >= block_start && position < end ? 1 : 0;
}

// On failure worker_started stays false, so requests return early and demands get 0, which leaves
// reading to the demand side alone.
bool bluray_start_prefetch_worker(BlurayRangeCache* c) {
    try {
        c->worker = std::thread(bluray_prefetch_thread_func, c);
    } catch (const std::system_error& e) {
        OVRA_LOG(kWarning, kTagBluray, "libbluray(prefetch): thread start failed error=%d", e.code().value());
        return false;
    }
    // Set only after the thread exists. The worker itself does not read the flag, so it may
    // already be running by then.
    std::lock_guard lock(c->prefetch_lock);
    c->worker_started = true;
    return true;
}

// Signals only and returns without waiting for a fetch in progress; the join belongs to
// bluray_stop_prefetch_worker. Nothing in the worker code clears the abort flag again.
void bluray_abort_prefetch_worker(BlurayRangeCache* c) {
    if (!c) return;
    Lock lock(c->prefetch_lock);
    // Raised under the lock: otherwise the worker could test the flag, miss the wakeup and then
    // sleep on.
    c->abort.store(1);
    bluray_prefetch_set_state_locked(c, PrefetchState::kError, "stop_threads_abort");
    c->prefetch_cond.notify_all();
    // Copied out so that logging happens without the lock.
    const bool started = c->worker_started;
    const uint32_t state = c->state;
    const bool requested = c->requested, ready = c->ready;
    const int32_t last_error = c->last_error.av_error;
    lock.unlock();
    OVRA_LOG(kInfo, kTagBluray,
             "libbluray(prefetch): abort signaled from stop_threads path started=%d state=%s requested=%d ready=%d "
             "last_error=%d",
             started ? 1 : 0, prefetch_state_name(state), requested ? 1 : 0, ready ? 1 : 0, last_error);
}

// Must run before the cache is destroyed, because the worker uses c until it is joined. It repeats
// the abort signal, so an earlier bluray_abort_prefetch_worker is not required.
void bluray_stop_prefetch_worker(BlurayRangeCache* c) {
    Lock lock(c->prefetch_lock);
    c->abort.store(1);
    bluray_prefetch_set_state_locked(c, PrefetchState::kError, "ctx_free_abort");
    c->prefetch_cond.notify_all();
    const bool started = c->worker_started;
    const uint32_t state = c->state;
    const bool requested = c->requested, ready = c->ready;
    const int32_t last_error = c->last_error.av_error;
    lock.unlock();
    OVRA_LOG(kInfo, kTagBluray, "libbluray(prefetch): abort signaled from ctx_free path");
    // Joining a thread that was never started would throw. This also makes a second stop return
    // here.
    if (!started) return;
    OVRA_LOG(kInfo, kTagBluray,
             "libbluray(prefetch): join begin reason=%s state=%s requested=%d ready=%d abort=%d last_error=%d",
             "bluray_ctx_free", prefetch_state_name(state), requested ? 1 : 0, ready ? 1 : 0, 1, last_error);
    const auto begin = Clock::now();
    // The lock must be free, since the worker needs it to finish its turn. The wait can last as
    // long as the fetch under way.
    c->worker.join();
    lock.lock();
    c->worker_started = false;
    lock.unlock();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count();
    OVRA_LOG(kInfo, kTagBluray, "libbluray(prefetch): join done reason=%s (%lld ms)", "bluray_ctx_free",
             static_cast<long long>(ms));
}

// Aims at the block following the cached window, measured by its valid bytes or, when it is empty,
// by the full capacity. An end inside a block is rounded down, so that block is fetched again as a
// whole.
void bluray_request_next_prefetch_for_cache_locked(BlurayRangeCache* c, int64_t window_base,
                                                   BlurayDeferredDiagnostics* collector) {
    if (c->policy.cache_capacity < 1 || !c->policy.prefetch || c->read_phase != kPhaseTitleStream) return;
    const int64_t end = window_base + (c->cache_valid > 0 ? c->cache_valid : c->policy.cache_capacity);
    // A window that reaches the image's end has no next one (its last block is not whole).
    if (c->image_size() > 0 && end >= c->image_size()) return;
    bluray_request_prefetch_locked(c, align_down(end), collector);
}

// Takes prefetch_lock itself, so the caller must not hold it. The intent passes two checks of the
// seek state, one before the lock and one under it, and then becomes the pending request, goes to
// the deferred slot or is dropped because a window already serves it.
void bluray_request_prefetch_locked(BlurayRangeCache* c, int64_t offset, BlurayDeferredDiagnostics* collector) {
    if (!c->policy.prefetch) return;
    {
        std::lock_guard lock(c->prefetch_lock);
        if (!c->worker_started) return;
    }
    const RangePrecacheRuntimeSnapshot entry = stamp_now(*c);
    const bool recovery = bluray_video_seek_recovery_pending(c);
    // Prefetching needs a settled seek: a complete, consistent snapshot, a decided method, the
    // title stream phase and no recovery pending. A refused intent is not queued, so the reader
    // has to ask again.
    if (!c->source.demuxer || !entry.complete || !entry.seek_method_consistent ||
        entry.demux_seek_method == OVRA_SEEK_METHOD_PENDING || c->read_phase != kPhaseTitleStream || recovery) {
        OVRA_LOG(kInfo, kTagBluray,
                 "ovra_bluray_prefetch_suppressed_during_seek_recovery requested_offset=%lld phase=%s "
                 "seek_generation=%llu runtime_consistent=%d demux_method_consistent=%d demux_method=%s",
                 i64(offset), read_phase_name(c->read_phase), u64(entry.seek_generation), entry.complete,
                 entry.seek_method_consistent, ovra_demux_seek_method_name(entry.demux_seek_method));
        return;
    }
    const int64_t target = align_down(offset);
    Lock lock(c->prefetch_lock);
    // A seek may have started between the first snapshot and the lock. Any change of transaction
    // or generation drops the intent, since its offset belongs to the earlier position.
    const RangePrecacheRuntimeSnapshot now = stamp_now(*c);
    if (!now.complete || !now.seek_method_consistent || now.demux_seek_method == OVRA_SEEK_METHOD_PENDING ||
        now.seek_transaction_id != entry.seek_transaction_id || now.seek_generation != entry.seek_generation ||
        now.range_precache_generation != entry.range_precache_generation) {
        OVRA_LOG(kInfo, kTagBluray,
                 "ovra_bluray_prefetch_admission_rejected_runtime_changed requested_offset=%lld "
                 "entry_seek_generation=%llu current_seek_generation=%llu",
                 i64(offset), u64(entry.seek_generation), u64(now.seek_generation));
        return;
    }
    LatestIntentRecord record;
    // The worker is not fetching and no reader waits for a window, so the request fields can be
    // rewritten directly.
    if (c->state != static_cast<uint32_t>(PrefetchState::kFetching) && c->demand_joiners == 0) {
        // Not picked up yet, with three outcomes: the same window with a valid stamp stays as it
        // is, the same window with an old stamp is renewed, and a different window replaces the
        // target.
        if (c->state == static_cast<uint32_t>(PrefetchState::kRequested)) {
            if (bluray_prefetch_block_covers_request(c, c->target, target)) {
                if (current(c, c->request_stamp, "bluray_prefetch_request_existing_request", collector)) return;
                OVRA_LOG(kInfo, kTagBluray,
                         "ovra_bluray_prefetch_existing_request_rejected_stale_range_precache requested=%lld "
                         "target=%lld generation=%llu",
                         i64(offset), i64(c->target), u64(c->generation));
                c->requested = false;
                c->request_stamp = RangePrecacheRuntimeSnapshot{};
                bluray_prefetch_set_state_locked(c, PrefetchState::kIdle,
                                                 "request_rejected_existing_request_stale_range_precache");
            } else {
                OVRA_LOG(kInfo, kTagBluray,
                         "ovra_bluray_prefetch_pending_request_retargeted requested=%lld previous_target=%lld "
                         "generation=%llu previous_seek_generation=%llu previous_range_precache_generation=%llu "
                         "current_seek_generation=%llu current_range_precache_generation=%llu",
                         i64(offset), i64(c->target), u64(c->generation), u64(c->request_stamp.seek_generation),
                         u64(c->request_stamp.range_precache_generation), u64(now.seek_generation),
                         u64(now.range_precache_generation));
                // The only direct request that gets an event; in the other cases the record stays
                // empty and is not collected. It is built while c->target still holds the previous
                // target.
                record =
                    intent(c, "ovra_bluray_prefetch_pending_request_retargeted",
                           "bluray_prefetch_pending_request_retargeted", "requested_target_changed_before_fetch", &now);
                record.previous_target_offset = c->target;
            }
        }
        // The bytes are already there: with a valid stamp no fetch is needed, otherwise the window
        // is withdrawn and requested again.
        if (ready_contains_locked(*c, target)) {
            if (current(c, c->ready_stamp, "bluray_prefetch_request_existing_result", collector)) return;
            OVRA_LOG(kInfo, kTagBluray,
                     "ovra_bluray_prefetch_existing_result_rejected_stale_range_precache requested=%lld base=%lld "
                     "valid=%d generation=%llu",
                     i64(offset), i64(c->prefetch_base), c->prefetch_valid, u64(c->generation));
            clear_ready_locked(c);
            c->last_error = PrefetchLastError{};
            bluray_prefetch_set_state_locked(c, PrefetchState::kIdle, "request_rejected_existing_stale_range_precache");
        }
        c->target = target;
        c->requested = true;
        clear_ready_locked(c);
        // Every accepted request gets a new generation, by which logs and joiners tell it from
        // earlier ones.
        c->generation += 1;
        c->request_stamp = now;
        // The newer intent replaces any deferred one.
        c->deferred = false;
        c->deferred_stamp = RangePrecacheRuntimeSnapshot{};
        c->last_error = PrefetchLastError{};
        bluray_prefetch_set_state_locked(c, PrefetchState::kRequested, "read_thread_request");
        // One wakeup is enough, because without joiners the worker is the only possible waiter.
        c->prefetch_cond.notify_one();
        record.requested_offset = offset;
        record.target_offset = target;
        record.prefetch_generation = c->generation;
        lock.unlock();
        bluray_attach_current_prefetch_runtime(c, &record);
        bluray_record_prefetch_latest_intent_diagnostic(collector, record);
        return;
    }
    // The worker is fetching or a reader waits for its result, so the active target must not
    // change. If that window covers the new target and is still valid, nothing needs to be added.
    const bool covers = bluray_prefetch_block_covers_request(c, c->target, target) != 0;
    const bool active_current = current(c, c->request_stamp, "bluray_prefetch_request_active_fetch", collector);
    if (covers && active_current) return;
    // The waiting intent already leads to the same window.
    if (c->deferred && bluray_prefetch_block_covers_request(c, c->deferred_target, target) &&
        current(c, c->deferred_stamp, "bluray_prefetch_request_existing_deferred", collector)) {
        return;
    }
    // There is a single slot, so a later intent overwrites an earlier one. With generation 7
    // active the first deferral gets 8 and a second one 9; promotion then moves straight from 7 to
    // 9.
    c->deferred_generation = (c->deferred ? c->deferred_generation : c->generation) + 1;
    // No wakeup here: the worker promotes the slot when its fetch ends, or the demand side does so
    // after a join.
    c->deferred = true;
    c->deferred_target = target;
    c->deferred_stamp = now;
    OVRA_LOG(kInfo, kTagBluray,
             "ovra_bluray_prefetch_reordered_while_fetching requested=%lld active_target=%lld active_covers=%d "
             "active_current=%d active_generation=%llu deferred_generation=%llu",
             i64(offset), i64(c->target), covers ? 1 : 0, active_current ? 1 : 0, u64(c->generation),
             u64(c->deferred_generation));
    record = intent(c, "ovra_bluray_prefetch_reordered_while_fetching", "bluray_prefetch_reordered_while_fetching",
                    "fetching_latest_intent_deferred", &now);
    record.requested_offset = offset;
    record.target_offset = target;
    record.latest_intent_generation = c->deferred_generation;
    record.active_covers = covers;
    record.active_current = active_current;
    lock.unlock();
    bluray_attach_current_prefetch_runtime(c, &record);
    bluray_record_prefetch_latest_intent_diagnostic(collector, record);
}

// Returns 1 when the window is now the primary cache, 0 when the caller has to fetch by itself, -1
// when the joined fetch failed, and otherwise kErrStale, kErrJoinTimeout or AVERROR_EXIT. It may
// sleep on the condition variable, and takes prefetch_lock itself.
int32_t bluray_acquire_prefetch_for_demand_locked(BlurayRangeCache* c, int64_t offset,
                                                  BlurayDeferredDiagnostics* collector) {
    // Taken before the lock and compared again on entry and after a join, so a seek in between
    // turns the outcome into kErrStale.
    const RangePrecacheRuntimeSnapshot entry = stamp_now(*c);
    Lock lock(c->prefetch_lock);
    if (!c->worker_started) return 0;
    int32_t result = 0;
    bool exchanged = false;
    int64_t old_base = 0;
    int32_t old_valid = 0;
    RangePrecacheRuntimeSnapshot old_stamp{};
    LatestIntentRecord record;
    const auto covered = [&] { return bluray_prefetch_block_covers_request(c, c->target, offset) != 0; };
    const auto in_flight = [&] {
        return c->state == static_cast<uint32_t>(PrefetchState::kRequested) ||
               c->state == static_cast<uint32_t>(PrefetchState::kFetching);
    };
    if (!current(c, entry, "bluray_prefetch_demand_acquire_entry", collector)) {
        result = kErrStale;
    } else if (bluray_swap_ready_prefetch_to_cache_locked(c, offset, collector, &old_base, &old_valid, &old_stamp)) {
        exchanged = true;
        result = 1;
    } else if (in_flight() && covered() && current(c, c->request_stamp, "bluray_prefetch_demand_join", collector)) {
        // The lock is released during the wait, so the generation shows afterwards whether it is
        // still the same request.
        const uint64_t joined = c->generation;
        // While this is above zero, new requests are deferred, the worker leaves the deferred slot
        // alone and a fill cannot swap the buffers. The joined window thus stays available until
        // it is taken.
        c->demand_joiners += 1;
        OVRA_LOG(kInfo, kTagBluray, "ovra_bluray_prefetch_demand_join offset=%lld target=%lld generation=%llu state=%s",
                 i64(offset), i64(c->target), u64(joined), prefetch_state_name(c->state));
        const auto begin = Clock::now();
        int64_t last_note_s = 0;
        const auto waiting = [&] {
            return !c->abort.load() && !external_abort(*c) && c->generation == joined && in_flight() && covered();
        };
        while (waiting()) {
            // A notification only leads back to the condition; the timeout, progress and stamp
            // checks below run when a step passes without one.
            if (c->prefetch_cond.wait_until(lock, Clock::now() + kJoinStep) != std::cv_status::timeout) continue;
            if (!waiting()) break;
            const int64_t waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count();
            if (waited >= join_timeout_ms()) {
                OVRA_LOG(kWarning, kTagBluray,
                         "ovra_bluray_prefetch_demand_join_timeout offset=%lld generation=%llu timeout_ms=%d",
                         i64(offset), u64(joined), 15000);
                result = kErrJoinTimeout;
                break;
            }
            // One note per full second at most: at 1080 ms the quotient 1 exceeds 0 and is logged,
            // at 1200 ms it is still 1 and stays quiet.
            if (waited / 1000 > last_note_s) {
                last_note_s = waited / 1000;
                OVRA_LOG(kInfo, kTagBluray,
                         "ovra_bluray_prefetch_demand_join_waiting offset=%lld state=%s generation=%llu wait_ms=%lld",
                         i64(offset), prefetch_state_name(c->state), u64(joined), static_cast<long long>(waited));
            }
            // A seek has overtaken the joined request, so waiting on is pointless. The checks
            // after the loop choose the result.
            if (!current(c, c->request_stamp, "bluray_prefetch_demand_join_wait", collector)) break;
        }
        // Has to precede the promotion test near the end, which requires that no joiner is left.
        c->demand_joiners -= 1;
        const auto wait_ms =
            static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count());
        // The order matters: a timeout keeps its own code, then abort, a changed generation and a
        // changed seek state are ruled out before the window is exchanged.
        if (result == kErrJoinTimeout) {
            OVRA_LOG(kDebug, kTagBluray, "ovra_bluray_prefetch_wait_done offset=%lld state=%s result=%d wait_ms=%lld",
                     i64(offset), prefetch_state_name(c->state), result, wait_ms);
        } else if (c->abort.load() || external_abort(*c)) {
            result = AVERROR_EXIT;
        } else if (c->generation != joined) {
            OVRA_LOG(kInfo, kTagBluray,
                     "ovra_bluray_prefetch_demand_join_generation_changed offset=%lld joined_generation=%llu "
                     "current_generation=%llu",
                     i64(offset), u64(joined), u64(c->generation));
            result = kErrStale;
        } else if (!current(c, entry, "bluray_prefetch_demand_join_completion", collector)) {
            result = kErrStale;
        } else if (bluray_swap_ready_prefetch_to_cache_locked(c, offset, collector, &old_base, &old_valid,
                                                              &old_stamp)) {
            exchanged = true;
            result = 1;
        } else if (c->state == static_cast<uint32_t>(PrefetchState::kError) &&
                   bluray_prefetch_block_covers_request(c, c->last_error.offset, offset)) {
            // A reference into c, so the log line has to come before last_error is cleared.
            const PrefetchLastError& e = c->last_error;
            char text[AV_ERROR_MAX_STRING_SIZE] = "unknown";
            if (e.av_error < 0) av_strerror(e.av_error, text, sizeof text);
            OVRA_LOG(kWarning, kTagBluray,
                     "ovra_bluray_prefetch_read_fallback offset=%lld requested=%d fetched=%d failure_reason=%s "
                     "av_error=%d errno=%d terminal_ret=%d error=%s completed_at_us=%lld wait_ms=%lld",
                     i64(offset), e.requested, e.fetched, bluray_http_fetch_failure_reason_name(e.failure_reason),
                     e.av_error, e.error_number, e.terminal_ret, text, i64(e.completed_at_us), wait_ms);
            // The error is consumed by this demand, so a later one does not report it again.
            c->last_error = PrefetchLastError{};
            bluray_prefetch_set_state_locked(c, PrefetchState::kIdle, "read_fallback_after_error");
            result = -1;
        } else {
            OVRA_LOG(kInfo, kTagBluray,
                     "ovra_bluray_prefetch_demand_join_without_result offset=%lld state=%s generation=%llu",
                     i64(offset), prefetch_state_name(c->state), u64(c->generation));
            // The fetch ended without a window containing the offset, for example because a short
            // read stopped before it.
            result = kErrStale;
        }
    } else if (c->deferred && bluray_prefetch_block_covers_request(c, c->deferred_target, offset) &&
               current(c, c->deferred_stamp, "bluray_prefetch_deferred_request_demand_consume", collector)) {
        // The demand will read this range itself, since result stays 0, so the deferred prefetch
        // for it would only read the same bytes twice.
        OVRA_LOG(kInfo, kTagBluray,
                 "ovra_bluray_prefetch_deferred_request_consumed_by_demand offset=%lld deferred_target=%lld "
                 "generation=%llu",
                 i64(offset), i64(c->deferred_target), u64(c->deferred_generation));
        record = intent(c, "ovra_bluray_prefetch_deferred_request_consumed_by_demand",
                        "bluray_prefetch_deferred_request_demand_consume", "demand_became_physical_owner",
                        &c->deferred_stamp);
        record.requested_offset = offset;
        record.target_offset = c->deferred_target;
        record.latest_intent_generation = c->deferred_generation;
        bluray_attach_current_prefetch_runtime(c, &record);
        c->deferred = false;
        c->deferred_stamp = RangePrecacheRuntimeSnapshot{};
    }
    // Picks up an intent the worker left because of the joiner. Promotion withdraws a window just
    // retained by the exchange, but its bytes remain in c->held for the worker to reuse.
    if (c->demand_joiners == 0 && c->deferred && !in_flight() && !c->abort.load()) {
        bluray_promote_deferred_prefetch_request_locked(c, "demand_join_not_consumed_latest_intent", &record,
                                                        collector);
    }
    // Wakes the worker for a promoted request and lets other joiners test their conditions again.
    c->prefetch_cond.notify_all();
    lock.unlock();
    if (exchanged) {
        // Uses the values saved before the exchange, because the cache fields already describe the
        // new window.
        bluray_record_range_cache_evicted(collector, "prefetch_atomic_demand_acquire", old_base, old_valid, old_stamp);
        OVRA_LOG(kDebug, kTagBluray,
                 "libbluray(prefetch): prefetch_swap_promoted atomic demand acquire at %lld, cache=[%lld, +%d]",
                 i64(offset), i64(c->cache_base), c->cache_valid);
    }
    bluray_record_prefetch_latest_intent_diagnostic(collector, record);
    return result;
}

// Decides which buffer a demand fill writes to. Either it fills the primary buffer in place, or it
// swaps, parks the primary window as the ready result and fills the other buffer. On return *held
// describes the bytes now in cache_buffer, and the returned plan is made for exactly those.
WindowPlan bluray_prepare_fill_locked(BlurayRangeCache* c, int64_t offset, int64_t base, int64_t end, HeldWindow* held,
                                      BlurayDeferredDiagnostics* collector) {
    const int32_t capacity = c->policy.cache_capacity;
    const HeldWindow primary{c->cache_base, c->cache_valid, c->cache_stamp};
    const WindowPlan in_place = bluray_plan_window(base, end, primary, capacity);
    *held = primary;
    if (!c->policy.prefetch || !c->prefetch_buffer) return in_place;
    Lock lock(c->prefetch_lock);
    // The abort flag needs its own test: signalling an abort sets the state to error although the
    // worker may still be writing into the buffer.
    if (!c->worker_started || c->abort.load() || in_flight_locked(*c)) return in_place;
    HeldWindow second = c->held;
    if (second.valid > 0 && !current(c, second.stamp, "bluray_http_cache_fill_held_bytes", collector)) {
        second = HeldWindow{};
    }
    // The primary window moved aside still holds what lies after the demand: the fill stops there.
    const int64_t moved_end = primary.valid > 0 && primary.base > offset && primary.base < end ? primary.base : end;
    const WindowPlan moved = bluray_plan_window(base, moved_end, second, capacity);
    // Compares what each choice throws away. If filling in place loses 800 bytes of the primary
    // window and moving loses 700 of the second, the buffers are swapped; at equal loss the fill
    // stays in place.
    if (second.valid - moved.kept() >= primary.valid - in_place.kept()) return in_place;
    c->cache_buffer.swap(c->prefetch_buffer);
    // The buffer now holds the second window's bytes, so the old base and count must not describe
    // it. The cache stays empty until the fill has been completed.
    c->cache_base = 0;
    c->cache_valid = 0;
    c->cache_stamp = RangePrecacheRuntimeSnapshot{};
    c->held = primary;
    // Makes the former primary window available to the next demand there by a mere exchange,
    // without another read.
    offer_held_locked(c);
    bluray_prefetch_set_state_locked(c, PrefetchState::kDone, "cache_fill_primary_retained");
    OVRA_LOG(kDebug, kTagBluray,
             "libbluray(prefetch): primary window retained for fill at %lld, held=[%lld, +%d] fill=[%lld, %lld)",
             i64(offset), i64(primary.base), primary.valid, i64(moved.base), i64(moved.end));
    *held = second;
    return moved;
}

}  // namespace ovra::media::bluray
