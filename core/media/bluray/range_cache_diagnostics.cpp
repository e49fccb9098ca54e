// The range cache's diagnostic events: completed fetches, evictions, range-precache rejections
// and the prefetch queue's latest-intent records. Emitted with no Blu-ray lock held and only when
// the demuxer has a player.
#include "core/media/bluray/prefetch.h"
#include "core/media/diagnostic_fields.h"

namespace ovra::media::bluray {

namespace {

bool has_player(const BlurayRangeCache* c) { return c && c->source.demuxer && c->source.demuxer->owner; }

void add_range_runtime_fields(DiagnosticFields& f, bool current, const RangePrecacheRuntimeSnapshot& s) {
    f.text(current ? "current_demux_seek_method" : "demux_seek_method",
           ovra_demux_seek_method_name(s.demux_seek_method));
    f.integer(current ? "current_demux_seek_method_transaction_id" : "demux_seek_method_transaction_id",
              static_cast<int64_t>(s.seek_method_transaction_id));
    f.integer(current ? "current_demux_seek_method_seek_generation" : "demux_seek_method_seek_generation",
              static_cast<int64_t>(s.seek_method_seek_generation));
    f.boolean(current ? "current_demux_seek_method_consistent" : "demux_seek_method_consistent",
              s.seek_method_consistent != 0);
    f.integer(current ? "current_demux_seek_method_snapshot_sequence" : "demux_seek_method_snapshot_sequence",
              static_cast<int64_t>(s.seek_method_sequence));
}

void add_policy_fields(DiagnosticFields& f, const BlurayRangeCache& c) {
    f.integer("cache_capacity_bytes", c.policy.cache_capacity);
    f.boolean("prefetch_enabled", c.policy.prefetch);
    f.integer("prefetch_capacity_bytes", c.policy.prefetch_capacity);
    f.integer("effective_cache_quota_bytes", c.policy.effective_quota);
    f.text("policy_source", c.policy.source);
    f.text("policy_reason", c.policy.reason);
}

void add_stamp_fields(DiagnosticFields& f, const RangePrecacheRuntimeSnapshot& s) {
    f.integer("seek_transaction_id", static_cast<int64_t>(s.seek_transaction_id));
    f.integer("seek_generation", static_cast<int64_t>(s.seek_generation));
    f.integer("range_precache_generation", static_cast<int64_t>(s.range_precache_generation));
    f.integer("url_generation", s.source.url_generation);
    f.integer("range_hint_generation", s.source.range_hint_generation);
    f.integer("cache_quota_bytes", s.source.cache_quota_bytes);
    add_range_runtime_fields(f, false, s);
    f.integer("snapshot_sequence", static_cast<int64_t>(s.source.sequence));
}

void emit_evicted(BlurayRangeCache* c, const RangeCacheRecord& r) {
    if (r.bytes < 1) return;
    DiagnosticFields f;
    f.text("operation", "bluray_range_cache_evicted");
    f.text("eviction_reason", r.text);
    f.integer("evicted_base_offset", r.base);
    f.integer("evicted_bytes", r.bytes);
    add_policy_fields(f, *c);
    add_stamp_fields(f, r.stamp);
    f.emit(c->source.demuxer, "ovra_bluray_range_cache_evicted");
}

}  // namespace

void bluray_emit_range_cache_fetch_completed(BlurayRangeCache* c, const char* operation, int64_t base,
                                             const BlurayFetchResult& r, const RangePrecacheRuntimeSnapshot& stamp) {
    if (!has_player(c)) return;
    DiagnosticFields f;
    f.text("operation", operation);
    f.integer("base_offset", base);
    f.integer("requested_bytes", r.requested);
    f.integer("fetched_bytes", r.fetched);
    f.integer("parallel_segment_count", r.segments);
    f.text("failure_reason", bluray_http_fetch_failure_reason_name(r.failure_reason));
    f.integer("av_error", r.av_error);
    f.integer("errno", r.error_number);
    f.integer("terminal_ret", r.terminal_ret);
    f.integer("completed_at_us", r.completed_at_us);
    add_policy_fields(f, *c);
    add_stamp_fields(f, stamp);
    f.emit(c->source.demuxer, "ovra_bluray_range_cache_fetch_completed");
}

void bluray_emit_prefetch_latest_intent_diagnostic(BlurayRangeCache* c, const LatestIntentRecord& r) {
    if (!r.event || !has_player(c)) return;
    DiagnosticFields f;
    f.text("operation", r.operation);
    f.text("reason", r.reason);
    f.integer("requested_offset", r.requested_offset);
    f.integer("target_offset", r.target_offset);
    f.integer("active_target_offset", r.active_target_offset);
    f.integer("previous_target_offset", r.previous_target_offset);
    f.integer("prefetch_generation", static_cast<int64_t>(r.prefetch_generation));
    f.integer("deferred_generation", static_cast<int64_t>(r.deferred_generation));
    f.integer("latest_intent_generation", static_cast<int64_t>(r.latest_intent_generation));
    f.boolean("active_covers_request", r.active_covers);
    f.boolean("active_current", r.active_current);
    f.boolean("has_entry_runtime", r.has_entry_runtime);
    f.boolean("has_current_runtime", r.has_current_runtime);
    f.integer("seek_transaction_id", static_cast<int64_t>(r.entry.seek_transaction_id));
    f.integer("seek_generation", static_cast<int64_t>(r.entry.seek_generation));
    f.integer("range_precache_generation", static_cast<int64_t>(r.entry.range_precache_generation));
    f.integer("url_generation", r.entry.source.url_generation);
    f.integer("range_hint_generation", r.entry.source.range_hint_generation);
    add_range_runtime_fields(f, false, r.entry);
    f.integer("snapshot_sequence", static_cast<int64_t>(r.entry.source.sequence));
    f.integer("current_seek_transaction_id", static_cast<int64_t>(r.current.seek_transaction_id));
    f.integer("current_seek_generation", static_cast<int64_t>(r.current.seek_generation));
    f.integer("current_range_precache_generation", static_cast<int64_t>(r.current.range_precache_generation));
    f.integer("current_url_generation", r.current.source.url_generation);
    f.integer("current_range_hint_generation", r.current.source.range_hint_generation);
    add_range_runtime_fields(f, true, r.current);
    f.integer("current_snapshot_sequence", static_cast<int64_t>(r.current.source.sequence));
    f.emit(c->source.demuxer, r.event);
}

void bluray_emit_deferred_diagnostics(BlurayRangeCache* c, BlurayDeferredDiagnostics* d) {
    if (!c || !d) return;
    for (int i = 0; i < d->record_count; ++i) {
        const RangeCacheRecord& r = d->records[i];
        if (r.eviction) {
            if (has_player(c)) emit_evicted(c, r);
        } else {
            bluray_emit_range_cache_fetch_completed(c, r.text, r.base, r.result, r.stamp);
        }
    }
    for (int i = 0; i < d->rejection_count; ++i) {
        RejectionRecord& r = d->rejections[i];
        if (c->source.demuxer) {
            ovra_demuxer_emit_range_precache_result_rejection(c->source.demuxer, r.operation, r.reason, r.source_reason,
                                                              &r.entry, &r.current);
        }
    }
    for (int i = 0; i < d->intent_count; ++i) bluray_emit_prefetch_latest_intent_diagnostic(c, d->intents[i]);
    d->record_count = d->rejection_count = d->intent_count = 0;
}

}  // namespace ovra::media::bluray
