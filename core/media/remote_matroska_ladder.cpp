// The remote Matroska seek ladder and its two shared primitives (byte-start rewind, global-time
// seek). FFmpeg's report that a seek succeeded is not trusted over HTTP: each candidate must be
// proven by the landing probe inside its own budget, from exact (the video stream's index) to
// coarse (a byte-ratio estimate moved back to a cluster boundary).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
#include <libavutil/time.h>
}

#include "core/media/demuxer_steps.h"
#include "core/media/diagnostic_fields.h"
#include "core/media/log.h"
#include "core/media/remote_matroska.h"
#include "core/media/seek_deadline.h"
#include "core/media/seek_landing.h"

namespace ovra::media {
namespace {

using log::kTagDemuxer;

// Seconds to step back from the target, one ladder rung each: target 100 tries 100, 98, 94 and 88.
// The list is short because the Cues should already lead to the right place.
constexpr double kCuesFirstOffsets[] = {0, 2, 6, 12};
// The longer way back for files without known Cues. run() cuts it to the first six, up to 45
// seconds, unless the file has bitmap subtitles or very many text ones.
constexpr double kOtherOffsets[] = {0, 2, 6, 12, 24, 45, 75, 90};
// Counts the first seek too, so at most two calibration retries follow it.
constexpr int kByteRatioAttempts = 3;
constexpr std::size_t kScanChunk = 256 * 1024;
// Stored in the order in which the bytes stand in the file, so the scan can compare them with
// memcmp.
constexpr uint8_t kClusterId[4] = {0x1F, 0x43, 0xB6, 0x75};

const char* text_or(const char* text, const char* fallback) { return text ? text : fallback; }

// Seeks the IO to `at` by its own seek. A buffered IO would reach a position ahead of it by
// reading every byte up to it (the HTTP short-seek threshold is megabytes), which on a slow
// server spends a candidate's budget on bytes nobody looks at.
int64_t seek_directly(AVIOContext* io, int64_t at) {
    // Saved and put back around the one seek, so that later reads go through the buffer as before.
    const int direct = io->direct;
    io->direct = 1;
    const int64_t rc = avio_seek(io, at, SEEK_SET);
    io->direct = direct;
    return rc;
}

// Reads `want` bytes at `at` for the cluster scan; < 1 when the seek or the read failed.
int read_chunk(AVIOContext* io, int64_t at, uint8_t* buffer, int want) {
    // May return fewer bytes than asked for, so the caller searches just the part it got.
    if (seek_directly(io, at) < 0) return -1;
    return avio_read(io, buffer, want);
}

// Returns the caller's own buffer so that it can be used directly as a log argument; the array
// reference makes sure it has the full 128 bytes.
const char* error_text(int error, char (&buffer)[128]) {
    av_strerror(error, buffer, sizeof buffer);
    return buffer;
}

// Rounds to the nearest tick: 98 seconds at a time base of 1/1000 is tick 98000. The time base
// must be positive, which callers establish first because it is the divisor.
int64_t to_ticks(double seconds, AVRational tb) { return std::llround(seconds / av_q2d(tb)); }

// The probed media duration wins. FFmpeg's own value, in microseconds, is taken from one second
// upward; an unset one is negative and gives 0, which makes the byte-ratio seek refuse.
double media_duration(const OvraDemuxerContext* d) {
    if (d->open.media_info.duration > 0.0) return d->open.media_info.duration;
    const int64_t duration = d->open.format->duration;
    return duration >= 1'000'000 ? static_cast<double>(duration) / 1e6 : 0.0;
}

// One rung as the deadline, the probe and the records see it. `type` selects the budget and the
// reserve, so its spelling matters beyond logging. The texts are held as plain pointers and have
// to outlive the attempt; the ladder uses constants.
struct Candidate {
    const char* type;
    const char* reason;
    const char* seek_api;
    double time;           // the candidate time handed to the probe
    double window_before;  // -1 except for the stream window
};

// One object serves one seek. run() decides the order of the candidates, attempt() gives each its
// deadline, seek and proof, and the seek methods just move the demuxer. They all work on the
// demuxer's matroska_attempt, whose cursor flag tells the caller whether a rollback is due.
class Ladder {
  public:
    Ladder(OvraDemuxerContext* d, double target, const SourceAccessRuntimeSnapshot& entry)
        : d_(d), target_(target), entry_(entry) {}

    LadderResult run(uint64_t generation);

  private:
    CandidateOutcome attempt(const Candidate& c, const std::function<int()>& seek, bool cold_cues_preflight);
    CandidateOutcome failed_preflight(const Candidate& c, const CuesPreflight& preflight, int64_t start,
                                      CandidateDeadline* deadline);
    CandidateOutcome byte_ratio();
    // content_out receives the time the estimate was made from; it is left alone when a
    // precondition refuses the seek first.
    int byte_ratio_seek(double candidate, double* content_out);
    int64_t cluster_boundary(int64_t byte);
    int video_backward_seek(double candidate, const char* reason);
    int stream_window_seek(double candidate, double window, const char* reason);
    bool post_mutation_fault(uint64_t generation);
    void record(const Candidate& c, const char* api, int seek_ret, int probe_ret, int64_t start, int64_t budget,
                bool expired, const char* reject);
    void log_plan(bool cues_first, CuesState cues, bool cold_cues, std::size_t offsets);

