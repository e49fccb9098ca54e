/*
 * Keeps a demuxer's source-access facts behind sequence counters and decides whether a result
 * produced under an earlier snapshot may still be used. Binding turns an open context into a
 * snapshot and publishes it; a caller takes a snapshot at entry, and the admission functions
 * compare it with a fresh one and return the first difference. Range-precache results are also
 * compared by seek identity and precache generation. A sequence is odd while a writer holds it;
 * readers retry a few times, then report failure, which admission treats as a rejection. The
 * admitting calls report a rejection, the plain checks stay silent.
 */
#include "core/media/source_access.h"
#include "core/media/diagnostic_fields.h"
#include "core/media/log.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace ovra::media {

using ovra::log::kTagDemuxer;
namespace {

// Bounds each optimistic read loop. A try is used up both by meeting a writer and by a sequence
// that moved during the copy, so a reader gives up rather than spinning behind a busy writer.
constexpr int kReadTries = 8;
// Sent as `range_precache_gate` in both kinds of rejection event.
constexpr const char* kRangeGate = "CurrentOriginFileRangePrecacheEligibility";

// Views the byte flags as an array that starts at `bound`. The copy loops index 0 to 9 from here
// and treat index 2 as `consistent`, so those ten flags must stay adjacent in the struct and
// `consistent` must stay third.
uint8_t* snapshot_bytes(SourceAccessRuntimeSnapshot& s) { return &s.bound; }
const uint8_t* snapshot_bytes(const SourceAccessRuntimeSnapshot& s) { return &s.bound; }

// Takes a sequence for writing by moving it from even to odd, and hands back the even value so
// that the caller can release it. A negative `tries` spins until it succeeds; otherwise false
// means that nothing was taken and the caller must not write or release.
bool lock_seqlock(std::atomic<uint64_t>& sequence, int tries, uint64_t* previous) {
    for (int i = 0; tries < 0 || i < tries; ++i) {
        uint64_t seen = sequence.load(std::memory_order_acquire);
        // An odd value means another writer holds it. The weak exchange may also fail without
        // contention, which costs a try, so a bounded caller can give up slightly early.
        if ((seen & 1) == 0 && sequence.compare_exchange_weak(seen, seen + 1, std::memory_order_seq_cst)) {
            *previous = seen;
            return true;
        }
    }
    return false;
}

// Copies the fields without any check of its own. The caller must compare the sequence before and
// after, and only then set `consistent` and `sequence`, which this leaves unset.
void copy_stored_fields(const SourceAccessRuntime& r, SourceAccessRuntimeSnapshot& s) {
    uint8_t* bytes = snapshot_bytes(s);
    for (int i = 0; i < 10; ++i) bytes[i] = r.bytes[i].load(std::memory_order_relaxed);
    bytes[2] = 0;  // `consistent` is never stored
    s.url_generation = r.url_generation.load(std::memory_order_relaxed);
    s.range_hint_generation = r.range_hint_generation.load(std::memory_order_relaxed);
    s.startup_ranges = r.startup_ranges.load(std::memory_order_relaxed);
    s.seek_hints = r.seek_hints.load(std::memory_order_relaxed);
    s.cache_quota_bytes = r.cache_quota_bytes.load(std::memory_order_relaxed);
    s.content_length = r.content_length.load(std::memory_order_relaxed);
    s.max_range_window_bytes = r.max_range_window_bytes.load(std::memory_order_relaxed);
    s.max_concurrent_connections = r.max_concurrent_connections.load(std::memory_order_relaxed);
}

// For reports only. An unlisted scope prints as "unknown" here, while `source_access_admission`
// gives it the full range-hint comparison.
const char* scope_name(int32_t scope) {
    switch (scope) {
        case 0:
            return "source_stream";
        case 1:
            return "terminal_boundary";
        case 2:
            return "range_hint_aware";
        default:
            return "unknown";
    }
}

// Null and empty text both count as absent.
bool text_present(const char* text) { return text && *text; }

// Shared by the source-access and the range-precache rejection events, so both carry these flags
// under the same keys. `e` is the entry side and `c` the current side.
void add_source_pairs(DiagnosticFields& f, const SourceAccessRuntimeSnapshot& e, const SourceAccessRuntimeSnapshot& c) {
    f.pair_bool("current_origin_file_source_contract_bound", e.source_contract_bound, c.source_contract_bound);
    f.pair_bool("current_origin_file_range_precache_usable", e.range_precache_usable, c.range_precache_usable);
    f.pair_bool("source_kind_origin_file", e.origin_file, c.origin_file);
    f.pair_bool("content_identity_bound", e.content_identity_bound, c.content_identity_bound);
    f.pair_bool("read_url_bound", e.read_url_bound, c.read_url_bound);
}

// The range half of the shared event fields. The sequences are included for diagnosis only;
// admission does not compare them.
void add_range_pairs(DiagnosticFields& f, const SourceAccessRuntimeSnapshot& e, const SourceAccessRuntimeSnapshot& c) {
    f.pair_bool("range_readable_known", e.range_readable_known, c.range_readable_known);
    f.pair_bool("range_readable", e.range_readable, c.range_readable);
    f.pair_int("content_length", e.content_length, c.content_length);
    f.pair_int("max_range_window_bytes", e.max_range_window_bytes, c.max_range_window_bytes);
    f.pair_int("max_concurrent_connections", e.max_concurrent_connections, c.max_concurrent_connections);
    f.pair_int("snapshot_sequence", static_cast<int64_t>(e.sequence), static_cast<int64_t>(c.sequence));
}

}  // namespace

