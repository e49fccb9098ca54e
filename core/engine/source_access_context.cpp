/*
 * Keeps the player's own copy of the source access record (read URL, headers, identity, range
 * facts) and renews it when network reads fail. After an IO error the host is first asked for a
 * new lease; its candidate is judged against a snapshot of the current record, and an accepted one
 * replaces the record and is passed on to the demuxer. Without an accepted or reopen answer, the
 * host's header callback is tried instead. source_access_lock guards the record while it is copied
 * or replaced, but is not held during a host callback. A copy owns its texts, so whoever holds one
 * has to reset it.
 */
#include "core/engine/source_access_context.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/engine/callback_registry.h"
#include "core/engine/player.h"
#include "core/media/log.h"
#include "core/media/read_url_follow.h"

namespace ovra::engine {
namespace {

using Lock = std::unique_lock<RankedMutex>;

// Size of the header buffer and of the cookie buffer handed to the host, terminator included.
constexpr int32_t kHeaderBufferBytes = 16384;

// The eleven texts of the record, in one place.
const char* FfiOpenContext::*const kTexts[] = {
    &FfiOpenContext::playback_lease_id, &FfiOpenContext::session_binding, &FfiOpenContext::source_kind,
    &FfiOpenContext::content_identity,  &FfiOpenContext::access_mode,     &FfiOpenContext::read_url,
    &FfiOpenContext::request_headers,   &FfiOpenContext::seek_hint_text,  &FfiOpenContext::range_proof_text,
    &FfiOpenContext::range_hint_id,     &FfiOpenContext::degraded_reason};

bool present(const char* text) { return text && text[0]; }
const char* or_empty(const char* text) { return text ? text : ""; }

// Frees through the table, so a text field missing from kTexts would be neither copied nor freed.
// The pointers are nulled, which makes a second call harmless.
void free_texts(FfiOpenContext* c) {
    for (auto field : kTexts) {
        std::free(const_cast<char*>(c->*field));
        c->*field = nullptr;
    }
}

// The record carries two pairs of range answers; a yes in either one is enough.
bool range_readable_known(const FfiOpenContext& c) { return c.range_readable_known || c.alt_range_readable_known; }
bool range_readable(const FfiOpenContext& c) { return c.range_readable || c.alt_range_readable; }
bool origin_file(const FfiOpenContext& c) { return c.source_kind && std::strcmp(c.source_kind, "originFile") == 0; }

// The record names an origin file fully enough to rely on: kind, identity and read URL are there
// and it is not degraded.
bool origin_contract_bound(const FfiOpenContext& c) {
    return origin_file(c) && present(c.content_identity) && present(c.read_url) && !c.is_degraded;
}

// Precaching needs more than the bound contract: a proven window size and content length above
// zero, and ranges known to be readable.
bool origin_precache_usable(const FfiOpenContext& c) {
    return origin_contract_bound(c) && c.range_proof_max_range_window_bytes > 0 && c.range_proof_content_length > 0 &&
           range_readable_known(c) && range_readable(c);
}

// Collects the fields of one diagnostic event. Text values are stored as pointers, not copied, so
// the texts have to outlive emit. The kind number tells which value member is set: 1 integer, 3
// boolean, 4 text.
class Fields {
  public:
    void boolean(const char* key, bool v) { next(key, 3).bool_value = v ? 1 : 0; }
    void integer(const char* key, int64_t v) { next(key, 1).int_value = v; }
    void text(const char* key, const char* v) { next(key, 4).text_value = or_empty(v); }
    void emit(OvraPlayer* p, const char* event) { ovra_emit_playback_diagnostic(p, event, fields_, count_); }

