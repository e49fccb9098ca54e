// The block reader over the primary window, cache fills sized by the read phase, the window's
// currency against the source access, the read phases and the time seek's warm-up.
extern "C" {
#include <libavutil/error.h>
}

#include <atomic>
#include <cstring>

#include "core/media/bluray/prefetch.h"
#include "core/media/log.h"

namespace ovra::media::bluray {

using ovra::log::kTagBluray;

namespace {

// Serves block reads from one window of the image held in memory and refills that window when a
// read falls outside it. A read checks the window's stamp against the source, copies what
// overlaps, then takes over a prefetch or fetches by itself. Fetch size depends on the read phase,
// which a seek lowers and a later successful title read raises again. Window, stamp and phase
// share cache_lock, and functions ending in _locked expect the caller to hold it. Diagnostics are
// gathered in a collector under the lock and emitted after it is released.
constexpr int32_t kMetadataFetchLimit = static_cast<int32_t>(4 * kMiB);
constexpr int32_t kRecoveryFetchLimit = static_cast<int32_t>(8 * kMiB);
constexpr int32_t kDefaultReadTrigger = static_cast<int32_t>(8 * kMiB);

// Rounds down to a multiple of kAlign, and negative offsets become 0, so a window base is never
// negative.
int64_t align_down(int64_t offset) { return offset < 0 ? 0 : offset / kAlign * kAlign; }

// Bytes past the window's base that a read must reach before the next prefetch is requested. An
// explicit policy value wins; otherwise it is an eighth of the capacity but at least 8 MiB. A 128
// MiB window gives 16 MiB, while a 32 MiB window gives 8 MiB because its eighth is only 4 MiB.
int32_t read_trigger(const BlurayRangeCache& c) {
    if (c.policy.trigger > 0) return c.policy.trigger;
    if (c.policy.cache_capacity < 1) return kDefaultReadTrigger;
    const int32_t eighth = c.policy.cache_capacity / 8;
    return eighth > kDefaultReadTrigger ? eighth : kDefaultReadTrigger;
}

// How many bytes a fill at `offset` fetches in the current phase.
int32_t fill_size_locked(const BlurayRangeCache& c, int64_t offset, int64_t base, int32_t demand) {
    // A pending video seek recovery keeps fetches small even if the phase already says title
    // stream.
    const bool recovery = bluray_video_seek_recovery_pending(&c);
    if (c.read_phase == kPhaseTitleStream && !recovery) return c.policy.cache_capacity;
    const int64_t limit =
        c.read_phase == kPhaseTitleSeekRecovery || recovery ? kRecoveryFetchLimit : kMetadataFetchLimit;
    // The distance from the aligned base counts as well, because the fetch starts at base and must
    // still reach the end of the demand.
    int64_t need = (offset - base) + (demand >= 1 ? demand : kBlockBytes);
    // At least 1 MiB is planned, plus 1 MiB of read-ahead. A demand of a few KiB on an aligned
    // offset thus becomes 2 MiB before rounding. A 5 MiB demand becomes 6 MiB, which the metadata
    // limit cuts to 4 MiB; the read loop then fills again for the rest.
    need = (need > kMiB ? need : kMiB) + kMiB;
    int64_t fetch = need < limit ? need : limit;
    fetch = (fetch + kAlign - 1) / kAlign * kAlign;
    // Rounding up may pass the limit, so the caps come after it. The capacity cap is last because
    // the result must fit the window buffer.
    if (fetch > limit) fetch = limit;
    if (fetch > c.policy.cache_capacity) fetch = c.policy.cache_capacity;
    return static_cast<int32_t>(fetch);
}

// Captures the source state that a later currency check compares against. Without a demuxer the
// stamp is a default one, which that check accepts.
RangePrecacheRuntimeSnapshot stamp_now(const BlurayRangeCache& c) {
    return c.source.demuxer ? ovra_demuxer_range_precache_runtime_snapshot(c.source.demuxer)
                            : RangePrecacheRuntimeSnapshot{};
}

// True once the demuxer has chosen a video or audio stream; index 0 is a valid stream, hence the
// comparison with >= 0.
bool playback_ready(const BlurayRangeCache& c) {
    const OvraDemuxerContext* d = c.source.demuxer;
    return d && (d->open.video_stream >= 0 || d->open.audio_stream.load() >= 0);
}

}  // namespace

const char* read_phase_name(uint32_t phase) {
    static const char* const kNames[] = {"disc_metadata", "title_seek_recovery", "title_stream"};
    // The phase is unsigned, so this single upper bound keeps the index inside the table.
    return phase <= kPhaseTitleStream ? kNames[phase] : "unknown";
}

// Asks the demuxer's owner through an optional callback. A null cache, demuxer, owner or callback
// counts as no recovery pending.
bool bluray_video_seek_recovery_pending(const BlurayRangeCache* c) {
    const OvraDemuxerContext* d = c ? c->source.demuxer : nullptr;
    return d && d->owner && d->video_seek_recovery_pending && d->video_seek_recovery_pending(d->owner) != 0;
}

// Returns 1 when data stamped with `stamp` may still be used and 0 when the source has moved on.
// Without a demuxer there is nothing to compare, so the answer is 1. A full or null collector
// loses the record but does not change the verdict.
int bluray_check_range_precache_result_deferred_emit(BlurayRangeCache* c, const RangePrecacheRuntimeSnapshot& stamp,
                                                     const char* operation, BlurayDeferredDiagnostics* collector) {
    if (!c->source.demuxer) return 1;
    RangePrecacheRuntimeSnapshot current{};
    uint32_t source_reason = 0;
    const uint32_t reason =
        ovra_demuxer_check_range_precache_result(c->source.demuxer, &stamp, &current, &source_reason);
    if (reason == 0) return 1;
    if (collector && collector->rejection_count < BlurayDeferredDiagnostics::kRejections) {
        RejectionRecord& r = collector->rejections[collector->rejection_count++];
        r.operation = operation;
        r.reason = reason;
        r.source_reason = source_reason;
        r.entry = stamp;
        r.current = current;
    }
    return 0;
}

void bluray_record_range_cache_evicted(BlurayDeferredDiagnostics* collector, const char* reason, int64_t base,
                                       int32_t bytes, const RangePrecacheRuntimeSnapshot& stamp) {
    if (!collector || collector->record_count >= BlurayDeferredDiagnostics::kRecords) return;
    RangeCacheRecord& r = collector->records[collector->record_count++];
    // Slots are reused after an emit, which resets just the counts, so old contents are cleared
    // before the new fields are set.
    r = RangeCacheRecord{};
    r.eviction = true;
    r.text = reason ? reason : "cache_invalidated";
    r.base = base;
    r.bytes = bytes;
    r.stamp = stamp;
}

void bluray_record_range_cache_fetch(BlurayDeferredDiagnostics* collector, const char* operation, int64_t base,
                                     const BlurayFetchResult& result, const RangePrecacheRuntimeSnapshot& stamp) {
    if (!collector || collector->record_count >= BlurayDeferredDiagnostics::kRecords) return;
    RangeCacheRecord& r = collector->records[collector->record_count++];
    // The eviction flag keeps its default here, and that is how the emitter tells a fetch from an
    // eviction.
    r = RangeCacheRecord{};
    r.text = operation;
    r.base = base;
    r.result = result;
    r.stamp = stamp;
}

// Empties the window by setting cache_valid to 0; the buffer stays allocated for the next fill. An
// already empty window records no eviction, so calling this twice is harmless.
void bluray_invalidate_cache_with_reason_locked(BlurayRangeCache* c, const char* reason,
                                                BlurayDeferredDiagnostics* collector) {
    if (c->cache_valid > 0)
        bluray_record_range_cache_evicted(collector, reason, c->cache_base, c->cache_valid, c->cache_stamp);
    c->cache_valid = 0;
    c->cache_base = 0;
    c->cache_stamp = RangePrecacheRuntimeSnapshot{};
}

// Drops the window if its stamp is stale. Nothing is returned, so callers must test cache_valid
// again afterwards.
void bluray_cache_is_current_locked(BlurayRangeCache* c, const char* operation, BlurayDeferredDiagnostics* collector) {
    if (c->cache_valid < 1) return;
    if (bluray_check_range_precache_result_deferred_emit(c, c->cache_stamp, operation, collector)) return;
    OVRA_LOG(kInfo, kTagBluray,
             "ovra_bluray_cache_rejected_stale_range_precache operation=%s base_offset=%lld valid=%d", operation,
             static_cast<long long>(c->cache_base), c->cache_valid);
    bluray_invalidate_cache_with_reason_locked(c, "stale_range_precache", collector);
}

// Replaces the window with data fetched from the aligned base. The positive result counts bytes
// from that base, not from `offset`. 0 means the offset lies at or past the end of the image,
// kErrStale means the source changed meanwhile, and other values below 1 are fetch failures.
int32_t bluray_http_fill_cache_locked(BlurayRangeCache* c, int64_t offset, int32_t demand,
                                      BlurayDeferredDiagnostics* collector) {
    if (!c || !c->cache_buffer || c->policy.cache_capacity < 1) return -1;
    const int64_t base = align_down(offset);
    int32_t fetch = fill_size_locked(*c, offset < 0 ? 0 : offset, base, demand);
    const int64_t size = c->image_size();
    // A size below 1 means the length is unknown, so the fetch is not clamped. With a known size
    // the last window is shortened to end exactly at the image's end.
    if (size > 0) {
        if (base >= size) return 0;
        if (base + fetch > size) fetch = static_cast<int32_t>(size - base);
    }
    if (fetch < 1) return 0;
    OVRA_LOG(
        kInfo, kTagBluray, "ovra_bluray_http_fetch_plan phase=%s demand_bytes=%d offset=%lld base=%lld fetch_bytes=%d",
        read_phase_name(c->read_phase), demand, static_cast<long long>(offset), static_cast<long long>(base), fetch);
    // Must be taken before the transfer. The check after it compares this stamp with the current
    // state, so a change during the fetch is noticed; a stamp taken later would hide it.
    const RangePrecacheRuntimeSnapshot entry = stamp_now(*c);
    HeldWindow held;
    const WindowPlan plan = bluray_prepare_fill_locked(c, offset, base, base + fetch, &held, collector);
    // The plan has the final say on the length, so the short-read test below compares with what
    // was planned, not with the first estimate.
    fetch = plan.length();
    BlurayFetchResult result;
    const int32_t got = bluray_assemble_window(c, c->cache_buffer.get(), plan, held, entry, &result);
    // Recorded before the result is examined, so failed and cancelled fills are reported too.
    bluray_record_range_cache_fetch(collector, "bluray_http_cache_fill", base, result, entry);
    if (result.failure_reason == static_cast<uint32_t>(FetchFailure::kStaleRuntime)) {
        OVRA_LOG(
            kInfo, kTagBluray,
            "ovra_bluray_http_cache_fill_cancelled_stale_runtime offset=%lld requested=%d entry_seek_generation=%llu",
            static_cast<long long>(offset), fetch, static_cast<unsigned long long>(entry.seek_generation));
        // The assembly was given the window's own buffer, so after a failed fill the old base and
        // length can no longer be relied on to describe its contents. Each failing exit therefore
        // empties the window.
        bluray_invalidate_cache_with_reason_locked(c, "cache_fill_stale_runtime", collector);
        return kErrStale;
    }
    if (got < 1) {
        char text[AV_ERROR_MAX_STRING_SIZE] = "unknown";
        if (result.av_error < 0) av_strerror(result.av_error, text, sizeof text);
        OVRA_LOG(kWarning, kTagBluray,
                 "ovra_bluray_http_cache_fill_error offset=%lld requested=%d fetched=%d failure_reason=%s av_error=%d "
                 "errno=%d terminal_ret=%d error=%s",
                 static_cast<long long>(offset), fetch, result.fetched,
                 bluray_http_fetch_failure_reason_name(result.failure_reason), result.av_error, result.error_number,
                 result.terminal_ret, text);
        bluray_invalidate_cache_with_reason_locked(c, "cache_fill_error", collector);
        return got;
    }
    // A short read is not an error: the bytes that arrived become a smaller window, and a later
    // read past its end triggers another fill.
    if (got < fetch) {
        OVRA_LOG(kWarning, kTagBluray,
                 "libbluray(http): short range read at %lld, requested=%d got=%d failure_reason=%s av_error=%d "
                 "terminal_ret=%d",
                 static_cast<long long>(base), fetch, got, bluray_http_fetch_failure_reason_name(result.failure_reason),
                 result.av_error, result.terminal_ret);
    }
    // The transfer itself may succeed although the source moved on while it ran; such data is
    // discarded here, before it is published.
    if (!bluray_check_range_precache_result_deferred_emit(c, entry, "bluray_http_cache_fill", collector)) {
        OVRA_LOG(kInfo, kTagBluray, "ovra_bluray_http_cache_fill_rejected_stale_range_precache offset=%lld fetched=%d",
                 static_cast<long long>(offset), got);
        bluray_invalidate_cache_with_reason_locked(c, "cache_fill_stale_range_precache", collector);
        return kErrStale;
    }
    // Base, length and stamp change together, and only after the checks above, so they describe
    // the same bytes. The stamp is the one from before the fetch.
    c->cache_base = base;
    c->cache_valid = got;
    c->cache_stamp = entry;
    if (c->read_phase == kPhaseTitleStream) bluray_request_next_prefetch_for_cache_locked(c, base, collector);
    return got;
}

// Copies `count` blocks and returns how many whole blocks were delivered. Each pass of the loop
// either copies from the window, brings in a new window and tries again, or stops with an error. A
// request crossing the window's end is thus served in several pieces.
int bluray_http_read_blocks(BlurayRangeCache* c, void* buffer, int32_t first_block, int32_t count) {
    if (!c || !buffer || first_block < 0 || count < 1) return -1;
    auto* out = static_cast<uint8_t*>(buffer);
    const int64_t wanted = static_cast<int64_t>(count) * kBlockBytes;
    int64_t delivered = 0;
    int32_t error = 0;
    BlurayDeferredDiagnostics collector;
    {
        std::lock_guard lock(c->cache_lock);
        while (delivered < wanted) {
            const int64_t position = static_cast<int64_t>(first_block) * kBlockBytes + delivered;
            // Repeated on every pass, since the source can change between two copies of the same
            // request.
            if (c->cache_valid > 0) bluray_cache_is_current_locked(c, "bluray_http_cache_hit", &collector);
            if (c->cache_valid > 0 && position >= c->cache_base && position < c->cache_base + c->cache_valid) {
                const int64_t in_window = c->cache_base + c->cache_valid - position;
                const int64_t n = in_window < wanted - delivered ? in_window : wanted - delivered;
                std::memcpy(out + delivered, c->cache_buffer.get() + (position - c->cache_base),
                            static_cast<size_t>(n));
                delivered += n;
                // Measured from the window's base to the end of this copy. With an 8 MiB trigger,
                // a copy ending 7 MiB in requests nothing, and one ending 8 MiB in asks for the
                // next window.
                if (c->cache_valid > 0 && position + n - c->cache_base >= read_trigger(*c)) {
                    bluray_request_next_prefetch_for_cache_locked(c, c->cache_base, &collector);
                }
                continue;
            }
            const int32_t acquired = bluray_acquire_prefetch_for_demand_locked(c, position, &collector);
            // The position is looked up again rather than copied here, so a handed-over window
            // passes the same currency and range tests as any other.
            if (acquired > 0) continue;
            // After an abort, a join timeout or a stale source, a direct fetch must not follow.
            // Other results below 1 just mean that no prefetch could serve the position, and the
            // fill below takes over.
            if (acquired == AVERROR_EXIT || acquired == kErrJoinTimeout || acquired == kErrStale) {
                error = acquired;
                break;
            }
            const int32_t filled =
                bluray_http_fill_cache_locked(c, position, static_cast<int32_t>(wanted - delivered), &collector);
            if (filled < 1) {
                error = filled;
                break;
            }
        }
        // Set even when some blocks were delivered, because the return value then shows just a
        // short count and the staleness would be lost.
        if (error == kErrStale) c->stale_source_access.store(1);
    }
    bluray_emit_deferred_diagnostics(c, &collector);
    if (delivered == wanted) return count;
    // Rounded down to whole blocks: two and a half delivered blocks are reported as 2. An error
    // reaches the return value only if not even one block was completed; 0 then stands for the end
    // of the image.
    const auto blocks = static_cast<int>(delivered / kBlockBytes);
    if (blocks > 0) return blocks;
    return error < 0 ? -1 : 0;
}

// The exchange reads and clears the flag in one step, so each stale report is consumed once.
int32_t bluray_consume_range_cache_stale(BlurayRangeCache* c) {
    return c && c->stale_source_access.exchange(0) ? 1 : 0;
}

ReadPhaseEntry bluray_read_phase_snapshot(BlurayRangeCache* c) {
    std::lock_guard lock(c->cache_lock);
    return ReadPhaseEntry{true, c->read_phase, c->phase_generation, c->landing_committed ? 1 : 0};
}

// Switches to full-window fetches once a stream is open. Does nothing if the phase is already
// title stream, so repeated calls are cheap and start no second prefetch.
void bluray_promote_http_read_phase_if_playback_ready_locked(BlurayRangeCache* c, const char* source) {
    if (c->read_phase == kPhaseTitleStream || !playback_ready(*c)) return;
    const uint32_t from = c->read_phase;
    c->read_phase = kPhaseTitleStream;
    OVRA_LOG(kInfo, kTagBluray, "ovra_bluray_http_read_phase_transition from=%s to=title_stream source=%s",
             read_phase_name(from), source);
    const int64_t end = c->cache_base + c->cache_valid;
    // Starts the prefetch where the current window ends, unless that is already the end of the
    // image. An unknown image size does not prevent it.
    if (c->cache_valid > 0 && (c->image_size() < 1 || end < c->image_size())) {
        bluray_request_prefetch_locked(c, end, nullptr);
    }
}

// Promotes the phase after a title read, using the snapshot taken when that read began. Outside
// seek recovery the snapshot is not consulted.
void bluray_note_title_read_success(BlurayRangeCache* c, const ReadPhaseEntry& before, const char* source,
                                    bool log_deferral) {
    std::lock_guard lock(c->cache_lock);
    if (c->read_phase != kPhaseTitleSeekRecovery) {
        bluray_promote_http_read_phase_if_playback_ready_locked(c, source);
        return;
    }
    // A read that began before a seek must not end that seek's recovery. If it entered at
    // generation 5 and the seek has since set 6, the promotion is deferred. The landing must also
    // have been committed both at entry and now.
    if (before.phase == kPhaseTitleSeekRecovery && before.landing_committed &&
        before.generation == c->phase_generation && c->landing_committed) {
        bluray_promote_http_read_phase_if_playback_ready_locked(c, source);
        return;
    }
    if (!log_deferral) return;
    OVRA_LOG(kInfo, kTagBluray,
             "ovra_bluray_http_read_phase_promotion_deferred source=%s entry_phase=%s entry_generation=%llu "
             "current_generation=%llu entry_landing_committed=%d current_landing_committed=%d",
             source, read_phase_name(before.phase), static_cast<unsigned long long>(before.generation),
             static_cast<unsigned long long>(c->phase_generation), before.landing_committed ? 1 : 0,
             c->landing_committed ? 1 : 0);
}

void bluray_enter_seek_recovery_phase(BlurayRangeCache* c, const char* source) {
    const RangePrecacheRuntimeSnapshot s = stamp_now(*c);
    std::lock_guard lock(c->cache_lock);
    const uint32_t from = c->read_phase;
    uint64_t generation = c->source.demuxer ? s.seek_generation : 0;
    // Falls back to counting up when the demuxer is absent or reports 0, so phase_generation still
    // changes: 4 becomes 5.
    if (generation == 0) generation = c->phase_generation + 1;
    c->phase_generation = generation;
    c->read_phase = kPhaseTitleSeekRecovery;
    // Blocks promotion until the warm-up for this seek has succeeded.
    c->landing_committed = false;
    OVRA_LOG(kInfo, kTagBluray,
             "ovra_bluray_http_read_phase_transition from=%s to=title_seek_recovery source=%s max_fetch_bytes=%d "
             "phase_generation=%llu landing_committed=0",
             read_phase_name(from), source, kRecoveryFetchLimit, static_cast<unsigned long long>(generation));
}

// Makes the window cover the seek target. Call it after entering seek recovery, since it commits
// the landing only in that phase.
int32_t bluray_seek_warm_cache(BlurayRangeCache* c, int64_t position) {
    const int64_t aligned = align_down(position);
    BlurayDeferredDiagnostics collector;
    int32_t warmed = 0;
    int32_t answer = 0;
    bool hit = false;
    {
        std::lock_guard lock(c->cache_lock);
        if (c->cache_valid > 0) bluray_cache_is_current_locked(c, "bluray_seek_cache_hit", &collector);
        if (c->cache_valid > 0 && position >= c->cache_base && position < c->cache_base + c->cache_valid) {
            hit = true;
            OVRA_LOG(kDebug, kTagBluray, "bluray seek cache hit: byte_pos=%lld in cache [%lld..%lld]",
                     static_cast<long long>(position), static_cast<long long>(c->cache_base),
                     static_cast<long long>(c->cache_base + c->cache_valid));
        } else {
            bluray_invalidate_cache_with_reason_locked(c, "seek_target_outside_window", &collector);
            answer = bluray_acquire_prefetch_for_demand_locked(c, aligned, &collector);
            if (answer > 0) {
                warmed = c->cache_valid;
            } else if (answer != AVERROR_EXIT && answer != kErrJoinTimeout && answer != kErrStale) {
                // A demand of one block keeps this fetch small while in recovery.
                const int32_t filled = bluray_http_fill_cache_locked(c, aligned, kBlockBytes, &collector);
                if (filled > 0) warmed = filled;
                // Other fill failures leave the answer alone: warming is optional, so the seek
                // still succeeds and later reads fetch for themselves.
                if (filled == AVERROR_EXIT || filled == kErrStale) answer = filled;
            }
        }
    }
    const auto p = static_cast<long long>(position);
    const auto a = static_cast<long long>(aligned);
    if (answer == AVERROR_EXIT || answer == kErrJoinTimeout || answer == kErrStale) {
        if (answer == AVERROR_EXIT) {
            OVRA_LOG(kInfo, kTagBluray, "bluray seek cache warm aborted: byte_pos=%lld aligned=%lld", p, a);
        } else if (answer == kErrJoinTimeout) {
            OVRA_LOG(kWarning, kTagBluray,
                     "bluray seek cache warm join timed out without duplicate Range: byte_pos=%lld aligned=%lld "
                     "timeout_ms=%d",
                     p, a, 15000);
        } else {
            OVRA_LOG(kInfo, kTagBluray,
                     "bluray seek cache warm rejected stale source access: byte_pos=%lld aligned=%lld", p, a);
        }
        bluray_emit_deferred_diagnostics(c, &collector);
        // Leaves before the landing is committed, so the phase cannot be promoted on the strength
        // of this seek.
        return answer == kErrStale ? -11 : -7;
    }
    if (!hit) {
        if (warmed > 0) {
            OVRA_LOG(kInfo, kTagBluray, "bluray seek cache warmed: byte_pos=%lld aligned=%lld filled=%dMB", p, a,
                     static_cast<int>(warmed / kMiB));
        } else {
            OVRA_LOG(kWarning, kTagBluray,
                     "bluray seek cache warm fallback: byte_pos=%lld aligned=%lld warmed=%d "
                     "prefetch=deferred_until_title_stream",
                     p, a, warmed);
        }
    }
    bluray_emit_deferred_diagnostics(c, &collector);
    // The lock was released for the diagnostics, so the phase is tested again before the landing
    // is committed.
    std::lock_guard lock(c->cache_lock);
    if (c->read_phase == kPhaseTitleSeekRecovery) {
        c->landing_committed = true;
        OVRA_LOG(kInfo, kTagBluray, "ovra_bluray_http_seek_recovery_landing_committed source=%s phase_generation=%llu",
                 "bluray_seek_target_cache_committed", static_cast<unsigned long long>(c->phase_generation));
    }
    return 0;
}

}  // namespace ovra::media::bluray