// Publishes a whole snapshot as one unit. The demuxer must not be null. The snapshot's own
// `consistent` and `sequence` are ignored, because a reader derives both from the sequence it
// observes.
void ovra_demuxer_store_source_access_runtime(OvraDemuxerContext* demuxer,
                                              const SourceAccessRuntimeSnapshot& snapshot) {
    SourceAccessRuntime& r = demuxer->source_access;
    uint64_t previous = 0;
    // The result can be ignored: with negative tries the lock returns only once it is held.
    lock_seqlock(r.sequence, -1, &previous);
    const uint8_t* bytes = snapshot_bytes(snapshot);
    // The relaxed stores rely on the sequence around them: it is odd from the lock above until the
    // final store, and readers skip an odd value.
    for (int i = 0; i < 10; ++i) r.bytes[i].store(i == 2 ? 0 : bytes[i], std::memory_order_relaxed);
    r.url_generation.store(snapshot.url_generation, std::memory_order_relaxed);
    r.range_hint_generation.store(snapshot.range_hint_generation, std::memory_order_relaxed);
    r.startup_ranges.store(snapshot.startup_ranges, std::memory_order_relaxed);
    r.seek_hints.store(snapshot.seek_hints, std::memory_order_relaxed);
    r.cache_quota_bytes.store(snapshot.cache_quota_bytes, std::memory_order_relaxed);
    r.content_length.store(snapshot.content_length, std::memory_order_relaxed);
    r.max_range_window_bytes.store(snapshot.max_range_window_bytes, std::memory_order_relaxed);
    r.max_concurrent_connections.store(snapshot.max_concurrent_connections, std::memory_order_relaxed);
    // Releases the lock on a new even value. From 4, the lock makes it 5 and this makes it 6, so a
    // reader that started at 4 sees the change and discards its copy. Storing 4 again would hide
    // the update.
    r.sequence.store(previous + 2, std::memory_order_seq_cst);
}

// Reads the two identity numbers as a pair. Both outputs are optional and are zeroed first, so
// after a false return they hold 0, not an earlier value. False means there is no demuxer, owner
// or identity cell, or that all tries met a writer.
bool ovra_demuxer_current_seek_identity(const OvraDemuxerContext* demuxer, uint64_t* transaction_id,
                                        uint64_t* seek_generation) {
    if (transaction_id) *transaction_id = 0;
    if (seek_generation) *seek_generation = 0;
    if (!demuxer || !demuxer->owner || !demuxer->seek_identity) return false;
    const SeekIdentityCell& cell = *demuxer->seek_identity;
    for (int i = 0; i < kReadTries; ++i) {
        const uint64_t before = cell.sequence.load(std::memory_order_acquire);
        if (before & 1) continue;
        const uint64_t id = cell.transaction_id.load(std::memory_order_relaxed);
        const uint64_t generation = cell.seek_generation.load(std::memory_order_relaxed);
        // A changed sequence means the two numbers may come from different seeks, so the outputs
        // are filled only after this test.
        if (cell.sequence.load(std::memory_order_acquire) != before) continue;
        if (transaction_id) *transaction_id = id;
        if (seek_generation) *seek_generation = generation;
        return true;
    }
    return false;
}

// The read's result is not needed, since a failed read leaves both numbers at 0. `bound` therefore
// stays false for a failed read and also for a successful read of 0 and 0.
DemuxSeekIdentity capture_seek_identity(const OvraDemuxerContext* demuxer) {
    DemuxSeekIdentity identity;
    ovra_demuxer_current_seek_identity(demuxer, &identity.transaction_id, &identity.seek_generation);
    identity.bound = identity.transaction_id != 0 || identity.seek_generation != 0;
    return identity;
}

