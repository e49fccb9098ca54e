// HTTP range fetches of the cache: one request, or whole 2 MiB blocks split over parallel
// requests while a video seek recovery waits for a large window. Every request is interrupted
// by the abort flags and by a source access that moved past the fetch's stamp, and its fetcher
// leaves it at once when that happens (range_request.h).
extern "C" {
#include <libavformat/avio.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/time.h>
}

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/media/bluray/range_cache_state.h"
#include "core/media/bluray/range_request.h"
#include "core/media/format_options.h"
#include "core/media/log.h"

namespace ovra::media::bluray {

using ovra::log::kTagBluray;

namespace {

// Brings one byte range of the remote image into the caller's buffer and describes the outcome in
// a BlurayFetchResult. bluray_http_fetch_range checks for an interruption, then either runs a
// single request on the calling thread or passes the range to fetch_segmented, which runs
// bluray_http_fetch_range_single once per segment and joins its threads before it returns. The
// segments share the cache and the entry stamp, but each writes its own part of the buffer and its
// own result. A positive return value can come with an error in the result, so a caller that must
// tell a full fetch from a partial one compares the count with the length or reads av_error.
constexpr int32_t kSegmentedMinimum = static_cast<int32_t>(32 * kMiB);
constexpr int64_t kSegmentSpan = 16 * kMiB;
// Also the size of the split array in fetch_segmented, so bluray_fetch_segment_count must not
// answer more than this.
constexpr int kMaxSegments = 4;

// System errors are small negated numbers, so -22 gives 22. FFmpeg's tag-based codes such as
// AVERROR_EOF and AVERROR_EXIT lie far below -4095 and give 0.
int32_t errno_of(int32_t av_error) { return av_error >= -4095 && av_error <= -1 ? -av_error : 0; }

std::string error_text(int32_t error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (error >= 0 || av_strerror(error, text, sizeof text) < 0) return "unknown";
    return text;
}

// Leaves requested and segments as they are, so the result must be reset and requested set before
// this is called.
void finish(BlurayFetchResult* r, int32_t av_error, int32_t terminal, uint32_t reason, int32_t fetched) {
    r->av_error = av_error;
    r->error_number = errno_of(av_error);
    r->terminal_ret = terminal;
    r->failure_reason = reason;
    r->fetched = fetched;
    r->completed_at_us = av_gettime_relative();
}

// Resets the whole result first, because bluray_http_fetch_range gets here before anything else
// has written to it.
void interrupted(BlurayFetchResult* r, uint32_t reason, int32_t length) {
    *r = BlurayFetchResult{};
    r->requested = length;
    finish(r, AVERROR_EXIT, AVERROR_EXIT, reason, 0);
    r->error_number = 0;
}

// Builds a new dictionary for each request; it is handed on to run_range_request and not freed
// here.
AVDictionary* request_options(const BlurayRangeCache& c, int64_t offset, int32_t length) {
    AVDictionary* options = nullptr;
    const BlurayRemoteSource& s = c.source;
    if (!s.user_agent.empty()) av_dict_set(&options, "user_agent", s.user_agent.c_str(), 0);
    if (!s.cookies.empty()) av_dict_set(&options, "cookies", s.cookies.c_str(), 0);
    if (!s.headers.empty()) av_dict_set(&options, "headers", s.headers.c_str(), 0);
    av_dict_set(&options, "multiple_requests", "0", 0);
    av_dict_set(&options, "seekable", "0", 0);
    // In microseconds: 30 seconds.
    av_dict_set(&options, "timeout", "30000000", 0);
    av_dict_set(&options, "buffer_size", "8388608", 0);
    if (s.reconnect_retries >= 1) {
        av_dict_set(&options, "reconnect", "1", 0);
        av_dict_set(&options, "reconnect_streamed", "1", 0);
        av_dict_set(&options, "reconnect_delay_max", "5", 0);
    }
    av_dict_set_int(&options, "offset", offset, 0);
    // FFmpeg takes end_offset as exclusive: offset 2097152 with length 2097152 gives 4194304, and
    // the last byte asked for is 4194303.
    av_dict_set_int(&options, "end_offset", offset + length, 0);
    apply_safety_options(&options, s.url.c_str());
    return options;
}

// Input and output of one segment. Only the thread that runs the job writes ret and result, and
// the joining thread reads them after the join. ret starts negative, so a job that never ran would
// count as failed.
struct SegmentJob {
    BlurayRangeCache* cache = nullptr;
    int64_t offset = 0;
    uint8_t* buffer = nullptr;
    int32_t length = 0;
    RangePrecacheRuntimeSnapshot stamp{};
    BlurayFetchResult result;
    int32_t ret = -5;
};

void bluray_http_fetch_range_segment_worker(SegmentJob* job) {
    job->ret =
        bluray_http_fetch_range_single(job->cache, job->offset, job->buffer, job->length, job->stamp, &job->result);
}

// Answers the full byte count or an error, never a partial count: a gap in an early segment would
// make the bytes of later ones useless as a contiguous run. result->fetched still tells how much
// arrived.
int32_t fetch_segmented(BlurayRangeCache* c, int64_t offset, uint8_t* buffer, int32_t length, int32_t segments,
                        const RangePrecacheRuntimeSnapshot& entry, BlurayFetchResult* result) {
    FetchSegment split[kMaxSegments];
    bluray_split_fetch(length, segments, split);
    OVRA_LOG(kInfo, kTagBluray,
             "ovra_bluray_http_seek_segmented_fetch_begin offset=%lld bytes=%d segments=%d phase_generation=%llu",
             static_cast<long long>(offset), length, segments, static_cast<unsigned long long>(entry.seek_generation));
    // Sized once, before the first thread starts: the threads hold pointers to the elements, and
    // growing the vector would move them.
    std::vector<SegmentJob> jobs(static_cast<size_t>(segments));
    std::vector<std::thread> threads;
    for (int i = 0; i < segments; ++i) {
        SegmentJob& job = jobs[static_cast<size_t>(i)];
        job.cache = c;
        job.offset = offset + split[i].offset;
        job.buffer = buffer + split[i].offset;
        job.length = split[i].length;
        job.stamp = entry;
        // std::thread throws system_error when no thread can be started. The segment then runs on
        // this thread, and the segments after it start only once it is done.
        try {
            threads.emplace_back(bluray_http_fetch_range_segment_worker, &job);
        } catch (const std::system_error& e) {
            OVRA_LOG(kWarning, kTagBluray, "ovra_bluray_http_seek_segment_thread_fallback index=%d error=%d", i,
                     e.code().value());
            bluray_http_fetch_range_segment_worker(&job);
        }
    }
    // The threads write into jobs, which lives in this frame, and into the caller's buffer, so all
    // must end before the results are read or the function returns.
    for (std::thread& t : threads) t.join();

    *result = BlurayFetchResult{};
    result->requested = length;
    result->segments = segments;
    int32_t fetched = 0;
    int32_t error = 0;
    // Adds up the bytes of all segments, but takes the error from the first one, in offset order,
    // that fell short. With 32 MiB in two segments, 4 MiB from the first and 16 MiB from the
    // second give fetched = 20 MiB and the first segment's error.
    for (const SegmentJob& job : jobs) {
        if (job.ret > 0) fetched += job.ret;
        if (error != 0 || job.ret == job.length) continue;
        error = job.result.av_error < 0 ? job.result.av_error : -5;
        result->failure_reason = job.result.failure_reason != 0 ? job.result.failure_reason
                                                                : static_cast<uint32_t>(FetchFailure::kShortRead);
        result->terminal_ret = job.result.terminal_ret;
    }
    result->av_error = error;
    result->error_number = errno_of(error);
    result->fetched = fetched;
    result->completed_at_us = av_gettime_relative();
    OVRA_LOG(kInfo, kTagBluray,
             "ovra_bluray_http_seek_segmented_fetch_completed offset=%lld requested=%d fetched=%d segments=%d "
             "av_error=%d",
             static_cast<long long>(offset), length, fetched, segments, error);
    return error != 0 ? error : fetched;
}

}  // namespace

// Indexed by the FetchFailure numbers: the order must follow the enum, and a new value needs a
// name here and a higher bound below.
const char* bluray_http_fetch_failure_reason_name(uint32_t reason) {
    static const char* const kNames[] = {"none",        "invalid_argument", "open_failed",   "open_no_context",
                                         "read_failed", "aborted",          "stale_runtime", "empty_read",
                                         "short_read",  "range_empty",      "missing_buffer"};
    return reason <= 10 ? kNames[reason] : "unknown_reason";
}

// A limit of 1 rules out splitting, 2 and 3 are kept, and any other value, 0 included, counts as
// 4. The length is then rounded up to 16 MiB spans to cap the number: 40 MiB with limit 0 makes 3
// spans, hence 3 segments.
int32_t bluray_fetch_segment_count(int32_t length, int32_t max_connections) {
    if (max_connections == 1) return 1;
    int32_t segments = max_connections == 2 || max_connections == 3 ? max_connections : kMaxSegments;
    const auto spans = static_cast<int32_t>((length + kSegmentSpan - 1) / kSegmentSpan);
    return spans < segments ? spans : segments;
}

// Needs segments of at least 1 and room for that many entries in out. For 41 MiB in 3 segments
// there are 20 blocks and 1 MiB left over: the lengths are 14, 14 and 13 MiB, at offsets 0, 14 and
// 28 MiB.
void bluray_split_fetch(int32_t length, int32_t segments, FetchSegment* out) {
    const auto blocks = static_cast<int32_t>(length / kAlign);
    const auto remainder = static_cast<int32_t>(length % kAlign);
    int64_t at = 0;
    for (int32_t i = 0; i < segments; ++i) {
        int32_t n = blocks / segments + (i < blocks % segments ? 1 : 0);
        out[i].offset = at;
        out[i].length = n * static_cast<int32_t>(kAlign) + (i == segments - 1 ? remainder : 0);
        at += out[i].length;
    }
}

// An abort takes precedence over a stale stamp. A null cache answers 0, which leaves it to
// bluray_http_fetch_range_single to reject it as an invalid argument.
uint32_t bluray_http_fetch_interrupt_reason(BlurayRangeCache* c, const RangePrecacheRuntimeSnapshot& entry) {
    if (!c) return 0;
    if (c->abort.load() || (c->source.external_abort && c->source.external_abort->load())) {
        return static_cast<uint32_t>(FetchFailure::kAborted);
    }
    // Without a complete stamp or a demuxer there is nothing to compare, so only the abort flags
    // can stop such a fetch.
    if (!entry.complete || !c->source.demuxer) return 0;
    const RangePrecacheRuntimeSnapshot now = ovra_demuxer_range_precache_runtime_snapshot(c->source.demuxer);
    if (!now.complete) return 0;
    // A change in any one of the three numbers makes the stamp stale, in whichever direction it
    // moved.
    const bool moved = now.seek_transaction_id != entry.seek_transaction_id ||
                       now.seek_generation != entry.seek_generation ||
                       now.range_precache_generation != entry.range_precache_generation;
    return moved ? static_cast<uint32_t>(FetchFailure::kStaleRuntime) : 0;
}

int32_t bluray_http_fetch_range(BlurayRangeCache* c, int64_t offset, uint8_t* buffer, int32_t length,
                                const RangePrecacheRuntimeSnapshot& entry, BlurayFetchResult* result) {
    // Checked before the fan-out so that no thread is started for an outdated fetch. Each single
    // request checks again, since the state may change in between.
    const uint32_t reason = bluray_http_fetch_interrupt_reason(c, entry);
    if (reason != 0) {
        interrupted(result, reason, length);
        OVRA_LOG(
            kInfo, kTagBluray,
            "ovra_bluray_http_fetch_fanout_cancelled offset=%lld requested=%d reason=%s entry_seek_generation=%llu",
            static_cast<long long>(offset), length, bluray_http_fetch_failure_reason_name(reason),
            static_cast<unsigned long long>(entry.seek_generation));
        return AVERROR_EXIT;
    }
    if (c && buffer && length >= kSegmentedMinimum && c->source.demuxer && c->source.demuxer->owner &&
        bluray_video_seek_recovery_pending(c)) {
        const SourceAccessRuntimeSnapshot s = ovra_demuxer_source_access_runtime_snapshot(c->source.demuxer);
        // The length is at least 32 MiB here, which makes two spans or more, so only a connection
        // limit of 1 falls through to the single request.
        const int32_t segments = bluray_fetch_segment_count(length, s.max_concurrent_connections);
        if (segments >= 2) return fetch_segmented(c, offset, buffer, length, segments, entry, result);
    }
    return bluray_http_fetch_range_single(c, offset, buffer, length, entry, result);
}

// Returns the bytes read, possibly fewer than length, 0 when the request ended without data, or a
// negative error.
int32_t bluray_http_fetch_range_single(BlurayRangeCache* c, int64_t offset, uint8_t* buffer, int32_t length,
                                       const RangePrecacheRuntimeSnapshot& entry, BlurayFetchResult* result) {
    *result = BlurayFetchResult{};
    result->requested = length;
    if (!c || length < 1 || !buffer || c->source.url.empty()) {
        finish(result, -22, -22, static_cast<uint32_t>(FetchFailure::kInvalidArgument), 0);
        return -22;
    }
    if (const uint32_t reason = bluray_http_fetch_interrupt_reason(c, entry); reason != 0) {
        interrupted(result, reason, length);
        OVRA_LOG(kInfo, kTagBluray,
                 "ovra_bluray_http_fetch_preflight_cancelled offset=%lld requested=%d reason=%s "
                 "entry_seek_generation=%llu",
                 static_cast<long long>(offset), length, bluray_http_fetch_failure_reason_name(reason),
                 static_cast<unsigned long long>(entry.seek_generation));
        return AVERROR_EXIT;
    }
    const RangeRequestOutcome r = run_range_request(c, entry, buffer, length, request_options(*c, offset, length));
    if (!r.opened) {
        // An abort or a seek can itself make the open fail, so the reason is looked up again here
        // and reported in place of an open failure.
        const uint32_t interrupt = r.left ? r.interrupt : bluray_http_fetch_interrupt_reason(c, entry);
        const int32_t open = r.left ? AVERROR_EXIT : r.open_ret;
        // An open that returned no error yet gave no usable request becomes -5 with
        // kOpenNoContext. A return of -110 without an interruption stays -110, with error_number
        // 110 and kOpenFailed.
        const int32_t error = interrupt != 0 ? AVERROR_EXIT : open < 0 ? open : -5;
        const auto reason = interrupt != 0 ? interrupt
                            : open < 0     ? static_cast<uint32_t>(FetchFailure::kOpenFailed)
                                           : static_cast<uint32_t>(FetchFailure::kOpenNoContext);
        finish(result, error, open < 0 ? open : error, reason, 0);
        OVRA_LOG(kWarning, kTagBluray,
                 "libbluray(http): open range [%lld, %lld) failed reason=%s av_error=%d errno=%d terminal_ret=%d "
                 "error=%s",
                 static_cast<long long>(offset), static_cast<long long>(offset + length),
                 bluray_http_fetch_failure_reason_name(reason), error, result->error_number, result->terminal_ret,
                 error_text(error).c_str());
        return error;
    }
    const int32_t got = r.got;
    if (r.read_error < 0 && !r.left) {
        const auto reason = r.interrupt != 0 ? r.interrupt : static_cast<uint32_t>(FetchFailure::kReadFailed);
        finish(result, r.interrupt != 0 ? AVERROR_EXIT : r.read_error, r.read_error, reason, got);
        OVRA_LOG(kWarning, kTagBluray,
                 "libbluray(http): read range [%lld, %lld) failed after %d bytes reason=%s av_error=%d errno=%d "
                 "terminal_ret=%d",
                 static_cast<long long>(offset), static_cast<long long>(offset + length), got,
                 bluray_http_fetch_failure_reason_name(reason), result->av_error, result->error_number, r.read_error);
        // Bytes that came in before the failure are still handed over; the error is then found
        // only in the result.
        return got > 0 ? got : result->av_error;
    }
    // Comes before the full-length test: if an interruption was noted, even a full buffer returns
    // its count with AVERROR_EXIT in the result.
    if (r.interrupt != 0) {
        finish(result, AVERROR_EXIT, AVERROR_EXIT, r.interrupt, got);
        result->error_number = 0;
        OVRA_LOG(kInfo, kTagBluray,
                 "libbluray(http): fetch aborted at %d/%d bytes reason=%s av_error=%d terminal_ret=%d", got, length,
                 bluray_http_fetch_failure_reason_name(r.interrupt), AVERROR_EXIT, AVERROR_EXIT);
        return got > 0 ? got : AVERROR_EXIT;
    }
    if (got == length) {
        finish(result, 0, 0, static_cast<uint32_t>(FetchFailure::kNone), got);
        return got;
    }
    // The request ended early without an error of its own: the count is returned, and -5 in the
    // result marks it as short.
    if (got > 0) {
        finish(result, -5, -5, static_cast<uint32_t>(FetchFailure::kShortRead), got);
        return got;
    }
    // The return value is 0 while av_error is AVERROR_EOF; fetch_segmented relies on that to turn
    // an empty segment into an error.
    finish(result, AVERROR_EOF, AVERROR_EOF, static_cast<uint32_t>(FetchFailure::kEmptyRead), 0);
    return 0;
}

}  // namespace ovra::media::bluray
