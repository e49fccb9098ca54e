// The range cache's diagnostic events: completed fetches, evictions, range-precache rejections
// and the prefetch queue's latest-intent records. Emitted with no Blu-ray lock held and only when
// the demuxer has a player.
#include "core/media/bluray/prefetch.h"
#include "core/media/bluray/bluray_diagnostics.h"

namespace ovra::media::bluray {

namespace {

// Turns the records gathered by the cache into diagnostic events for the demuxer. Callers fill a
// collector while holding their lock and hand it over after releasing it; it is then walked kind
// by kind and its counts are reset for reuse. Evictions, fetches and intents need a demuxer with
// an owner, while rejections need just the demuxer. Shared helpers add the policy and the source
// stamp, so fetch and eviction events carry the same context fields.
bool has_player(const BlurayRangeCache* c) { return c && c->source.demuxer && c->source.demuxer->owner; }

void add_policy_fields(DiagFields& f, const BlurayRangeCache& c) {
    bluray_diag_add_int64(&f, "cache_capacity_bytes", c.policy.cache_capacity);
    bluray_diag_add_bool(&f, "prefetch_enabled", c.policy.prefetch);
    bluray_diag_add_int64(&f, "prefetch_capacity_bytes", c.policy.prefetch_capacity);
    bluray_diag_add_int64(&f, "effective_cache_quota_bytes", c.policy.effective_quota);
    bluray_diag_add_string(&f, "policy_source", c.policy.source);
    bluray_diag_add_string(&f, "policy_reason", c.policy.reason);
}

// Writes the state saved with the record, not the state at the time of emission. For an eviction
// that is the stamp the window was filled under, and for a cache fill the one taken before the
// transfer.
void add_stamp_fields(DiagFields& f, const RangePrecacheRuntimeSnapshot& s) {
    bluray_diag_add_int64(&f, "seek_transaction_id", static_cast<int64_t>(s.seek_transaction_id));
    bluray_diag_add_int64(&f, "seek_generation", static_cast<int64_t>(s.seek_generation));
    bluray_diag_add_int64(&f, "range_precache_generation", static_cast<int64_t>(s.range_precache_generation));
    bluray_diag_add_int64(&f, "url_generation", s.source.url_generation);
    bluray_diag_add_int64(&f, "range_hint_generation", s.source.range_hint_generation);
    bluray_diag_add_int64(&f, "cache_quota_bytes", s.source.cache_quota_bytes);
    // The false selects the entry side of the runtime fields; the intent event below passes true
    // for its current side.
    bluray_diag_add_range_runtime_fields(&f, false, s);
    bluray_diag_add_int64(&f, "snapshot_sequence", static_cast<int64_t>(s.source.sequence));
}

void emit_evicted(BlurayRangeCache* c, const RangeCacheRecord& r) {
    // An eviction that removed no bytes is not worth an event.
    if (r.bytes < 1) return;
    DiagFields f;
    bluray_diag_add_string(&f, "operation", "bluray_range_cache_evicted");
    bluray_diag_add_string(&f, "eviction_reason", r.text);
    bluray_diag_add_int64(&f, "evicted_base_offset", r.base);
    bluray_diag_add_int64(&f, "evicted_bytes", r.bytes);
    add_policy_fields(f, *c);
    add_stamp_fields(f, r.stamp);
    bluray_diag_emit(c->source.demuxer, "ovra_bluray_range_cache_evicted", f);
}

}  // namespace

// Reports failed fetches as well as successful ones; failure_reason and the error fields tell them
// apart. It tests for a player itself, so it can also be called without going through a collector.
void bluray_emit_range_cache_fetch_completed(BlurayRangeCache* c, const char* operation, int64_t base,
                                             const BlurayFetchResult& r, const RangePrecacheRuntimeSnapshot& stamp) {
    if (!has_player(c)) return;
    DiagFields f;
    bluray_diag_add_string(&f, "operation", operation);
    bluray_diag_add_int64(&f, "base_offset", base);
    // Requested and fetched bytes are both sent, so a short read shows up as a difference between
    // them even when some data was kept.
    bluray_diag_add_int64(&f, "requested_bytes", r.requested);
    bluray_diag_add_int64(&f, "fetched_bytes", r.fetched);
    bluray_diag_add_int64(&f, "parallel_segment_count", r.segments);
    bluray_diag_add_string(&f, "failure_reason", bluray_http_fetch_failure_reason_name(r.failure_reason));
    bluray_diag_add_int64(&f, "av_error", r.av_error);
    bluray_diag_add_int64(&f, "errno", r.error_number);
    bluray_diag_add_int64(&f, "terminal_ret", r.terminal_ret);
    bluray_diag_add_int64(&f, "completed_at_us", r.completed_at_us);
    add_policy_fields(f, *c);
    add_stamp_fields(f, stamp);
    bluray_diag_emit(c->source.demuxer, "ovra_bluray_range_cache_fetch_completed", f);
}

// Describes one decision of the prefetch queue, with the source state at entry next to the current
// one so that the two can be compared field by field. A record without an event name is skipped.
void bluray_emit_prefetch_latest_intent_diagnostic(BlurayRangeCache* c, const LatestIntentRecord& r) {
    if (!r.event || !has_player(c)) return;
    DiagFields f;
    bluray_diag_add_string(&f, "operation", r.operation);
    bluray_diag_add_string(&f, "reason", r.reason);
    bluray_diag_add_int64(&f, "requested_offset", r.requested_offset);
    bluray_diag_add_int64(&f, "target_offset", r.target_offset);
    bluray_diag_add_int64(&f, "active_target_offset", r.active_target_offset);
    bluray_diag_add_int64(&f, "previous_target_offset", r.previous_target_offset);
    bluray_diag_add_int64(&f, "prefetch_generation", static_cast<int64_t>(r.prefetch_generation));
    bluray_diag_add_int64(&f, "deferred_generation", static_cast<int64_t>(r.deferred_generation));
    bluray_diag_add_int64(&f, "latest_intent_generation", static_cast<int64_t>(r.latest_intent_generation));
    bluray_diag_add_bool(&f, "active_covers_request", r.active_covers);
    bluray_diag_add_bool(&f, "active_current", r.active_current);
    // These two flags tell whether the entry and current values below were really captured;
    // without them, default values would look like genuine zeros.
    bluray_diag_add_bool(&f, "has_entry_runtime", r.has_entry_runtime);
    bluray_diag_add_bool(&f, "has_current_runtime", r.has_current_runtime);
    // Written out rather than through add_stamp_fields, which would also add the cache quota that
    // this event does not carry.
    bluray_diag_add_int64(&f, "seek_transaction_id", static_cast<int64_t>(r.entry.seek_transaction_id));
    bluray_diag_add_int64(&f, "seek_generation", static_cast<int64_t>(r.entry.seek_generation));
    bluray_diag_add_int64(&f, "range_precache_generation", static_cast<int64_t>(r.entry.range_precache_generation));
    bluray_diag_add_int64(&f, "url_generation", r.entry.source.url_generation);
    bluray_diag_add_int64(&f, "range_hint_generation", r.entry.source.range_hint_generation);
    bluray_diag_add_range_runtime_fields(&f, false, r.entry);
    bluray_diag_add_int64(&f, "snapshot_sequence", static_cast<int64_t>(r.entry.source.sequence));
    // The same values again under a current_ prefix, so that they do not collide with the entry
    // fields.
    bluray_diag_add_int64(&f, "current_seek_transaction_id", static_cast<int64_t>(r.current.seek_transaction_id));
    bluray_diag_add_int64(&f, "current_seek_generation", static_cast<int64_t>(r.current.seek_generation));
    bluray_diag_add_int64(&f, "current_range_precache_generation",
                          static_cast<int64_t>(r.current.range_precache_generation));
    bluray_diag_add_int64(&f, "current_url_generation", r.current.source.url_generation);
    bluray_diag_add_int64(&f, "current_range_hint_generation", r.current.source.range_hint_generation);
    bluray_diag_add_range_runtime_fields(&f, true, r.current);
    bluray_diag_add_int64(&f, "current_snapshot_sequence", static_cast<int64_t>(r.current.source.sequence));
    bluray_diag_emit(c->source.demuxer, r.event, f);
}

// Emits and then empties a collector. Events leave grouped by kind, not in the order they
// happened. When a read rejects a stale window, evicts it and fetches anew, the rejection was
// recorded first but is sent after the eviction and the fetch.
void bluray_emit_deferred_diagnostics(BlurayRangeCache* c, BlurayDeferredDiagnostics* d) {
    if (!c || !d) return;
    for (int i = 0; i < d->record_count; ++i) {
        const RangeCacheRecord& r = d->records[i];
        if (r.eviction) {
            // emit_evicted makes no player check of its own and uses the demuxer directly, so the
            // check has to be made here.
            if (has_player(c)) emit_evicted(c, r);
        } else {
            bluray_emit_range_cache_fetch_completed(c, r.text, r.base, r.result, r.stamp);
        }
    }
    for (int i = 0; i < d->rejection_count; ++i) {
        RejectionRecord& r = d->rejections[i];
        // This depends on the demuxer alone, so a rejection is passed on even when there is no
        // player.
        if (c->source.demuxer) {
            ovra_demuxer_emit_range_precache_result_rejection(c->source.demuxer, r.operation, r.reason, r.source_reason,
                                                              &r.entry, &r.current);
        }
    }
    for (int i = 0; i < d->intent_count; ++i) bluray_emit_prefetch_latest_intent_diagnostic(c, d->intents[i]);
    // Resetting the counts makes the slots available again and keeps a second call from sending
    // the same events twice. The slots keep their old contents, so whoever fills them next must
    // overwrite them.
    d->record_count = d->rejection_count = d->intent_count = 0;
}

}  // namespace ovra::media::bluray