// Compares field by field and returns the first difference, so the order of the tests decides
// which reason is reported. A wider scope adds tests after the shared ones. The sequences are left
// out on purpose of the result: a context bound again with equal values is still accepted.
SourceAccessAdmission source_access_admission(const SourceAccessRuntimeSnapshot* entry,
                                              const SourceAccessRuntimeSnapshot* current, int32_t scope) {
    using enum SourceAccessAdmission;
    // Must come first: an inconsistent snapshot is all zeros, and two of them would otherwise
    // compare as equal and unbound.
    if (!entry || !current || !entry->consistent || !current->consistent) return kSnapshotInconsistent;
    if (entry->bound != current->bound) return kContextChanged;
    // Both sides are known to agree on `bound` here, so testing one is enough. With no context on
    // either side there is nothing further to compare.
    if (!entry->bound) return kAccepted;
    if (entry->degraded != current->degraded) return kDegradedChanged;
    if (entry->url_generation != current->url_generation) return kUrlGenerationChanged;
    if (entry->origin_file != current->origin_file ||
        entry->content_identity_bound != current->content_identity_bound ||
        entry->read_url_bound != current->read_url_bound ||
        entry->source_contract_bound != current->source_contract_bound) {
        return kSourceContractChanged;
    }
    // A source-stream result stops here, so changed range hints or a changed content length do not
    // reject it.
    if (scope == OVRA_ADMIT_SOURCE_STREAM) return kAccepted;
    // Adds only the content length to the shared tests. An entry length of 1000 against a current
    // 1200 gives `kRangeProofChanged`, while a new hint generation alone is still accepted.
    if (scope == OVRA_ADMIT_TERMINAL_BOUNDARY)
        return entry->content_length == current->content_length ? kAccepted : kRangeProofChanged;
    // Tested before the range proof and the layout, so when a new binding changes the generation
    // along with them, the generation is the reason reported.
    if (entry->range_hint_generation != current->range_hint_generation) return kRangeHintGenerationChanged;
    if (entry->range_readable_known != current->range_readable_known ||
        entry->range_readable != current->range_readable || entry->content_length != current->content_length ||
        entry->max_range_window_bytes != current->max_range_window_bytes ||
        entry->max_concurrent_connections != current->max_concurrent_connections ||
        entry->range_precache_usable != current->range_precache_usable) {
        return kRangeProofChanged;
    }
    // Reached only when the hint generation is equal. The layout is compared by its two counts and
    // the quota, so 3 startup ranges against 4 is rejected even under the same generation.
    if (entry->startup_ranges != current->startup_ranges || entry->seek_hints != current->seek_hints ||
        entry->cache_quota_bytes != current->cache_quota_bytes) {
        return kRangeHintLayoutChanged;
    }
    return kAccepted;
}

// Compares the entry with a snapshot taken now and reports a rejection. Acceptance returns without
// logging. A null demuxer yields an inconsistent current snapshot, so it ends as a logged
// rejection, not a crash.
SourceAccessAdmission admit_source_access_result(OvraDemuxerContext* demuxer, const SourceAccessRuntimeSnapshot* entry,
                                                 const char* operation, int32_t scope) {
    const SourceAccessRuntimeSnapshot current = ovra_demuxer_source_access_runtime_snapshot(demuxer);
    const SourceAccessAdmission admission = source_access_admission(entry, &current, scope);
    if (admission == SourceAccessAdmission::kAccepted) return admission;
    const auto reason = static_cast<uint32_t>(admission);
    const SourceAccessRuntimeSnapshot e = entry ? *entry : SourceAccessRuntimeSnapshot{};
    const char* op = operation ? operation : "unknown";
    OVRA_LOG(kWarning, kTagDemuxer,
             "ovra_source_access_result_rejected_stale_generation operation=%s scope=%s reason=%s entry_context=%d "
             "current_context=%d entry_degraded=%d current_degraded=%d "
             "entry_current_origin_file_source_contract_bound=%d current_current_origin_file_source_contract_bound=%d "
             "entry_current_origin_file_range_precache_usable=%d current_current_origin_file_range_precache_usable=%d "
             "entry_url_generation=%lld current_url_generation=%lld entry_range_hint_generation=%lld "
             "current_range_hint_generation=%lld entry_startup_ranges=%d current_startup_ranges=%d entry_seek_hints=%d "
             "current_seek_hints=%d entry_cache_quota_bytes=%lld current_cache_quota_bytes=%lld entry_sequence=%llu "
             "current_sequence=%llu",
             op, scope_name(scope), ovra_source_access_result_admission_name(reason), e.bound, current.bound,
             e.degraded, current.degraded, e.source_contract_bound, current.source_contract_bound,
             e.range_precache_usable, current.range_precache_usable, static_cast<long long>(e.url_generation),
             static_cast<long long>(current.url_generation), static_cast<long long>(e.range_hint_generation),
             static_cast<long long>(current.range_hint_generation), e.startup_ranges, current.startup_ranges,
             e.seek_hints, current.seek_hints, static_cast<long long>(e.cache_quota_bytes),
             static_cast<long long>(current.cache_quota_bytes), static_cast<unsigned long long>(e.sequence),
             static_cast<unsigned long long>(current.sequence));
    // The log line above is written in any case; the structured event needs a demuxer with an
    // owner.
    if (!demuxer || !demuxer->owner) return admission;
    DiagnosticFields f;
    f.text("operation", op);
    f.text("scope", scope_name(scope));
    f.text("reason", ovra_source_access_result_admission_name(reason));
    f.boolean("entry_has_context", e.bound);
    f.boolean("current_has_context", current.bound);
    f.boolean("entry_is_degraded", e.degraded);
    f.boolean("current_is_degraded", current.degraded);
    f.text("range_precache_gate", kRangeGate);
    add_source_pairs(f, e, current);
    f.pair_int("url_generation", e.url_generation, current.url_generation);
    f.pair_int("range_hint_generation", e.range_hint_generation, current.range_hint_generation);
    f.pair_int("startup_range_count", e.startup_ranges, current.startup_ranges);
    f.pair_int("seek_hint_count", e.seek_hints, current.seek_hints);
    f.pair_int("cache_quota_bytes", e.cache_quota_bytes, current.cache_quota_bytes);
    add_range_pairs(f, e, current);
    f.emit(demuxer, "ovra_source_access_result_rejected_stale_generation");
    return admission;
}