  private:
    FfiDiagnosticField& next(const char* key, uint32_t kind) {
        FfiDiagnosticField& f = fields_[count_++];
        f = FfiDiagnosticField{};
        f.key = key;
        f.kind = kind;
        return f;
    }
    // emit_source_access_open_bound fills all 19 entries, so adding a field there means enlarging
    // this array.
    FfiDiagnosticField fields_[19];
    int32_t count_ = 0;
};

bool frame_has_lease_callback(OvraCallbackDispatchFrame& frame) { return frame.refresh_playback_lease != nullptr; }

// The candidate's URL has to be non-null here; judge_candidate checks that first. A current record
// without a URL counts as unchanged.
bool read_url_changed(const FfiOpenContext& current, const FfiOpenContext& candidate) {
    return present(current.read_url) && std::strcmp(current.read_url, candidate.read_url) != 0;
}

// The candidate names the file the current context names: its identity is known and kept, and
// so are the binding and the kind of source.
bool same_file(const FfiOpenContext& current, const FfiOpenContext& candidate) {
    // The identity is checked for presence by itself because same_nonempty_context_field accepts
    // an empty current value, which would let an unknown file pass as the same one.
    return present(current.content_identity) &&
           same_nonempty_context_field(current.content_identity, candidate.content_identity) &&
           same_nonempty_context_field(current.session_binding, candidate.session_binding) &&
           same_nonempty_context_field(current.source_kind, candidate.source_kind);
}

// The reason a candidate is refused, or null when it may replace the current context. A new read
// URL of the same file is taken when the demuxer's input can follow it (`can_follow_url`); any
// other new read URL needs a new open.
const char* judge_candidate(const FfiOpenContext& current, const FfiOpenContext& candidate, bool can_follow_url) {
    if (!present(candidate.read_url)) return "missing_read_url";
    if (current.is_degraded) return "current_context_degraded_or_absent";
    // The generation has to grow: with 4 current, another 4 is refused and 5 goes on to the next
    // checks.
    if (candidate.url_generation <= current.url_generation) return "stale_url_generation";
    if (candidate.is_degraded) return "candidate_degraded_requires_reopen";
    // A changed URL with a different binding, identity or kind also ends here, so it asks for a
    // reopen. The mismatch reasons below are therefore reached only when the URL did not change.
    if (read_url_changed(current, candidate) && !(can_follow_url && same_file(current, candidate)))
        return "read_url_changed_requires_reopen";
    if (!same_nonempty_context_field(current.session_binding, candidate.session_binding))
        return "session_binding_mismatch";
    if (!same_nonempty_context_field(current.content_identity, candidate.content_identity))
        return "content_identity_mismatch";
    if (!same_nonempty_context_field(current.source_kind, candidate.source_kind)) return "source_kind_mismatch";
    return nullptr;
}

// Compares the reason texts of judge_candidate, so a text changed there has to be changed here
// too, or the outcome turns from reopen into rejected.
bool requires_reopen(const char* reason) {
    return std::strcmp(reason, "read_url_changed_requires_reopen") == 0 ||
           std::strcmp(reason, "candidate_degraded_requires_reopen") == 0;
}

// Rejected and unavailable both lead on to the header callback; they differ in that a rejected
// candidate is reported in a diagnostic and an unavailable lease is not.
enum class LeaseOutcome { kAccepted, kReopen, kRejected, kUnavailable };

// Asks the host for a new lease and applies it. had_context is written before the first return,
// since the header fallback picks its result code by it.
LeaseOutcome refresh_lease(OvraPlayer* p, bool* had_context) {
    RetainedOpenContext current;
    *had_context = snapshot_source_access_context(p, &current);
    OvraCallbackDispatchFrame frame;
    if (!begin_callback_dispatch(p, &frame, DispatchMode::kNormal)) {
        retained_context_reset(&current);
        return LeaseOutcome::kUnavailable;
    }
    // Without a retained record there is nothing to show the host or to judge a candidate against.
    // The dispatch has begun by now, so this path has to end it as well.
    if (!frame_has_lease_callback(frame) || !*had_context) {
        ovra_end_callback_dispatch(&frame);
        retained_context_reset(&current);
        return LeaseOutcome::kUnavailable;
    }
    auto callback = reinterpret_cast<OvraRefreshPlaybackLeaseCallback>(frame.refresh_playback_lease);
    FfiOpenContext candidate{};
    // The host sees a private copy of the record, so a replacement made meanwhile cannot free the
    // texts it is reading.
    const int32_t filled = callback(p, &current.context, &candidate, frame_callbacks(frame).user_data);
    ovra_end_callback_dispatch(&frame);

    // The candidate is looked at only when the callback reported one. Its texts are still read
    // after the dispatch has ended and are not freed here.
    const char* reason =
        filled ? judge_candidate(current.context, candidate, ovra::media::demuxer_can_follow_read_url(&p->demuxer))
               : "callback_returned_no_context";
    // The record is replaced only when no reason was found. Running out of memory keeps the
    // current record and counts as a rejection, so the header callback still gets its turn.
    if (!reason && replace_source_access_context(p, &candidate) != 0) reason = "store_context_oom";
    LeaseOutcome outcome = LeaseOutcome::kRejected;
    if (!reason) {
        // A new input opened on the new URL already carries the new headers.
        const bool moved = read_url_changed(current.context, candidate) &&
                           ovra::media::demuxer_follow_read_url(&p->demuxer, candidate.read_url,
                                                                candidate.request_headers, &p->config);
        // With an unchanged URL the input is not asked to follow, so new headers have to be handed
        // to it here. A candidate without headers leaves the present ones in place.
        if (!moved && present(candidate.request_headers))
            ovra_demuxer_replace_http_auth(&p->demuxer, candidate.request_headers, "");
        emit_source_access_refresh_diagnostic(p, "ovra_playback_lease_refresh_accepted", current.context, &candidate,
                                              nullptr);
        outcome = LeaseOutcome::kAccepted;
    } else if (requires_reopen(reason)) {
        emit_source_access_refresh_diagnostic(p, "ovra_playback_lease_refresh_reopen_required", current.context,
                                              &candidate, reason);
        outcome = LeaseOutcome::kReopen;
    } else {
        emit_source_access_refresh_diagnostic(p, "ovra_playback_lease_refresh_rejected", current.context,
                                              filled ? &candidate : nullptr, reason);
    }
    retained_context_reset(&current);
    return outcome;
}

// The fallback when no lease was accepted. Returns 4 when the host gave headers and 5 when its
// callback gave none; when the callback could not be called, 3 with a retained record and 5
// without.
int32_t refresh_headers(OvraPlayer* p, int32_t errors, bool had_context) {
    const int32_t nothing = had_context ? 3 : 5;
    OvraCallbackDispatchFrame frame;
    if (!begin_callback_dispatch(p, &frame, DispatchMode::kNormal)) return nothing;
    if (!frame.refresh_headers) {
        ovra_end_callback_dispatch(&frame);
        if (had_context)
            OVRA_LOG(kWarning, ovra::log::kTagPlayer,
                     "PlaybackLease refresh did not provide accepted context after %d IO errors", errors);
        return nothing;
    }
    auto callback = reinterpret_cast<OvraRefreshHeadersCallback>(frame.refresh_headers);
    // Static per thread: this keeps 32 KB off the stack and lets two players refresh on different
    // threads without sharing a buffer.
    static thread_local char headers[kHeaderBufferBytes];
    static thread_local char cookies[kHeaderBufferBytes];
    // The buffers outlive the call, so text from an earlier refresh would otherwise be taken for
    // this one's.
    std::memset(headers, 0, sizeof headers);
    std::memset(cookies, 0, sizeof cookies);
    const int32_t given =
        callback(p, headers, kHeaderBufferBytes, cookies, kHeaderBufferBytes, frame_callbacks(frame).user_data);
    ovra_end_callback_dispatch(&frame);
    // Ends both texts inside their buffers even when the callback filled them to the last byte.
    headers[kHeaderBufferBytes - 1] = cookies[kHeaderBufferBytes - 1] = '\0';
    if (!given) {
        OVRA_LOG(kWarning, ovra::log::kTagPlayer,
                 "HTTP header refresh callback returned no credentials after %d IO errors", errors);
        return 5;
    }
    ovra_demuxer_update_http_headers(&p->demuxer, headers, cookies);
    OVRA_LOG(kInfo, ovra::log::kTagPlayer, "HTTP headers refreshed by platform after %d IO errors", errors);
    return 4;
}

}  // namespace

// Builds the whole copy before it touches the destination, so a failed allocation leaves the
// destination as it was. A new plain field of the record has to be added to the list below, a new
// text to kTexts.
bool retained_context_copy(RetainedOpenContext* destination, const FfiOpenContext& source) {
    FfiOpenContext copy{};
    for (auto field : kTexts) {
        const char* text = source.*field;
        // Empty texts stay null in the copy, so later checks see one form of absent.
        if (!present(text)) continue;
        char* duplicate = strdup(text);
        if (!duplicate) {
            free_texts(&copy);
            return false;
        }
        // Stored at once, so free_texts also releases it if a later text cannot be duplicated.
        copy.*field = duplicate;
    }
    copy.url_generation = source.url_generation;
    copy.context_flags = source.context_flags;
    copy.range_readable_known = source.range_readable_known;
    copy.range_readable = source.range_readable;
    copy.range_flags = source.range_flags;
    copy.range_proof_content_length = source.range_proof_content_length;
    copy.range_proof_max_range_window_bytes = source.range_proof_max_range_window_bytes;
    copy.range_proof_max_concurrent_connections = source.range_proof_max_concurrent_connections;
    copy.range_hint_generation = source.range_hint_generation;
    copy.alt_range_readable_known = source.alt_range_readable_known;
    copy.alt_range_readable = source.alt_range_readable;
    copy.startup_range_count = source.startup_range_count;
    copy.seek_hint_count = source.seek_hint_count;
    copy.cache_quota_bytes = source.cache_quota_bytes;
    copy.is_degraded = source.is_degraded;
    // The old texts are freed only now, when the copy is complete; the assignment then hands the
    // new ones to the destination.
    retained_context_reset(destination);
    destination->context = copy;
    destination->valid = true;
    return true;
}

void retained_context_reset(RetainedOpenContext* retained) {
    free_texts(&retained->context);
    *retained = RetainedOpenContext{};
}

// False means no record is retained or the copy ran out of memory; the destination is empty in
// both cases. After true the caller owns the texts and has to reset them.
bool snapshot_source_access_context(OvraPlayer* p, RetainedOpenContext* destination) {
    retained_context_reset(destination);
    Lock lock(p->source_access_lock);
    if (!p->retained_context.valid) return false;
    return retained_context_copy(destination, p->retained_context.context);
}

// A null context clears the record and unbinds it from the demuxer.
int32_t replace_source_access_context(OvraPlayer* p, const FfiOpenContext* context) {
    // Copied before the lock is taken, so a failed copy returns with the current record and its
    // binding untouched.
    RetainedOpenContext fresh;
    if (context && !retained_context_copy(&fresh, *context)) return OVRA_ERR_NO_MEMORY;
    Lock lock(p->source_access_lock);
    retained_context_reset(&p->retained_context);
    p->retained_context = fresh;  // takes over the texts
    // Binds the player's own member, not the local that ends with this call. It happens under the
    // same lock as the replacement.
    ovra_demuxer_bind_source_access_runtime(&p->demuxer, fresh.valid ? &p->retained_context.context : nullptr);
    return 0;
}

// Not symmetric: an empty current value places no demand and accepts whatever comes, while a known
// value must come back identical, so a candidate that leaves it out is refused.
bool same_nonempty_context_field(const char* current, const char* candidate) {
    if (!present(current)) return true;
    if (!present(candidate)) return false;
    return std::strcmp(current, candidate) == 0;
}

void emit_source_access_open_bound(OvraPlayer* p, const FfiOpenContext* c) {
    if (!c) return;
    Fields f;
    f.boolean("is_degraded", c->is_degraded);
    f.text("degraded_reason", c->degraded_reason);
    f.text("source_kind", c->source_kind);
    f.text("range_precache_gate", "CurrentOriginFileRangePrecacheEligibility");
    f.boolean("current_origin_file_source_contract_bound", origin_contract_bound(*c));
    f.boolean("current_origin_file_range_precache_usable", origin_precache_usable(*c));
    f.boolean("source_kind_origin_file", origin_file(*c));
    f.boolean("content_identity_bound", present(c->content_identity));
    // The read URL and the content identity are reported only as present or not; their texts stay
    // out of the event.
    f.boolean("read_url_bound", present(c->read_url));
    f.text("playback_lease_id", c->playback_lease_id);
    f.integer("url_generation", c->url_generation);
    f.boolean("range_readable_known", range_readable_known(*c));
    f.boolean("range_readable", range_readable(*c));
    f.integer("range_proof_content_length", c->range_proof_content_length);
    f.integer("range_proof_max_range_window_bytes", c->range_proof_max_range_window_bytes);
    f.integer("range_proof_max_concurrent_connections", c->range_proof_max_concurrent_connections);
    f.text("range_hint_id", c->range_hint_id);
    f.integer("range_hint_generation", c->range_hint_generation);
    f.integer("cache_quota_bytes", c->cache_quota_bytes);
    f.emit(p, "ovra_source_access_context_bound");
}

// A null candidate, from a callback that returned nothing, is reported as generation 0 with an
// empty lease id; a null reason is reported as accepted.
void emit_source_access_refresh_diagnostic(OvraPlayer* p, const char* event, const FfiOpenContext& current,
                                           const FfiOpenContext* candidate, const char* reason) {
    if (!event) return;
    Fields f;
    f.integer("current_url_generation", current.url_generation);
    f.integer("candidate_url_generation", candidate ? candidate->url_generation : 0);
    f.text("current_playback_lease_id", current.playback_lease_id);
    f.text("candidate_playback_lease_id", candidate ? candidate->playback_lease_id : "");
    // Tests both URLs itself, since a candidate refused for its missing URL is reported here too
    // and strcmp needs two texts.
    f.boolean("read_url_changed", candidate && present(current.read_url) && present(candidate->read_url) &&
                                      std::strcmp(current.read_url, candidate->read_url) != 0);
    f.text("reason", reason ? reason : "accepted");
    f.emit(p, event);
}

// Returns what the refresh achieved: 0 not a network source, 1 lease accepted, 2 the source has to
// be opened again, and 3 to 5 from refresh_headers, where 4 means new headers are in place.
int32_t try_refresh_source_access_after_io_error(OvraPlayer* p, int32_t errors) {
    if (!network_source(p)) return 0;
    bool had_context = false;
    switch (refresh_lease(p, &had_context)) {
        case LeaseOutcome::kAccepted:
            return 1;
        case LeaseOutcome::kReopen:
            return 2;
        default:
            return refresh_headers(p, errors, had_context);
    }
}

}  // namespace ovra::engine
