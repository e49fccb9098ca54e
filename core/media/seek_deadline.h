// Candidate budgets inside the blocking-IO deadline of a remote seek.
//
// The engine arms one deadline on the demuxer before a remote seek (policy 1 ready-state seek,
// 2 runtime seek); the interrupt callback ends a blocking FFmpeg call once it passes. Each
// candidate of the remote Matroska ladder narrows that deadline to its own budget while it runs,
// keeping a reserve before the outer deadline for the caller's rollback, and puts the outer one
// back when it ends. The stop rule and the outcome classification are shared by every candidate.
//
// Threads: everything here runs on the seek-executing thread; the deadline fields are atomics
// because the interrupt callback reads them on whichever thread runs the demuxer's IO.
#pragma once

#include <cstdint>

#include "core/media/demuxer_context.h"

namespace ovra::media {

// Narrows the armed deadline for one candidate; lives on the candidate's stack.
struct CandidateDeadline {
    bool active = false;   // narrowing the armed deadline
    bool skipped = false;  // refused before it started
    uint8_t saved_latch = 0;
    int64_t saved_outer_us = 0;
    int64_t deadline_us = 0;
    int64_t budget_us = 0;  // planned (-1: the remaining outer budget), then granted
    int64_t reserve_us = 0;
};

enum CandidateOutcome : int32_t {
    kCandidateRejected = 0,
    kCandidateAccepted = 1,
    kCandidateTimedOut = 2,
    kCandidateBudgetExhausted = 3,
    kCandidateStopped = 4,
};

inline constexpr int64_t kReadyRollbackReserveUs = 600'000;
inline constexpr const char* kByteRatioCandidate = "byte_ratio_cluster";
inline constexpr const char* kByteStartCandidate = "av_seek_frame_byte_start";
inline constexpr const char* kColdCuesCandidate = "av_seek_frame_video_backward_cold_cues";

// True when the player aborts or another seek is waiting, or the armed deadline passed (latched).
bool remote_matroska_should_stop(OvraDemuxerContext* demuxer);
bool candidate_uses_remaining_outer_budget(const char* type);
// The planned budget of a candidate type (-1: the remaining outer budget).
int64_t candidate_planned_budget_us(const OvraDemuxerContext* demuxer, const char* type);
int64_t candidate_reserve_us(const OvraDemuxerContext* demuxer, const char* type);
// false when the candidate must not start (stop rule, or no time left beyond the reserve).
bool begin_candidate_deadline(OvraDemuxerContext* demuxer, const char* type, const char* reason,
                              CandidateDeadline* record);
// true when the candidate's deadline expired.
bool end_candidate_deadline(OvraDemuxerContext* demuxer, CandidateDeadline* record, const char* type,
                            const char* reason);
CandidateOutcome classify_candidate(OvraDemuxerContext* demuxer, bool accepted, bool expired, bool skipped);
// Milliseconds left on the armed deadline, floored at 0; -1 when none is armed.
double deadline_remaining_ms(const OvraDemuxerContext* demuxer);

}  // namespace ovra::media