// The silent check behind both exported range-precache calls. It compares the source with the
// strictest scope first, then the seek transaction, the seek generation and the precache
// generation. The recorded seek method is not compared; it serves the reports.
RangePrecacheAdmission check_range_precache_result(const OvraDemuxerContext* demuxer,
                                                   const RangePrecacheRuntimeSnapshot* entry,
                                                   RangePrecacheRuntimeSnapshot* current_out,
                                                   SourceAccessAdmission* source_reason_out) {
    using enum RangePrecacheAdmission;
    const RangePrecacheRuntimeSnapshot current = ovra_demuxer_range_precache_runtime_snapshot(demuxer);
    // Written before any test can return, so the caller can report the very snapshot the decision
    // was based on.
    if (current_out) *current_out = current;
    // Stays accepted when the completeness test below fails. The source reason therefore explains
    // a rejection only together with `kSourceAccessRejected`.
    if (source_reason_out) *source_reason_out = SourceAccessAdmission::kAccepted;
    if (!entry || entry->complete != 1 || current.complete != 1) return kSnapshotInconsistent;
    const SourceAccessAdmission source =
        source_access_admission(&entry->source, &current.source, OVRA_ADMIT_RANGE_HINT_AWARE);
    if (source_reason_out) *source_reason_out = source;
    if (source != SourceAccessAdmission::kAccepted) return kSourceAccessRejected;
    // With entry transaction 7 and generation 3 against a current 8 and 4, the transaction is the
    // reason returned, because it is tested first.
    if (entry->seek_transaction_id != current.seek_transaction_id) return kSeekTransactionChanged;
    if (entry->seek_generation != current.seek_generation) return kSeekGenerationChanged;
    if (entry->range_precache_generation != current.range_precache_generation) return kGenerationChanged;
    return kAccepted;
}

}  // namespace ovra::media

using namespace ovra::media;

