/*
 * Runs each seek candidate under its own time limit by temporarily overwriting the demuxer's
 * shared deadline, which the blocking IO checks already watch. The order is begin, the candidate's
 * work, end, then classify: begin saves the outer deadline and its latch in the caller's record,
 * and end restores them. An active record must be ended before another begin, or the narrowed
 * deadline would be saved as the outer one. The extern "C" functions at the end exercise this same
 * path for tests.
 */
#include "core/media/seek_deadline.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

extern "C" {
#include <libavutil/time.h>
}

#include "core/media/log.h"

namespace ovra::media {
namespace {

using log::kTagDemuxer;

// Microseconds: 2 seconds per candidate under policy 2, and 0.7 seconds otherwise.
constexpr int64_t kRuntimeCandidateBudgetUs = 2'000'000;
constexpr int64_t kReadyCandidateBudgetUs = 700'000;

// Both flag pointers are optional; a null one counts as not set.
bool stop_flag_set(const OvraDemuxerContext* d) {
    return (d->abort_flag && d->abort_flag->load()) || (d->seek_pending_flag && d->seek_pending_flag->load());
}

// The armed deadline has passed (or its expiry was latched); sets the latch.
bool armed_deadline_expired(OvraDemuxerContext* d, int64_t now) {
    // Once latched, expiry holds while the deadline is armed, even if deadline_us is moved later.
    // A deadline below 1 never expires by the clock.
    DemuxerOpenState& s = d->open;
    if (!s.deadline_armed.load()) return false;
    const int64_t deadline = s.deadline_us.load();
    if (s.deadline_expired.load() || (deadline >= 1 && now >= deadline)) {
        s.deadline_expired.store(1);
        return true;
    }
    return false;
}

// Passing null to a %s conversion is undefined, so log arguments go through this.
const char* or_text(const char* text, const char* fallback) { return text ? text : fallback; }

}  // namespace

// A null demuxer counts as a stop. The flags are tested first, so an abort or waiting seek leaves
// the latch untouched.
bool remote_matroska_should_stop(OvraDemuxerContext* d) {
    if (!d || stop_flag_set(d)) return true;
    return armed_deadline_expired(d, av_gettime_relative());
}

bool candidate_uses_remaining_outer_budget(const char* type) {
    if (!type) return false;
    return std::strcmp(type, kByteRatioCandidate) == 0 || std::strcmp(type, kByteStartCandidate) == 0 ||
           std::strcmp(type, kColdCuesCandidate) == 0;
}

// A null demuxer gets the shorter budget, and so does every policy other than 2.
int64_t candidate_planned_budget_us(const OvraDemuxerContext* d, const char* type) {
    if (candidate_uses_remaining_outer_budget(type)) return -1;
    return d && d->open.deadline_policy.load() == 2 ? kRuntimeCandidateBudgetUs : kReadyCandidateBudgetUs;
}

// The cold cues candidate keeps the reserve under every policy, the others only under policy 1.
int64_t candidate_reserve_us(const OvraDemuxerContext* d, const char* type) {
    if (type && std::strcmp(type, kColdCuesCandidate) == 0) return kReadyRollbackReserveUs;
    return d && d->open.deadline_policy.load() == 1 ? kReadyRollbackReserveUs : 0;
}

bool begin_candidate_deadline(OvraDemuxerContext* d, const char* type, const char* reason, CandidateDeadline* r) {
    *r = CandidateDeadline{};
    // Filled in before the stop check so that a refused candidate's record still shows its plan.
    // Both helpers accept a null demuxer.
    r->budget_us = candidate_planned_budget_us(d, type);
    r->reserve_us = candidate_reserve_us(d, type);
    // This also returns for a null `d`, which is what allows the dereference below.
    if (remote_matroska_should_stop(d)) {
        r->skipped = true;
        return false;
    }
    DemuxerOpenState& s = d->open;
    const int64_t outer = s.deadline_us.load();
    // With no outer deadline there is nothing to narrow: the candidate may run, the record stays
    // inactive and the matching end does nothing.
    if (!s.deadline_armed.load() || outer < 1) return true;
    const int64_t now = av_gettime_relative();
    const int64_t limit = outer - r->reserve_us;
    // Under policy 1 with 3 s left, the limit is 2.4 s away and a 0.7 s budget is granted in full.
    // With 1 s left only 0.4 s is granted, and with 0.5 s the limit has already passed, so the
    // candidate is skipped.
    const int64_t deadline = r->budget_us < 0 ? limit : std::min(now + r->budget_us, limit);
    if (deadline <= now) {
        r->skipped = true;
        OVRA_LOG(kWarning, kTagDemuxer,
                 "remote Matroska candidate skipped by deadline reserve candidate_type=%s budget_ms=%.2f "
                 "reserve_ms=%.2f remaining_ms=%.2f reason=%s",
                 or_text(type, "unknown"), static_cast<double>(r->budget_us) / 1000.0,
                 static_cast<double>(r->reserve_us) / 1000.0, static_cast<double>(outer - now) / 1000.0,
                 or_text(reason, "unspecified"));
        return false;
    }
    r->budget_us = deadline - now;
    r->active = true;
    r->saved_outer_us = outer;
    // Reads and clears in one step, so an expiry latched since the stop check is kept in the
    // record and does not end this candidate at once.
    r->saved_latch = s.deadline_expired.exchange(0);
    r->deadline_us = deadline;
    s.deadline_us.store(deadline);
    return true;
}

bool end_candidate_deadline(OvraDemuxerContext* d, CandidateDeadline* r, const char* type, const char* reason) {
    // Clearing `active` at the end makes a second call harmless.
    if (!d || !r->active) return false;
    DemuxerOpenState& s = d->open;
    const int64_t now = av_gettime_relative();
    // Must be tested while the narrowed deadline is still in place; after the restore below it
    // would measure the outer one.
    bool expired = armed_deadline_expired(d, now);
    expired = (s.deadline_expired.exchange(0) != 0) || expired;
    s.deadline_us.store(r->saved_outer_us);
    // A candidate's expiry must not count against the whole seek. With a candidate limit at 0.7 s
    // and the outer at 3 s, ending at 0.8 s returns true but leaves the latch clear, so another
    // candidate can start.
    s.deadline_expired.store(r->saved_latch || now >= r->saved_outer_us ? 1 : 0);
    if (expired)
        OVRA_LOG(kWarning, kTagDemuxer,
                 "remote Matroska candidate deadline expired candidate_type=%s budget_ms=%.2f reserve_ms=%.2f "
                 "reason=%s",
                 or_text(type, "unknown"), static_cast<double>(r->budget_us) / 1000.0,
                 static_cast<double>(r->reserve_us) / 1000.0, or_text(reason, "unspecified"));
    r->active = false;
    return expired;
}

// Precedence is stop, timeout, exhausted budget, then the verdict: a candidate accepted too late
// is still reported as timed out.
CandidateOutcome classify_candidate(OvraDemuxerContext* d, bool accepted, bool expired, bool skipped) {
    // After end_candidate_deadline this tests the outer deadline, catching a seek that ran out of
    // time since then.
    if (!expired && d) expired = armed_deadline_expired(d, av_gettime_relative());
    if (!d) return kCandidateStopped;
    RemoteMatroskaAttempt& a = d->open.matroska_attempt;
    if (stop_flag_set(d)) {
        a.last_candidate_outcome = kCandidateStopped;
        return kCandidateStopped;
    }
    if (expired) {
        ++a.candidate_timeout_count;
        a.last_candidate_outcome = kCandidateTimedOut;
        return kCandidateTimedOut;
    }
    if (skipped) {
        ++a.candidate_budget_exhausted_count;
        a.last_candidate_outcome = kCandidateBudgetExhausted;
        return kCandidateBudgetExhausted;
    }
    a.last_candidate_outcome = accepted ? kCandidateAccepted : kCandidateRejected;
    return accepted ? kCandidateAccepted : kCandidateRejected;
}

// Measures the clock only and ignores the latch.
double deadline_remaining_ms(const OvraDemuxerContext* d) {
    if (!d || !d->open.deadline_armed.load()) return -1.0;
    const int64_t deadline = d->open.deadline_us.load();
    if (deadline < 1) return -1.0;
    return static_cast<double>(std::max<int64_t>(deadline - av_gettime_relative(), 0)) / 1000.0;
}

}  // namespace ovra::media