    OvraDemuxerContext* const d_;
    const double target_;
    // A reference to the caller's snapshot, which has to outlive this object. The source is
    // compared with the state at the seek's start, not with that of an earlier rung.
    const SourceAccessRuntimeSnapshot& entry_;
};

// The api is passed separately from the candidate because a rejected landing is recorded as the
// seek call plus "+landing_probe".
void Ladder::record(const Candidate& c, const char* api, int seek_ret, int probe_ret, int64_t start, int64_t budget,
                    bool expired, const char* reject) {
    demuxer_log_remote_matroska_validation_candidate(
        d_, CandidateRecord{c.type, api, seek_ret, probe_ret, start, budget, expired, reject, c.reason, target_, c.time,
                            c.window_before});
}

// The protocol every candidate but the byte ratio follows: its own deadline, a fresh IO state,
// the physical seek, the landing probe, the classification.
CandidateOutcome Ladder::attempt(const Candidate& c, const std::function<int()>& seek, bool cold_cues_preflight) {
    const int64_t start = av_gettime_relative();
    CandidateDeadline deadline;
    // Too little time is left once the reserve is set aside. Nothing was started, so there is no
    // deadline to end, and the last argument of the classification marks the budget as exhausted.
    if (!begin_candidate_deadline(d_, c.type, c.reason, &deadline)) {
        record(c, c.seek_api, OVRA_ERR_TIMED_OUT, OVRA_ERR_TIMED_OUT, start, deadline.budget_us, false,
               "deadline_reserve_insufficient");
        return classify_candidate(d_, false, false, true);
    }
    // The caller asks for the preflight on the first rung, and the state is read again here so
    // that Cues which are no longer deferred are not requested twice. The IO check belongs to it,
    // because the preflight uses the IO unchecked.
    if (cold_cues_preflight && d_->open.format->pb && demuxer_remote_matroska_cues_state(d_) == CuesState::kDeferred) {
        const CuesPreflight preflight = demuxer_run_remote_matroska_cues_preflight(d_, entry_);
        if (preflight.result < 0) return failed_preflight(c, preflight, start, &deadline);
    }
    if (!demuxer_prepare_remote_matroska_candidate_io(d_)) {
        // Each exit after a successful begin has to end the deadline, or the candidate's limit
        // would stay in force for whatever runs next; the call also tells whether it had expired.
        // A stop before the seek is not recorded as a rejected candidate.
        const bool expired = end_candidate_deadline(d_, &deadline, c.type, c.reason);
        return classify_candidate(d_, false, expired, false);
    }
    const int rc = seek();
    if (rc < 0) {
        const bool expired = end_candidate_deadline(d_, &deadline, c.type, c.reason);
        // The probe has not run, which its "not applicable" result shows in the record.
        record(c, c.seek_api, rc, OVRA_ERR_NOT_APPLICABLE, start, deadline.budget_us, expired, "seek_failed");
        // A failed seek can leave FFmpeg anywhere, so buffers and flags are cleared before the
        // next rung.
        demuxer_reset_remote_matroska_candidate_state(d_);
        return classify_candidate(d_, false, expired, false);
    }
    // The seek's return value is no proof, so the landing is measured against the target, within
    // the window for the source. The candidate time goes along as the place that was aimed at.
    const LandingProbe probe =
        demuxer_probe_seek_landing(d_, LandingWindow::kSource, entry_, c.reason, target_, c.time);
    // Ended after the probe, so the seek and the proof share one budget.
    const bool expired = end_candidate_deadline(d_, &deadline, c.type, c.reason);
    if (probe.result != 0) {
        const std::string api = std::string(c.seek_api) + "+landing_probe";
        record(c, api.c_str(), rc, probe.result, start, deadline.budget_us, expired, probe.reject_reason);
        demuxer_reset_remote_matroska_candidate_state(d_);
        return classify_candidate(d_, false, expired, false);
    }
    // No reset on this path: the probe's retained packet is the validated landing that playback
    // goes on from. The expiry is still passed on, so the classification has the last word.
    return classify_candidate(d_, true, expired, false);
}

// A Cues preflight that failed ends its candidate. A cursor it left moved gets one more
// recovery; one that stays unrecoverable counts as the budget exhausted, which ends the ladder.
CandidateOutcome Ladder::failed_preflight(const Candidate& c, const CuesPreflight& preflight, int64_t start,
                                          CandidateDeadline* deadline) {
    // Ended first, so the recovery below does not run under the candidate's own limit; it checks
    // for an armed deadline itself.
    const bool expired = end_candidate_deadline(d_, deadline, c.type, c.reason);
    bool unrestored = false;
    if (!preflight.restored) {
        unrestored =
            demuxer_restore_remote_matroska_cues_preflight_cursor(d_, entry_, preflight.record, preflight.before,
                                                                  preflight.saved_error, preflight.saved_eof) != 0;
        // Written both ways, unlike in the preflight: a recovery that worked now takes back the
        // mark which the preflight had set.
        d_->open.matroska_attempt.cursor_may_have_mutated = unrestored ? 1 : 0;
    }
    // The "restored" text also covers a preflight that left the cursor where it was.
    record(c, "matroska_cues_preflight", preflight.result, preflight.restore_ret, start, deadline->budget_us, expired,
           unrestored ? "cues_preflight_failed_cursor_unrestored" : "cues_preflight_failed_cursor_restored");
    return classify_candidate(d_, false, expired, unrestored);
}

// Seeks to the keyframe at or before the candidate on the video stream. A non-negative FFmpeg
// result is turned into 0, and each try counts as one range IO whether it worked or not.
int Ladder::video_backward_seek(double candidate, const char* reason) {
    // Also guarantees a selected video stream with a usable time base, which the next two lines
    // index and divide by without checks.
    if (!demuxer_should_use_video_stream_backward_seek(d_)) return OVRA_ERR_NOT_APPLICABLE;
    const int stream = d_->open.video_stream;
    const int64_t ts = to_ticks(candidate, d_->open.format->streams[stream]->time_base);
    clear_io_flags(d_);
    const int64_t start = av_gettime_relative();
    const int rc = av_seek_frame(d_->open.format, stream, ts, AVSEEK_FLAG_BACKWARD);
    demuxer_note_remote_matroska_range_io(d_, start, false, rc < 0);
    char text[128];
    if (rc < 0) {
        OVRA_LOG(kWarning, kTagDemuxer,
                 "video-stream backward seek failed to %.2fs stream=%d ts=%lld reason=%s: %s (%d)", candidate, stream,
                 static_cast<long long>(ts), reason, error_text(rc, text), rc);
        return rc;
    }
    OVRA_LOG(kInfo, kTagDemuxer, "video-stream backward seek to %.2fs succeeded stream=%d ts=%lld reason=%s", candidate,
             stream, static_cast<long long>(ts), reason);
    return 0;
}

// Limits the landing to the stretch from candidate - window up to the candidate, so FFmpeg may
// fail rather than land far away. Candidate 94 with window 10 allows 84 to 94 seconds.
int Ladder::stream_window_seek(double candidate, double window, const char* reason) {
    AVFormatContext* format = d_->open.format;
    const auto streams = static_cast<int>(format->nb_streams);
    int stream = d_->open.video_stream;
    // This method has no video-only precondition, so it can use the audio stream when no video
    // stream is selected; the time base is checked here for the same reason.
    if (stream < 0 || stream >= streams) stream = d_->open.audio_stream.load();
    if (stream < 0 || stream >= streams) return OVRA_ERR_NOT_APPLICABLE;
    const AVRational tb = format->streams[stream]->time_base;
    if (tb.num < 1 || tb.den < 1) return OVRA_ERR_NOT_APPLICABLE;
    const int64_t ts = to_ticks(candidate, tb);
    // Held at 0 for candidates near the start: candidate 2 with window 4 begins at 0, not -2. The
    // outer minimum keeps min_ts from exceeding ts, a range avformat_seek_file would refuse.
    const int64_t min_ts = std::min(to_ticks(std::max(candidate - window, 0.0), tb), ts);
    clear_io_flags(d_);
    const int64_t start = av_gettime_relative();
    const int rc = avformat_seek_file(format, stream, min_ts, ts, ts, AVSEEK_FLAG_BACKWARD);
    demuxer_note_remote_matroska_range_io(d_, start, false, rc < 0);
    char text[128];
    if (rc < 0) {
        OVRA_LOG(kWarning, kTagDemuxer, "stream-window seek failed to %.2fs stream=%d window=%.2fs reason=%s: %s (%d)",
                 candidate, stream, window, reason, error_text(rc, text), rc);
        return rc;
    }
    OVRA_LOG(kInfo, kTagDemuxer, "stream-window seek to %.2fs succeeded stream=%d window=%.2fs reason=%s", candidate,
             stream, window, reason);
    return 0;
}

// The Matroska Cluster ID nearest before `byte` (and not before the segment data), found by
// reading backwards from it in chunks within the scan window and budget; -1 when none was found
// (the IO is then wherever the scan stopped). Backwards, because the nearest boundary is the one
// wanted: a forward scan from the start of the window spends a slow server's budget on bytes far
// before the estimate.
int64_t Ladder::cluster_boundary(int64_t byte) {
    const StreamCounts counts = count_streams(d_);
    const bool http = d_->open.source_is_http != 0;
    const bool text_only = counts.subtitle >= 1 && counts.bitmap_subtitle == 0 && http;
    const bool many_subtitles = counts.subtitle > 31 && http;
    // The default is five seconds and 128 MiB. Deadline policy 1 has precedence with 0.75 seconds
    // and 16 MiB; an HTTP file with 1 to 31 subtitle streams, none of them bitmap, gets 1.5
    // seconds and 32 MiB.
    int64_t budget_us = 5'000'000, window = 128ll << 20;
    if (d_->open.deadline_policy.load() == 1) {
        budget_us = 750'000;
        window = 16ll << 20;
    } else if (text_only && !many_subtitles) {
        budget_us = 1'500'000;
        window = 32ll << 20;
    }
    // Clusters lie inside the segment data, so there is nothing to look for before its start; an
    // unknown offset of 0 allows the whole file.
    const int64_t floor = std::max<int64_t>(d_->open.matroska_header.segment_data_offset, 0);
    // The last byte position the scan may go down to: an estimate at 40 MiB with a window of 16
    // MiB stops at 24 MiB, or at the segment data if that begins later.
    const int64_t lowest = byte <= window ? floor : std::max(byte - window, floor);
    AVIOContext* io = d_->open.format->pb;
    // The extra 3 bytes hold the overlap with the chunk scanned before.
    auto* buffer = static_cast<uint8_t*>(av_malloc(kScanChunk + 3));
    if (!buffer) return -1;
    RemoteMatroskaAttempt& a = d_->open.matroska_attempt;
    const int64_t started = av_gettime_relative();
    int64_t high = byte, found = -1;
    const char* reason = "remote_matroska_byte_ratio_terminal_fallback";
    // `high` moves down one chunk per round, and everything from it up to the estimate has been
    // searched by then, so the first hit is the nearest one.
    while (high > lowest && found < 0) {
        // Looked at between chunks, so a read that is already running is not cut short by this
        // budget.
        if (av_gettime_relative() - started > budget_us) {
            ++a.cluster_scan_timeout_count;
            OVRA_LOG(kWarning, kTagDemuxer,
                     "remote Matroska byte-ratio cluster scan budget exceeded scanned=%lld of %lld budget_us=%lld "
                     "subtitle_streams=%d bitmap_subtitle_streams=%d text_subtitle_only=%d reason=%s",
                     static_cast<long long>(byte - high), static_cast<long long>(byte - lowest),
                     static_cast<long long>(budget_us), counts.subtitle, counts.bitmap_subtitle, text_only, reason);
            break;
        }
        // Each chunk also reads the 3 bytes after it, so that an ID across the border is seen.
        const int64_t low = std::max<int64_t>(high - static_cast<int64_t>(kScanChunk), lowest);
        // Example with an estimate of 600000: the first chunk starts at 337856 and reads 262144
        // bytes, because nothing past the estimate is wanted. The second starts at 75712 and reads
        // 262147, three of them seen before.
        const int want = static_cast<int>(std::min<int64_t>(high + 3, byte) - low);
        clear_io_flags(d_);
        const int64_t read_start = av_gettime_relative();
        const int got = read_chunk(io, low, buffer, want);
        demuxer_note_remote_matroska_range_io(d_, read_start, false, got < 1);
        // A failed or empty read ends the scan without a boundary; the caller then seeks to the
        // raw estimate.
        if (got < 1) break;
        // `i` is the position just after the four compared bytes and runs down from the end, so
        // the last ID in the chunk wins. Matching bytes are no proof of a real Cluster; the
        // landing probe decides that later.
        for (std::size_t i = static_cast<std::size_t>(got); i >= 4 && found < 0; --i)
            if (std::memcmp(buffer + i - 4, kClusterId, 4) == 0) found = low + static_cast<int64_t>(i) - 4;
        high = low;
    }
    // Counted and timed for every scan that got its buffer, also those that ran out of budget or
    // found nothing.
    ++a.cluster_scan_count;
    a.cluster_scan_time_us += av_gettime_relative() - started;
    av_free(buffer);
    // The scan may have run into an error or the end of the file, and the seek that follows must
    // not inherit that.
    clear_io_flags(d_);
    if (found < 0) {
        OVRA_LOG(kWarning, kTagDemuxer,
                 "remote Matroska byte-ratio cluster boundary not found estimate=%lld scan=[%lld,%lld] max_scan=%lld "
                 "budget_us=%lld subtitle_streams=%d bitmap_subtitle_streams=%d text_subtitle_only=%d reason=%s",
                 static_cast<long long>(byte), static_cast<long long>(high), static_cast<long long>(byte),
                 static_cast<long long>(window), static_cast<long long>(budget_us), counts.subtitle,
                 counts.bitmap_subtitle, text_only, reason);
        return -1;
    }
    OVRA_LOG(kInfo, kTagDemuxer,
             "remote Matroska byte-ratio cluster boundary selected estimate=%lld cluster=%lld scan=[%lld,%lld] "
             "max_scan=%lld budget_us=%lld subtitle_streams=%d bitmap_subtitle_streams=%d text_subtitle_only=%d "
             "reason=%s",
             static_cast<long long>(byte), static_cast<long long>(found), static_cast<long long>(high),
             static_cast<long long>(byte), static_cast<long long>(window), static_cast<long long>(budget_us),
             counts.subtitle, counts.bitmap_subtitle, text_only, reason);
    return found;
}

// One byte-ratio seek for `candidate`: 0 positioned, else the seek_ret of the failure.
int Ladder::byte_ratio_seek(double candidate, double* content_out) {
    const char* reason = "remote_matroska_byte_ratio_terminal_fallback";
    if (!demuxer_can_seek_remote_matroska_byte_start(d_)) return OVRA_ERR_NOT_IMPLEMENTED;
    if (!std::isfinite(candidate) || candidate < 0.0) return OVRA_ERR_NOT_APPLICABLE;
    if (!d_->open.format || !d_->open.format->pb) return OVRA_ERR_NOT_APPLICABLE;
    const double duration = media_duration(d_);
    int64_t observed_size = -1, observed_position = -1;
    const int64_t observed = demuxer_remote_matroska_observed_io_size(d_, &observed_size, &observed_position);
    int64_t& cached = d_->open.matroska_header.byte_seek_size;
    // The IO's size can be missing or too small, so the largest value seen so far is used. The
    // cached one grows and is not lowered here.
    const int64_t size = std::max(observed, cached);
    if (observed > cached) cached = observed;
    // More than 30 seconds of media in less than 1 MiB suggests that the size is not that of the
    // whole file; an estimate from it would land far too early.
    if (d_->open.source_is_http && duration > 30.0 && size >= 1 && size <= 1'048'575) {
        OVRA_LOG(kWarning, kTagDemuxer,
                 "remote Matroska byte-ratio skipped implausible size size=%lld cached=%lld avio_size=%lld "
                 "avio_pos=%lld duration=%.2fs reason=%s",
                 static_cast<long long>(size), static_cast<long long>(cached), static_cast<long long>(observed_size),
                 static_cast<long long>(observed_position), duration, reason);
        return OVRA_ERR_NOT_APPLICABLE;
    }
    // The estimate divides by the duration and scales with size - 1, so both have to be large
    // enough to give a meaningful position.
    if (duration <= 1.0 || size < 2) return OVRA_ERR_NOT_APPLICABLE;
    const double offset = ovra_demuxer_primary_pts_offset_sec(d_);
    // Some files start at a large timestamp, which has to come off before the time is set against
    // the duration. With an offset of 3600, candidate 3700 becomes 100. Candidate 100 lies below
    // half the offset, is taken as already relative and stays 100.
    double content = offset > 1.0 && candidate >= offset * 0.5 ? std::max(candidate - offset, 0.0) : candidate;
    content = std::clamp(content, 0.0, duration);
    *content_out = content;
    // Assumes an even bit rate: 100 of 1000 seconds in a file of 1000001 bytes is byte 100000. The
    // clamp keeps the result inside the file.
    const int64_t estimate =
        std::clamp<int64_t>(std::llround(content / duration * static_cast<double>(size - 1)), 0, size - 1);
    int64_t byte = estimate, cluster = -1;
    // An estimate at or before the segment data has no Cluster ahead of it to find, so the scan is
    // skipped and the estimate used as it is.
    if (estimate != 0 && estimate > d_->open.matroska_header.segment_data_offset) {
        cluster = cluster_boundary(estimate);
        if (cluster >= 0) byte = cluster;
    }
    drop_retained_landing_packet(d_);
    clear_io_flags(d_);
    AVIOContext* io = d_->open.format->pb;
    // Taken before the reader reset, so the two seeks below are timed together as one range IO.
    const int64_t start = av_gettime_relative();
    // A read an earlier candidate's deadline interrupted leaves FFmpeg's Matroska reader at its
    // end (it answers end of file until its own seek resets it): its seek to the start resets it
    // before the byte seek.
    av_seek_frame(d_->open.format, -1, 0, AVSEEK_FLAG_BACKWARD);
    // Whether the reset seek worked is not checked, since it does not decide the position; flags
    // it may have left must not affect the byte seek.
    clear_io_flags(d_);
    if (seek_directly(io, byte) >= 0) {
        demuxer_note_remote_matroska_range_io(d_, start, false, false);
    } else {
        // If the IO refuses the direct seek, FFmpeg's own byte seek is tried once and counted as a
        // retry. Its error is the one reported.
        const int rc = av_seek_frame(d_->open.format, -1, byte, AVSEEK_FLAG_BYTE);
        demuxer_note_remote_matroska_range_io(d_, start, true, rc < 0);
        if (rc < 0) {
            char text[128];
            OVRA_LOG(kWarning, kTagDemuxer,
                     "remote Matroska byte-ratio seek failed requested=%.2fs content=%.2fs duration=%.2fs "
                     "byte=%lld/%lld estimated_byte=%lld cluster_byte=%lld reason=%s: %s (%d)",
                     candidate, content, duration, static_cast<long long>(byte), static_cast<long long>(size),
                     static_cast<long long>(estimate), static_cast<long long>(cluster), reason, error_text(rc, text),
                     rc);
            return rc;
        }
    }
    clear_io_flags(d_);
    // Flushed after the last seek, because the reset to the start may have left packets that would
    // otherwise be delivered ahead of the new position.
    avformat_flush(d_->open.format);
    OVRA_LOG(kInfo, kTagDemuxer,
             "remote Matroska byte-ratio seek succeeded requested=%.2fs content=%.2fs duration=%.2fs byte=%lld/%lld "
             "estimated_byte=%lld cluster_byte=%lld reason=%s",
             candidate, content, duration, static_cast<long long>(byte), static_cast<long long>(size),
             static_cast<long long>(estimate), static_cast<long long>(cluster), reason);
    return 0;
}

// Follows the same steps as attempt(), but may seek up to three times under one deadline: a
// landing that is too late shows how far the estimate was off, and the next try starts earlier by
// that much.
CandidateOutcome Ladder::byte_ratio() {
    // `time` moves back with each retry, while landings are still measured against target_.
    Candidate c{kByteRatioCandidate, "remote_matroska_byte_ratio_terminal_fallback", "byte_ratio_seek", target_, -1.0};
    const int64_t start = av_gettime_relative();
    CandidateDeadline deadline;
    if (!begin_candidate_deadline(d_, c.type, c.reason, &deadline)) {
        record(c, c.seek_api, OVRA_ERR_TIMED_OUT, OVRA_ERR_TIMED_OUT, start, deadline.budget_us, false,
               "deadline_reserve_insufficient");
        return classify_candidate(d_, false, false, true);
    }
    RemoteMatroskaAttempt& a = d_->open.matroska_attempt;
    // Read before the preparation below, which sets the flag itself.
    const bool mutated_before = a.cursor_may_have_mutated != 0;
    int seek_ret = OVRA_ERR_NOT_APPLICABLE, probe_ret = OVRA_ERR_NOT_APPLICABLE, attempts = 1;
    const char* reject = "candidate_not_started";
    double observed = NAN;
    // Cleanup after a failure is the default; the one exception is a stop before any IO.
    bool accepted = false, reset = true;
    const double committable = committable_forward_window(d_);
    if (!demuxer_prepare_remote_matroska_candidate_io(d_)) {
        reject = "operation_stopped";
        // No seek has been made here, so there is something to clean up only if an earlier step
        // had already moved the cursor.
        reset = mutated_before;
    } else {
        for (;; ++attempts) {
            double content = 0.0;
            seek_ret = byte_ratio_seek(c.time, &content);
            if (seek_ret < 0) {
                probe_ret = OVRA_ERR_NOT_APPLICABLE;
                reject = "seek_failed";
                break;
            }
            // Judged by the committable window, where the other candidates use the source window,
            // because a byte estimate can land well past the target.
            const LandingProbe probe =
                demuxer_probe_seek_landing(d_, LandingWindow::kCommittable, entry_, c.reason, target_, c.time);
            probe_ret = probe.result;
            reject = probe.reject_reason;
            observed = probe.observed_landing;
            if (probe.result == 0) {
                accepted = true;
                break;
            }
            // A landing after the window is the one failure that tells how far to move back. A
            // stop, the last attempt, a missing reason or any other reason ends the loop. The null
            // test has to come before strcmp.
            if (remote_matroska_should_stop(d_) || attempts == kByteRatioAttempts || !reject ||
                std::strcmp(reject, "landing_after_forward_window") != 0)
                break;
            double retry = NAN;
            // Works from the last candidate, not from the target, so corrections add up. For
            // target 100, a first landing at 110 gives 89.75; if that lands at 103, the next is
            // 86.5, as long as both overshoots lie between the two windows.
            if (!demuxer_remote_matroska_byte_ratio_retry_position(&retry, target_, c.time, observed, committable,
                                                                   kCalibrationForwardWindow))
                break;
            const double source = demuxer_seek_landing_forward_window(d_);
            OVRA_LOG(kWarning, kTagDemuxer,
                     "ovra_remote_matroska_byte_ratio_calibration_retry requested=%.3fs candidate=%.3fs "
                     "observed_landing=%.3fs overshoot=%.3fs retry=%.3fs attempt=%d max_attempts=%d "
                     "committable_forward_window=%.3fs source_forward_window=%.3fs calibration_forward_window=%.3fs "
                     "reason=%s",
                     target_, c.time, observed, observed - target_, retry, attempts, kByteRatioAttempts, committable,
                     source, kCalibrationForwardWindow, c.reason);
            DiagnosticFields f;
            f.real("requested", target_);
            f.real("candidate", c.time);
            f.real("observed_landing", observed);
            f.real("overshoot", observed - target_);
            f.real("retry", retry);
            f.integer("attempt", attempts);
            f.integer("max_attempts", kByteRatioAttempts);
            f.real("committable_forward_window", committable);
            f.real("source_forward_window", source);
            f.real("calibration_forward_window", kCalibrationForwardWindow);
            f.text("reason", c.reason);
            f.real("deadline_remaining_ms", deadline_remaining_ms(d_));
            f.emit(d_, "ovra_remote_matroska_byte_ratio_calibration_retry");
            // The failed try left packets and flags behind, so each retry needs the same
            // preparation as the first seek.
            if (!demuxer_prepare_remote_matroska_candidate_io(d_)) {
                reject = "operation_stopped";
                break;
            }
            c.time = retry;
        }
    }
    // One deadline covers all the tries, so a retry gets what the earlier ones left and no new
    // budget.
    const bool expired = end_candidate_deadline(d_, &deadline, c.type, c.reason);
    const CandidateOutcome outcome = classify_candidate(d_, accepted, expired, false);
    if (outcome == kCandidateAccepted) {
        OVRA_LOG(kInfo, kTagDemuxer,
                 "remote Matroska seek accepted via byte-ratio requested=%.2fs candidate=%.2fs landed=%.3fs "
                 "attempts=%d committable_forward_window=%.3fs retained_validated_packet=1 reason=%s",
                 target_, c.time, observed, attempts, committable, c.reason);
        // Returns before the cleanup below, which would drop the validated packet.
        return outcome;
    }
    // Written once for the whole candidate, with the time and results of its last try.
    record(c, "byte_ratio_seek+landing_probe", seek_ret, probe_ret, start, deadline.budget_us, expired, reject);
    if (reset) {
        // Marked as moved so that the caller, which owns the rollback, does not take the present
        // position for the original one.
        a.cursor_may_have_mutated = 1;
        demuxer_reset_remote_matroska_candidate_state(d_);
    }
    return outcome;
}

// Makes the seek fail on purpose once the demuxer has been changed, so that the caller's rollback
// can be exercised. It fires when the armed value equals this seek's generation; generation 0 does
// not count as armed.
bool Ladder::post_mutation_fault(uint64_t generation) {
    std::atomic<uint64_t>* armed = d_->post_mutation_failure;
    if (!d_->owner || !armed || generation == 0 || armed->load() != generation) return false;
    // The state is changed before the fault is disarmed. A stop seen here returns false with the
    // fault still armed.
    if (!demuxer_prepare_remote_matroska_candidate_io(d_)) return false;
    uint64_t expected = generation;
    // Swapping to 0 lets the fault fire once. A copy is used because a failed exchange overwrites
    // `expected`; if the armed value has changed meanwhile, the ladder goes on normally.
    if (!armed->compare_exchange_strong(expected, 0)) return false;
    OVRA_LOG(kWarning, kTagDemuxer,
             "fault injection: remote Matroska seek failed after physical mutation transaction_id=%llu "
             "seek_generation=%llu",
             static_cast<unsigned long long>(d_->seek_identity ? d_->seek_identity->transaction_id.load() : 0),
             static_cast<unsigned long long>(generation));
    return true;
}

// Reports the plan before the first timestamp rung and decides nothing itself. The budgets are
// what the deadline module would grant now, so later rungs can get less.
void Ladder::log_plan(bool cues_first, CuesState cues, bool cold_cues, std::size_t offsets) {
    const LoadedIndexSnapshot index = demuxer_remote_matroska_loaded_index_snapshot(d_, target_);
    const bool ready = d_->open.deadline_policy.load() == 1;
    const char* index_type = cold_cues ? kColdCuesCandidate : "av_seek_frame_video_backward";
    const double remaining = deadline_remaining_ms(d_);
    // A negative planned budget stands for "whatever is left", shown as the remaining time less
    // the reserve: 8000 ms with a reserve of 600 gives 7400, and not less than 0.
    auto planned_ms = [&](const char* type) {
        const double reserve = static_cast<double>(candidate_reserve_us(d_, type)) / 1000.0;
        const int64_t budget = candidate_planned_budget_us(d_, type);
        if (budget >= 0) return static_cast<double>(budget) / 1000.0;
        return std::max(remaining - reserve, 0.0);
    };
    const double index_reserve = static_cast<double>(candidate_reserve_us(d_, index_type)) / 1000.0;
    // Computed once and reported for both the stream window and the global-time candidate.
    const double fixed_ms = planned_ms("avformat_seek_file_stream_window");
    const char* terminal_policy = ready ? "remaining_outer_budget_minus_ready_rollback_reserve"
                                        : "remaining_outer_budget_no_runtime_rollback_reserve";
    // A literal for the report, not asked of candidate_reserve_us like the others; it sets no
    // deadline.
    const double terminal_reserve = ready ? 600.0 : 0.0;
    const RemoteMatroskaHeader& h = d_->open.matroska_header;
    OVRA_LOG(kInfo, kTagDemuxer,
             "ovra_remote_matroska_seek_validation_ladder_plan requested=%.2fs cues_first=%d cues_state=%s "
             "cold_cues_exact_candidate=%d backtrack_count=%u byte_ratio_terminal_fallback=1 "
             "loaded_index_entry_count=%d loaded_index_backward_entry_valid=%d loaded_index_backward_entry_is_last=%d "
             "loaded_index_backward_entry_pos=%lld loaded_index_backward_entry_timestamp=%lld "
             "loaded_index_backward_entry_seconds=%.3f loaded_index_backward_entry_delta_seconds=%.3f "
             "index_candidate_type=%s index_candidate_budget_ms=%.2f index_candidate_deadline_reserve_ms=%.2f "
             "window_candidate_budget_ms=%.2f global_candidate_budget_ms=%.2f terminal_candidate_budget_policy=%s "
             "terminal_deadline_reserve_ms=%.2f seek_head_count=%lld cues_count=%lld cue_point_count=%lld",
             target_, cues_first, cues_state_name(cues), cold_cues, static_cast<unsigned>(offsets), index.entry_count,
             index.backward_entry_valid, index.backward_entry_is_last, static_cast<long long>(index.position),
             static_cast<long long>(index.timestamp), index.seconds, index.delta_seconds, index_type,
             planned_ms(index_type), index_reserve, fixed_ms, fixed_ms, terminal_policy, terminal_reserve,
             static_cast<long long>(h.seek_head_ids), static_cast<long long>(h.cues_seek_entries),
             static_cast<long long>(h.bb_bytes));
    DiagnosticFields f;
    f.real("requested", target_);
    f.boolean("cues_first", cues_first);
    f.text("cues_state", cues_state_name(cues));
    f.boolean("cold_cues_exact_candidate", cold_cues);
    f.integer("backtrack_count", static_cast<int64_t>(offsets));
    f.boolean("byte_ratio_terminal_fallback", true);
    add_loaded_index_fields(f, index);
    f.text("index_candidate_type", index_type);
    f.real("index_candidate_budget_ms", planned_ms(index_type));
    f.real("index_candidate_deadline_reserve_ms", index_reserve);
    f.real("window_candidate_budget_ms", fixed_ms);
    f.real("global_candidate_budget_ms", fixed_ms);
    f.text("terminal_candidate_budget_policy", terminal_policy);
    f.real("deadline_reserve_ms", terminal_reserve);
    f.real("deadline_remaining_ms", remaining);
    f.integer("container_seek_head_count", h.seek_head_ids);
    f.integer("container_cues_count", h.cues_seek_entries);
    f.integer("container_cue_point_count", h.bb_bytes);
    f.integer("container_header_probe_bytes", h.bytes_read);
    f.emit(d_, "ovra_remote_matroska_seek_validation_ladder_plan");
}

LadderResult Ladder::run(uint64_t generation) {
    RemoteMatroskaAttempt& a = d_->open.matroska_attempt;
    // The counters start again for each ladder, but the cursor flag is carried over: a cursor
    // moved before this run still has to be rolled back by the caller.
    const uint8_t mutated = a.cursor_may_have_mutated;
    a = RemoteMatroskaAttempt{};
    a.cursor_may_have_mutated = mutated;
    if (post_mutation_fault(generation)) return {};

    // For a target within a millisecond of 0 the rewind is tried first, as it needs neither index
    // nor estimate.
    if (target_ <= 0.001) {
        const Candidate start{kByteStartCandidate, "remote_matroska_start_seek_validated_byte_start",
                              "av_seek_frame_byte", 0.0, -1.0};
        const CandidateOutcome outcome = attempt(
            start, [&] { return demuxer_seek_remote_matroska_byte_start(d_, start.reason); }, false);
        if (outcome == kCandidateAccepted) {
            OVRA_LOG(kInfo, kTagDemuxer,
                     "remote Matroska seek accepted via byte-start requested=%.2fs retained_validated_packet=1 "
                     "reason=%s",
                     target_, start.reason);
            return {true, OVRA_SEEK_METHOD_REMOTE_MATROSKA_BYTE_START};
        }
        // Only a plain rejection goes on to the timestamp rungs. A stop or a used-up budget
        // returns at once with accepted false, which leaves the rollback to the caller.
        if (outcome != kCandidateRejected) {
            OVRA_LOG(kWarning, kTagDemuxer,
                     "remote Matroska start seek terminal candidate stopped requested=%.2fs outcome=%d; caller owns "
                     "rollback",
                     target_, outcome);
            return {};
        }
        OVRA_LOG(kWarning, kTagDemuxer,
                 "remote Matroska start byte candidate rejected requested=%.2fs; preserving the historical timestamp "
                 "ladder fallback",
                 target_);
    }

    const StreamCounts counts = count_streams(d_);
    const bool text_heavy = counts.bitmap_subtitle == 0 && counts.subtitle > 31 && d_->open.source_is_http;
    const CuesState cues = demuxer_remote_matroska_cues_state(d_);
    const RemoteMatroskaHeader& h = d_->open.matroska_header;
    // Either the demuxer says that it has or can load Cues, or the header sample showed a seek
    // head with a Cues entry. The second test covers a demuxer that publishes no state.
    const bool cues_first = cues == CuesState::kDeferred || cues == CuesState::kLoaded ||
                            (h.seek_head_ids >= 1 && h.cues_seek_entries >= 1);
    // The Cues are known but not loaded yet, so the first rung has to load them before its seek.
    const bool cold_cues = cues == CuesState::kDeferred && target_ > 0.001 && std::isfinite(target_);
    std::vector<double> offsets;
    if (cues_first) {
        offsets.assign(std::begin(kCuesFirstOffsets), std::end(kCuesFirstOffsets));
    } else {
        offsets.assign(std::begin(kOtherOffsets), std::end(kOtherOffsets));
        // Leaves 0 to 45 seconds. Files with bitmap subtitles, or over HTTP with more than 31
        // subtitle streams, keep the steps of 75 and 90.
        if (counts.bitmap_subtitle == 0 && !text_heavy) offsets.resize(6);
    }
    log_plan(cues_first, cues, cold_cues, offsets.size());

    bool to_byte_ratio = false;
    double last = NAN;
    // Each rung tries two seeks for the same time, first the video stream's backward seek and then
    // the stream window, before it steps further back.
    for (std::size_t i = 0; i < offsets.size() && !to_byte_ratio; ++i) {
        const double candidate = std::max(target_ - offsets[i], 0.0);
        // Near the start several offsets end at 0. Target 3 gives 3, 1, 0 and 0 again; the
        // repeated one is skipped so that it costs no budget.
        if (i > 0 && std::fabs(candidate - last) < 0.001) continue;
        last = candidate;
        const bool cold = i == 0 && cold_cues;
        const Candidate backward{
            cold ? kColdCuesCandidate : "av_seek_frame_video_backward",
            offsets[i] > 0 ? "remote_matroska_backtracked_video_backward" : "remote_matroska_exact_video_backward",
            "av_seek_frame", candidate, -1.0};
        CandidateOutcome outcome = attempt(
            backward, [&] { return video_backward_seek(candidate, backward.reason); }, cold);
        if (outcome == kCandidateAccepted) {
            OVRA_LOG(kInfo, kTagDemuxer,
                     "remote Matroska seek accepted via video-backward requested=%.2fs candidate=%.2fs "
                     "retained_validated_packet=1 reason=%s",
                     target_, candidate, backward.reason);
            return {true, OVRA_SEEK_METHOD_REMOTE_MATROSKA_VIDEO_BACKWARD};
        }
        // A stop ends the whole ladder, without even the byte-ratio fallback.
        if (outcome == kCandidateStopped) return {};
        if (outcome != kCandidateRejected) {
            // The exact index exists but has not been read completely, so a rough byte estimate is
            // not put in its place; the seek fails and the caller rolls back.
            if (cold) {
                OVRA_LOG(kWarning, kTagDemuxer,
                         "remote Matroska cold-Cues exact candidate consumed the bounded outer budget "
                         "requested=%.2fs outcome=%d; refusing byte-ratio downgrade because the declared precise "
                         "index is still incomplete",
                         target_, outcome);
                return {};
            }
            OVRA_LOG(kWarning, kTagDemuxer,
                     "remote Matroska timestamp candidate consumed its budget requested=%.2fs candidate=%.2fs "
                     "outcome=%d; short-circuiting to terminal byte-ratio fallback",
                     target_, candidate, outcome);
            // An attempt that used up its time suggests that more timestamp seeks would do the
            // same, so what remains goes to the byte ratio.
            to_byte_ratio = true;
            break;
        }
        // Grows with the offset: 4 seconds for the exact rung, 10 for offset 6. For target 100
        // that rung aims at 94 and accepts seeks down to 84.
        const double window = std::max(offsets[i] + 4.0, 4.0);
        const Candidate stream{"avformat_seek_file_stream_window", "remote_matroska_stream_window",
                               "avformat_seek_file", candidate, window};
        outcome = attempt(
            stream, [&] { return stream_window_seek(candidate, window, stream.reason); }, false);
        if (outcome == kCandidateAccepted) {
            OVRA_LOG(kInfo, kTagDemuxer,
                     "remote Matroska seek accepted via stream-window requested=%.2fs candidate=%.2fs window=%.2fs "
                     "retained_validated_packet=1 reason=%s",
                     target_, candidate, window, stream.reason);
            return {true, OVRA_SEEK_METHOD_REMOTE_MATROSKA_STREAM_WINDOW};
        }
        if (outcome == kCandidateStopped) return {};
        if (outcome != kCandidateRejected) {
            OVRA_LOG(kWarning, kTagDemuxer,
                     "remote Matroska timestamp window consumed its budget requested=%.2fs candidate=%.2fs "
                     "outcome=%d; short-circuiting to terminal byte-ratio fallback",
                     target_, candidate, outcome);
            to_byte_ratio = true;
        }
    }
    // Left out after a used-up budget, so that the byte ratio gets the time instead.
    if (!to_byte_ratio) {
        const Candidate global{"avformat_seek_file_global_time", "remote_matroska_global_time_fallback",
                               "avformat_seek_file", target_, -1.0};
        const CandidateOutcome outcome = attempt(
            global, [&] { return demuxer_seek_global_time(d_, global.reason, target_); }, false);
        if (outcome == kCandidateAccepted) {
            OVRA_LOG(kInfo, kTagDemuxer,
                     "remote Matroska seek accepted via global-time requested=%.2fs candidate=%.2fs "
                     "retained_validated_packet=1 reason=%s",
                     target_, target_, global.reason);
            return {true, OVRA_SEEK_METHOD_REMOTE_MATROSKA_GLOBAL_TIME};
        }
        // A rejection and a used-up budget both go on to the byte ratio here.
        if (outcome == kCandidateStopped) return {};
    }
    // The last resort. Without an accepted landing the result is empty and the demuxer stays where
    // this candidate left it.
    if (byte_ratio() == kCandidateAccepted) return {true, OVRA_SEEK_METHOD_REMOTE_MATROSKA_BYTE_RATIO};
    return {};
}

}  // namespace

int demuxer_seek_remote_matroska_byte_start(OvraDemuxerContext* d, const char* reason) {
    // Checked in this order so that a wrong kind of source and an IO that cannot seek give
    // different errors.
    if (!demuxer_should_use_video_stream_backward_seek(d) || !d->open.format->pb) return OVRA_ERR_NOT_APPLICABLE;
    if (!demuxer_can_seek_remote_matroska_byte_start(d)) return OVRA_ERR_NOT_IMPLEMENTED;
    drop_retained_landing_packet(d);
    clear_io_flags(d);
    AVFormatContext* format = d->open.format;
    // A byte seek leaves FFmpeg's Matroska reader in the cluster it was parsing (it resumes
    // there, not at the start), so the rewind is the reader's own seek to time 0, which resets
    // its state and starts at the first Cluster.
    const int64_t start = av_gettime_relative();
    const int rc = av_seek_frame(format, -1, 0, AVSEEK_FLAG_BACKWARD);
    const bool retried = rc < 0;
    // The plain IO seek is made only when the reader's own seek has failed. If it succeeds, the
    // rewind counts as one retried range IO and not as a failure.
    if (retried && avio_seek(format->pb, 0, SEEK_SET) < 0) {
        demuxer_note_remote_matroska_range_io(d, start, true, true);
        char text[128];
        OVRA_LOG(kWarning, kTagDemuxer, "remote Matroska byte-start rewind failed reason=%s: %s (%d)",
                 text_or(reason, "unspecified"), error_text(rc, text), rc);
        // The error of the reader's seek, not that of the plain IO seek that followed it.
        return rc;
    }
    demuxer_note_remote_matroska_range_io(d, start, retried, false);
    clear_io_flags(d);
    // Packets buffered from the old position would otherwise come out before those from the start.
    avformat_flush(format);
    OVRA_LOG(kInfo, kTagDemuxer, "remote Matroska byte-start rewind succeeded reason=%s",
             text_or(reason, "unspecified"));
    return 0;
}

int demuxer_seek_global_time(OvraDemuxerContext* d, const char* reason, double time) {
    if (!d->open.format) return OVRA_ERR_NOT_APPLICABLE;
    clear_io_flags(d);
    // With stream -1 FFmpeg expects microseconds: 98.5 seconds becomes 98500000.
    const int64_t ts = std::llround(time * 1e6);
    const int64_t start = av_gettime_relative();
    // The range is open on both sides, so FFmpeg may land anywhere near or far from the time. The
    // ladder therefore has the landing probe judge the result.
    const int rc = avformat_seek_file(d->open.format, -1, INT64_MIN, ts, INT64_MAX, 0);
    demuxer_note_remote_matroska_range_io(d, start, false, rc < 0);
    char text[128];
    if (rc < 0)
        OVRA_LOG(kWarning, kTagDemuxer, "global time seek failed to %.2fs reason=%s: %s (%d)", time,
                 text_or(reason, "unspecified"), error_text(rc, text), rc);
    else
        OVRA_LOG(kDebug, kTagDemuxer, "global time seek to %.2fs succeeded reason=%s", time,
                 text_or(reason, "unspecified"));
    // Passed on as FFmpeg gave it, so callers test for a negative value rather than for 0.
    return rc;
}

// The Ladder lives for this one call, so its reference to `entry` stays valid throughout.
LadderResult seek_remote_matroska_ladder(OvraDemuxerContext* d, uint64_t generation, double target,
                                         const SourceAccessRuntimeSnapshot& entry) {
    return Ladder(d, target, entry).run(generation);
}

}  // namespace ovra::media