extern "C" {

// Derives the flags from the open context and publishes them in one store. A null context
// publishes zeros, which readers then see as a consistent but unbound snapshot, distinct from a
// failed read. Results that entered under a context are then rejected with `kContextChanged`.
void ovra_demuxer_bind_source_access_runtime(OvraDemuxerContext* demuxer, const FfiOpenContext* context) {
    if (!demuxer) return;
    SourceAccessRuntimeSnapshot s{};
    if (!context) {
        ovra_demuxer_store_source_access_runtime(demuxer, s);
        OVRA_LOG(kDebug, kTagDemuxer, "source_access_runtime_cleared");
        return;
    }
    s.bound = 1;
    s.degraded = context->is_degraded ? 1 : 0;
    // Requires the exact, case-sensitive text; a null kind counts as not being an origin file.
    s.origin_file = context->source_kind && std::strcmp(context->source_kind, "originFile") == 0;
    s.content_identity_bound = text_present(context->content_identity);
    s.read_url_bound = text_present(context->read_url);
    // Each flag has two inputs in the context, and either one is enough to set it.
    s.range_readable_known = context->range_readable_known || context->alt_range_readable_known;
    s.range_readable = context->range_readable || context->alt_range_readable;
    // The contract needs an origin file, a content identity and a read URL, and a degraded context
    // breaks it whatever the other three say.
    s.source_contract_bound = s.origin_file && s.content_identity_bound && s.read_url_bound && !s.degraded;
    // Builds on the contract, so it must be computed after it and after the two range flags. A
    // content length or window of 0 makes precaching unusable. The connection limit plays no part
    // here, though admission compares it.
    s.range_precache_usable = s.source_contract_bound && context->range_proof_content_length >= 1 &&
                              context->range_proof_max_range_window_bytes >= 1 && s.range_readable_known &&
                              s.range_readable;
    s.url_generation = context->url_generation;
    s.range_hint_generation = context->range_hint_generation;
    s.startup_ranges = static_cast<int32_t>(context->startup_range_count);
    s.seek_hints = static_cast<int32_t>(context->seek_hint_count);
    s.cache_quota_bytes = context->cache_quota_bytes;
    s.content_length = context->range_proof_content_length;
    s.max_range_window_bytes = context->range_proof_max_range_window_bytes;
    s.max_concurrent_connections = context->range_proof_max_concurrent_connections;
    // The snapshot is complete before it is published, so readers do not meet a half-derived
    // binding.
    ovra_demuxer_store_source_access_runtime(demuxer, s);
    OVRA_LOG(kInfo, kTagDemuxer,
             "source_access_runtime_bound degraded=%d url_generation=%lld range_hint_generation=%lld "
             "startup_ranges=%d seek_hints=%d cache_quota_bytes=%lld snapshot_sequence=%llu",
             s.degraded, static_cast<long long>(s.url_generation), static_cast<long long>(s.range_hint_generation),
             s.startup_ranges, s.seek_hints, static_cast<long long>(s.cache_quota_bytes),
             static_cast<unsigned long long>(demuxer->source_access.sequence.load()));
}

// Returns a copy of the stored fields that passed the sequence test, with `consistent` set to 1. A
// null demuxer or exhausted tries gives all zeros with `consistent` at 0, so callers must test
// that flag before they trust the rest.
SourceAccessRuntimeSnapshot ovra_demuxer_source_access_runtime_snapshot(const OvraDemuxerContext* demuxer) {
    SourceAccessRuntimeSnapshot s{};
    if (!demuxer) return s;
    const SourceAccessRuntime& r = demuxer->source_access;
    for (int i = 0; i < kReadTries; ++i) {
        const uint64_t before = r.sequence.load(std::memory_order_acquire);
        if (before & 1) continue;
        copy_stored_fields(r, s);
        // A store that finished or began during the copy has moved the sequence, so the copy is
        // dropped and the next try overwrites every field.
        if (r.sequence.load(std::memory_order_acquire) != before) continue;
        s.consistent = 1;
        s.sequence = before;
        return s;
    }
    OVRA_LOG(kWarning, kTagDemuxer, "source_access_runtime_snapshot_inconsistent");
    // Returns a fresh zeroed value, because `s` may still hold fields from a discarded try.
    return SourceAccessRuntimeSnapshot{};
}

// Joins the source snapshot with the seek identity, the precache generation and the recorded seek
// method. `complete` covers the source and the identity; a method that could not be read or
// belongs to another seek only clears `seek_method_consistent`.
RangePrecacheRuntimeSnapshot ovra_demuxer_range_precache_runtime_snapshot(const OvraDemuxerContext* demuxer) {
    RangePrecacheRuntimeSnapshot s{};
    s.source = ovra_demuxer_source_access_runtime_snapshot(demuxer);
    // Also the null guard: a null demuxer gives an inconsistent source, so it returns here before
    // the pointer is used below.
    if (!s.source.consistent) return s;
    // Without an owner or an identity cell there is no seek to compare. The snapshot is complete
    // with zero identity numbers, so two such snapshots differ only by their source.
    if (!demuxer->owner || !demuxer->seek_identity) {
        s.complete = 1;
        return s;
    }
    const SeekIdentityCell& cell = *demuxer->seek_identity;
    const SourceAccessRuntime& r = demuxer->source_access;
    for (int i = 0; i < kReadTries; ++i) {
        const uint64_t before = cell.sequence.load(std::memory_order_acquire);
        if (before & 1) continue;
        s.seek_transaction_id = cell.transaction_id.load(std::memory_order_relaxed);
        s.seek_generation = cell.seek_generation.load(std::memory_order_relaxed);
        s.range_precache_generation = cell.range_precache_generation.load(std::memory_order_relaxed);
        // Reset on each outer try, since an earlier try may have set it before its identity read
        // was discarded.
        s.seek_method_consistent = 0;
        // The method has its own sequence, so it is read in an inner loop. The `continue` and
        // `break` in here act on that loop alone; the identity sequence is tested again after it.
        for (int j = 0; j < kReadTries; ++j) {
            const uint64_t method_before = r.method_sequence.load(std::memory_order_acquire);
            if (method_before & 1) continue;
            s.demux_seek_method = r.method.load(std::memory_order_relaxed);
            s.seek_method_transaction_id = r.method_transaction_id.load(std::memory_order_relaxed);
            s.seek_method_seek_generation = r.method_seek_generation.load(std::memory_order_relaxed);
            if (r.method_sequence.load(std::memory_order_acquire) != method_before) continue;
            s.seek_method_consistent = 1;
            s.seek_method_sequence = method_before;
            break;
        }
        // Not fatal: the loop goes on, and the snapshot can still become complete with the method
        // marked unusable.
        if (!s.seek_method_consistent) OVRA_LOG(kWarning, kTagDemuxer, "demux_seek_method_snapshot_inconsistent");
        // Restarts the identity and method reads together, so the method is compared below with
        // the identity it was read alongside.
        if (cell.sequence.load(std::memory_order_acquire) != before) continue;
        s.seek_identity_sequence = before;
        // A method left over from an earlier seek may read cleanly and still not describe this
        // one. If it was noted for transaction 7 and the current one is 8, its values stay for
        // diagnosis but the flag goes to 0.
        if (s.seek_method_transaction_id != s.seek_transaction_id ||
            s.seek_method_seek_generation != s.seek_generation) {
            s.seek_method_consistent = 0;
        }
        s.complete = 1;
        return s;
    }
    OVRA_LOG(kWarning, kTagDemuxer, "range_precache_runtime_snapshot_inconsistent");
    // The source part may still be filled in, so `complete` is what tells the caller to reject the
    // snapshot.
    s.complete = 0;
    return s;
}

// Exported form of the identity read, with 1 for success. On 0 the outputs that were passed hold
// 0.
int32_t ovra_demuxer_capture_current_seek_identity(const OvraDemuxerContext* demuxer, uint64_t* transaction_id,
                                                   uint64_t* seek_generation) {
    return ovra_demuxer_current_seek_identity(demuxer, transaction_id, seek_generation) ? 1 : 0;
}

// Records the method only if the given transaction and generation are still current. The identity
// sequence is held across the comparison and the write, so a writer that takes the same lock
// cannot start another seek between them. Returns 1 when the method was published, and 0 for a
// missing part, a stale identity or a busy lock.
int32_t ovra_demuxer_note_seek_method_if_current(OvraDemuxerContext* demuxer, int32_t method, uint64_t transaction_id,
                                                 uint64_t seek_generation) {
    if (!demuxer || !demuxer->owner || !demuxer->seek_identity) return 0;
    SeekIdentityCell& cell = *demuxer->seek_identity;
    uint64_t identity_sequence = 0;
    // Bounded, unlike the lock in the store: a busy identity drops the note. Nothing is held at
    // this point, so a plain return is enough.
    if (!lock_seqlock(cell.sequence, 64, &identity_sequence)) return 0;
    const bool matches = cell.transaction_id.load() == transaction_id && cell.seek_generation.load() == seek_generation;
    if (matches) {
        SourceAccessRuntime& r = demuxer->source_access;
        uint64_t method_sequence = 0;
        // The identity is always taken before the method sequence here. New code that needs both
        // should keep this order, since the opposite one could leave two writers waiting on each
        // other.
        if (!lock_seqlock(r.method_sequence, 16, &method_sequence)) {
            // The identity must be released on this path too. Left odd, it would make readers use
            // up their tries and keep later writers out.
            cell.sequence.store(identity_sequence, std::memory_order_seq_cst);
            OVRA_LOG(kWarning, kTagDemuxer,
                     "demux_seek_method_publish_dropped reason=method_seqlock_busy method=%s "
                     "transaction_id=%llu seek_generation=%llu",
                     ovra_demux_seek_method_name(method), static_cast<unsigned long long>(transaction_id),
                     static_cast<unsigned long long>(seek_generation));
            return 0;
        }
        r.method.store(method, std::memory_order_relaxed);
        r.method_transaction_id.store(transaction_id, std::memory_order_relaxed);
        r.method_seek_generation.store(seek_generation, std::memory_order_relaxed);
        // The method fields did change, so this sequence advances: 10 became 11 under the lock and
        // is released as 12, which makes a reader that began at 10 retry.
        r.method_sequence.store(method_sequence + 2, std::memory_order_seq_cst);
    }
    // The identity did not change: give back its previous even sequence.
    cell.sequence.store(identity_sequence, std::memory_order_seq_cst);
    return matches ? 1 : 0;
}

// Compares two snapshots the caller already holds, without reading a demuxer or reporting
// anything. A null on either side gives the inconsistent code.
uint32_t ovra_source_access_result_admission_from_snapshots(const SourceAccessRuntimeSnapshot* entry,
                                                            const SourceAccessRuntimeSnapshot* current, int32_t scope) {
    return static_cast<uint32_t>(source_access_admission(entry, current, scope));
}

// Unlike the plain comparison, this reads the current snapshot itself and reports a rejection.
uint32_t ovra_demuxer_admit_source_access_result(OvraDemuxerContext* demuxer, const SourceAccessRuntimeSnapshot* entry,
                                                 const char* operation, int32_t scope) {
    return static_cast<uint32_t>(admit_source_access_result(demuxer, entry, operation, scope));
}

// Checks without reporting. A caller that wants the report can pass both codes and `current_out`
// to the emit function afterwards.
uint32_t ovra_demuxer_check_range_precache_result(const OvraDemuxerContext* demuxer,
                                                  const RangePrecacheRuntimeSnapshot* entry,
                                                  RangePrecacheRuntimeSnapshot* current_out,
                                                  uint32_t* source_reason_out) {
    // A local enum takes the reason, because the exported output is a plain integer and may be
    // null.
    SourceAccessAdmission source = SourceAccessAdmission::kAccepted;
    const RangePrecacheAdmission admission = check_range_precache_result(demuxer, entry, current_out, &source);
    if (source_reason_out) *source_reason_out = static_cast<uint32_t>(source);
    return static_cast<uint32_t>(admission);
}

// Check and report in one call. The report gets the snapshot that the decision used; reading a new
// one could show values that no longer explain the reason.
uint32_t ovra_demuxer_admit_range_precache_result(OvraDemuxerContext* demuxer,
                                                  const RangePrecacheRuntimeSnapshot* entry, const char* operation) {
    RangePrecacheRuntimeSnapshot current{};
    SourceAccessAdmission source = SourceAccessAdmission::kAccepted;
    const RangePrecacheAdmission admission = check_range_precache_result(demuxer, entry, &current, &source);
    if (admission != RangePrecacheAdmission::kAccepted) {
        ovra_demuxer_emit_range_precache_result_rejection(demuxer, operation, static_cast<uint32_t>(admission),
                                                          static_cast<uint32_t>(source), entry, &current);
    }
    return static_cast<uint32_t>(admission);
}

// Only reports: it takes the reasons as given and does not test the snapshots again. Missing
// snapshots are shown as zeros and a missing operation as "unknown". The log line is written even
// without a demuxer, the event only when there is an owner.
void ovra_demuxer_emit_range_precache_result_rejection(OvraDemuxerContext* demuxer, const char* operation,
                                                       uint32_t reason, uint32_t source_reason,
                                                       const RangePrecacheRuntimeSnapshot* entry,
                                                       const RangePrecacheRuntimeSnapshot* current) {
    const RangePrecacheRuntimeSnapshot e = entry ? *entry : RangePrecacheRuntimeSnapshot{};
    const RangePrecacheRuntimeSnapshot c = current ? *current : RangePrecacheRuntimeSnapshot{};
    const char* op = operation ? operation : "unknown";
    using ull = unsigned long long;
    using ll = long long;
    OVRA_LOG(kWarning, kTagDemuxer,
             "ovra_range_precache_result_rejected_stale_generation operation=%s reason=%s source_reason=%s "
             "entry_seek_transaction_id=%llu current_seek_transaction_id=%llu entry_seek_generation=%llu "
             "current_seek_generation=%llu entry_range_precache_generation=%llu current_range_precache_generation=%llu "
             "entry_current_origin_file_range_precache_usable=%d current_current_origin_file_range_precache_usable=%d "
             "entry_demux_seek_method=%s current_demux_seek_method=%s entry_demux_seek_method_transaction_id=%llu "
             "current_demux_seek_method_transaction_id=%llu entry_demux_seek_method_seek_generation=%llu "
             "current_demux_seek_method_seek_generation=%llu entry_demux_seek_method_consistent=%d "
             "current_demux_seek_method_consistent=%d entry_demux_seek_method_snapshot_sequence=%llu "
             "current_demux_seek_method_snapshot_sequence=%llu entry_url_generation=%lld current_url_generation=%lld "
             "entry_range_hint_generation=%lld current_range_hint_generation=%lld entry_cache_quota_bytes=%lld "
             "current_cache_quota_bytes=%lld entry_sequence=%llu current_sequence=%llu",
             op, ovra_range_precache_result_admission_name(reason),
             ovra_source_access_result_admission_name(source_reason), (ull)e.seek_transaction_id,
             (ull)c.seek_transaction_id, (ull)e.seek_generation, (ull)c.seek_generation,
             (ull)e.range_precache_generation, (ull)c.range_precache_generation, e.source.range_precache_usable,
             c.source.range_precache_usable, ovra_demux_seek_method_name(e.demux_seek_method),
             ovra_demux_seek_method_name(c.demux_seek_method), (ull)e.seek_method_transaction_id,
             (ull)c.seek_method_transaction_id, (ull)e.seek_method_seek_generation, (ull)c.seek_method_seek_generation,
             e.seek_method_consistent, c.seek_method_consistent, (ull)e.seek_method_sequence,
             (ull)c.seek_method_sequence, (ll)e.source.url_generation, (ll)c.source.url_generation,
             (ll)e.source.range_hint_generation, (ll)c.source.range_hint_generation, (ll)e.source.cache_quota_bytes,
             (ll)c.source.cache_quota_bytes, (ull)e.source.sequence, (ull)c.source.sequence);
    if (!demuxer || !demuxer->owner) return;
    DiagnosticFields f;
    f.text("operation", op);
    f.text("reason", ovra_range_precache_result_admission_name(reason));
    f.text("source_access_reason", ovra_source_access_result_admission_name(source_reason));
    // The event helper takes signed integers, so the unsigned identity numbers are cast here,
    // while the log line prints them unsigned.
    f.pair_int("seek_transaction_id", (int64_t)e.seek_transaction_id, (int64_t)c.seek_transaction_id);
    f.pair_int("seek_generation", (int64_t)e.seek_generation, (int64_t)c.seek_generation);
    f.pair_int("range_precache_generation", (int64_t)e.range_precache_generation, (int64_t)c.range_precache_generation);
    f.text("range_precache_gate", kRangeGate);
    add_source_pairs(f, e.source, c.source);
    f.pair_text("demux_seek_method", ovra_demux_seek_method_name(e.demux_seek_method),
                ovra_demux_seek_method_name(c.demux_seek_method));
    f.pair_int("demux_seek_method_transaction_id", (int64_t)e.seek_method_transaction_id,
               (int64_t)c.seek_method_transaction_id);
    f.pair_int("demux_seek_method_seek_generation", (int64_t)e.seek_method_seek_generation,
               (int64_t)c.seek_method_seek_generation);
    f.pair_bool("demux_seek_method_consistent", e.seek_method_consistent, c.seek_method_consistent);
    f.pair_int("demux_seek_method_snapshot_sequence", (int64_t)e.seek_method_sequence, (int64_t)c.seek_method_sequence);
    f.pair_int("url_generation", e.source.url_generation, c.source.url_generation);
    f.pair_int("range_hint_generation", e.source.range_hint_generation, c.source.range_hint_generation);
    f.pair_int("cache_quota_bytes", e.source.cache_quota_bytes, c.source.cache_quota_bytes);
    add_range_pairs(f, e.source, c.source);
    f.emit(demuxer, "ovra_range_precache_result_rejected_stale_generation");
}

// Turns a code into its report text by position, so the table must follow the numeric values of
// `SourceAccessAdmission`. A new code needs both a table entry and a higher bound: as it stands, 8
// gives the layout text and 9 gives "unknown".
const char* ovra_source_access_result_admission_name(uint32_t reason) {
    static const char* const kNames[] = {"accepted",
                                         "source_access_snapshot_inconsistent",
                                         "source_access_context_changed",
                                         "source_access_degraded_changed",
                                         "source_access_url_generation_changed",
                                         "source_access_source_contract_changed",
                                         "source_access_range_hint_generation_changed",
                                         "source_access_range_proof_changed",
                                         "source_access_range_hint_layout_changed"};
    return reason <= 8 ? kNames[reason] : "unknown";
}

// Works by position in the same way for `RangePrecacheAdmission`, with 5 as the last valid code.
// The texts are static, so callers need not free them.
const char* ovra_range_precache_result_admission_name(uint32_t reason) {
    static const char* const kNames[] = {"accepted",
                                         "range_precache_snapshot_inconsistent",
                                         "range_precache_source_access_rejected",
                                         "range_precache_seek_transaction_changed",
                                         "range_precache_seek_generation_changed",
                                         "range_precache_generation_changed"};
    return reason <= 5 ? kNames[reason] : "unknown";
}

}  // extern "C"