using namespace ovra::media;

extern "C" {

int64_t ovra_test_remote_matroska_candidate_budget_us(OvraDemuxerContext* d, const char* type) {
    return candidate_planned_budget_us(d, type);
}

int64_t ovra_test_remote_matroska_candidate_deadline_us(OvraDemuxerContext* d, const char* type,
                                                        int64_t outer_deadline_us) {
    // A 0 result stands for bad arguments, an outer deadline already past, or a refused candidate.
    if (!d || !type || outer_deadline_us <= av_gettime_relative()) return 0;
    DemuxerOpenState& s = d->open;
    // Arms the fields directly and leaves the policy alone, so the demuxer's current policy picks
    // budget and reserve. The outer deadline is still armed on return.
    s.deadline_us.store(outer_deadline_us);
    s.deadline_expired.store(0);
    s.deadline_armed.store(1);
    CandidateDeadline record;
    if (!begin_candidate_deadline(d, type, "test_candidate_deadline_policy", &record)) return 0;
    const int64_t deadline = record.deadline_us;
    end_candidate_deadline(d, &record, type, "test_candidate_deadline_policy");
    return deadline;
}

int32_t ovra_test_remote_matroska_candidate_deadline_roundtrip(OvraDemuxerContext* d, const char* type,
                                                               int64_t outer_timeout_us) {
    // One microsecond above the 600,000 rollback reserve; at or below it no time would be left for
    // a candidate.
    if (!d || !type || outer_timeout_us < 600'001) return 0;
    ovra_demuxer_begin_blocking_io_deadline(d, outer_timeout_us, 1, "test_candidate_deadline_roundtrip");
    CandidateDeadline record;
    if (!begin_candidate_deadline(d, type, "test_candidate_deadline_roundtrip", &record)) {
        ovra_demuxer_end_blocking_io_deadline(d, "test_candidate_deadline_roundtrip_begin_failed");
        return 0;
    }
    DemuxerOpenState& s = d->open;
    const int64_t outer = record.saved_outer_us;
    bool ok = record.active && record.deadline_us >= 1 && record.deadline_us < outer &&
              s.deadline_us.load() == record.deadline_us && ovra_demuxer_interrupt_cb(d) == 0;
    // Waits in real time until the narrowed deadline is at least 1 ms past, so the callback check
    // that follows does not depend on rounding.
    while (av_gettime_relative() <= record.deadline_us + 1000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ok = ok && ovra_demuxer_interrupt_cb(d) == 1 && s.deadline_expired.load() == 1;
    const bool expired = end_candidate_deadline(d, &record, type, "test_candidate_deadline_roundtrip");
    ok = ok && expired && s.deadline_armed.load() == 1 && s.deadline_us.load() == outer &&
         s.deadline_expired.load() == 0 && s.deadline_policy.load() == 1;
    // Passing accepted = true checks that expiry outranks acceptance.
    ok = ok && classify_candidate(d, true, expired, false) == kCandidateTimedOut;
    // The call stands left of && so that the deadline is disarmed even when an earlier check
    // failed.
    ok = ovra_demuxer_end_blocking_io_deadline(d, "test_candidate_deadline_roundtrip") == 0 && ok;
    ok = ok && s.deadline_armed.load() == 0 && s.deadline_us.load() == 0 && s.deadline_expired.load() == 0 &&
         s.deadline_policy.load() == 0;
    return ok ? 1 : 0;
}

}  // extern "C"
