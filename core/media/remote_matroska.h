// Remote Matroska sources: Matroska or WebM over HTTP with a usable video stream, which seek
// backwards along the video stream and may seek by bytes from the start.
//
// All of this runs on the thread that owns the demuxer at the time (the control thread during
// open, the seek-executing thread afterwards). The header probe runs once per open, after the
// stream analysis; it reads the file's first 64 KiB through FFmpeg's own IO and puts the IO back
// exactly where FFmpeg left it, so the packets FFmpeg buffered during analysis stay valid.
#pragma once

#include <cstddef>
#include <climits>
#include <cstdint>

#include "core/media/demuxer_context.h"
#include "core/media/diagnostic_fields.h"

namespace ovra::media {

// Backward-seek mode: a format context over HTTP without a custom reader, a "matroska" or
// "webm" input format, and a selected video stream with a usable time base.
bool demuxer_should_use_video_stream_backward_seek(const OvraDemuxerContext* demuxer);
// Backward-seek mode with an IO that reports itself seekable.
bool demuxer_can_seek_remote_matroska_byte_start(const OvraDemuxerContext* demuxer);

// The IO's size and position (-1 each without an IO), stored in the demuxer; returns the larger.
int64_t demuxer_remote_matroska_observed_io_size(OvraDemuxerContext* demuxer, int64_t* size, int64_t* position);
// Counts one range IO of an HTTP source that began at start_us (monotonic microseconds).
void demuxer_note_remote_matroska_range_io(OvraDemuxerContext* demuxer, int64_t start_us, bool retried, bool failed);

// The facts found in a header sample. segment_end is data offset + size of the largest
// known-size Segment element (0 when none).
struct MatroskaHeaderScan {
    uint32_t seek_head_ids = 0;
    uint32_t cues_seek_entries = 0;
    uint32_t bb_bytes = 0;
    int64_t segment_end = 0;
    int64_t segment_data_offset = 0;
};
MatroskaHeaderScan scan_matroska_header(const uint8_t* sample, size_t length);

enum class HeaderProbe {
    kNotApplicable = 0,  // or the IO position could not be read
    kDone = 1,
    kPositionLost = 2,  // the IO position was not restored: the open must fail
};
HeaderProbe demuxer_refresh_remote_matroska_byte_seek_size(OvraDemuxerContext* demuxer);

// The Cues state a customised FFmpeg Matroska demuxer publishes under the format context's
// metadata key "ovidra_matroska_cues_state"; kUnknown without one.
enum class CuesState : int32_t {
    kUnknown = 0,
    kDeferred = 1,
    kLoaded = 2,
    kInvalid = 3,
    kBlocked = 4,
    kIgnored = 5,
    kMissing = 6
};
CuesState demuxer_remote_matroska_cues_state(const OvraDemuxerContext* demuxer);
const char* cues_state_name(CuesState state);

// The index entry FFmpeg holds at or before a time on the landing stream.
struct LoadedIndexSnapshot {
    int32_t entry_count = 0;
    uint8_t backward_entry_valid = 0;
    uint8_t backward_entry_is_last = 0;
    int64_t position = -1;
    int64_t timestamp = INT64_MIN;
    double seconds = -1.0;
    double delta_seconds = -1.0;
};
LoadedIndexSnapshot demuxer_remote_matroska_loaded_index_snapshot(const OvraDemuxerContext* demuxer, double time);
// The snapshot's seven "loaded_index_*" diagnostic fields.
void add_loaded_index_fields(DiagnosticFields& fields, const LoadedIndexSnapshot& index);

// Between candidates: no retained packet, IO flags clear, FFmpeg's buffers flushed.
void demuxer_reset_remote_matroska_candidate_state(OvraDemuxerContext* demuxer);
// false (touching nothing) when a stop was observed; else marks the cursor as possibly moved
// and resets the candidate state.
bool demuxer_prepare_remote_matroska_candidate_io(OvraDemuxerContext* demuxer);
// The earlier candidate after a byte-ratio landing that overshot the committable window but
// stayed inside the calibration window; false when no retry applies (retry = NaN).
bool demuxer_remote_matroska_byte_ratio_retry_position(double* retry, double requested, double candidate,
                                                       double observed, double committable, double calibration);

// The record of one rejected candidate (log line and diagnostic).
struct CandidateRecord {
    const char* type;
    const char* seek_api;
    int32_t seek_ret;
    int32_t probe_ret;
    int64_t start_us;
    int64_t budget_us;
    bool deadline_expired;
    const char* reject_reason;
    const char* reason;
    double requested;
    double candidate;
    double window_before;
};
void demuxer_log_remote_matroska_validation_candidate(OvraDemuxerContext* demuxer, const CandidateRecord& record);

// The 40-byte record of the Cues preflight entry point (fixed offsets: it crosses into FFmpeg).
struct MatroskaCuesPreflightRecord {
    uint64_t sequence;
    int64_t before_pos;
    int32_t parse_ret;
    int32_t restore_ret;
    int32_t restore_permitted;
    int32_t cursor_may_have_mutated;
    int32_t state;
    int32_t reserved;
};
static_assert(sizeof(MatroskaCuesPreflightRecord) == 40);

// What a Cues preflight left behind: its result, whether the cursor is where it was, and what a
// later cursor recovery needs (the record, the position before it and the IO words it saved).
struct CuesPreflight {
    int32_t result = 0;  // >= 0: the Cues are loaded and the cursor is where it was
    bool restored = true;
    int32_t restore_ret = 0;
    MatroskaCuesPreflightRecord record{};
    int64_t before = -1;
    int saved_error = 0;
    int saved_eof = 0;
};
// Asks the Matroska demuxer to load its deferred Cues; puts the cursor back when it moved.
// `entry` is the seek's source-access snapshot (a recovery refuses a changed source).
CuesPreflight demuxer_run_remote_matroska_cues_preflight(OvraDemuxerContext* demuxer,
                                                         const SourceAccessRuntimeSnapshot& entry);
// Puts the IO cursor back where a preflight found it, under the owner's source-access lock:
// 0 restored; -7 when the record does not permit it (or names another preflight), no armed and
// unexpired deadline is left, a stop is requested or the direct restore did not land exactly;
// -11 when the source access changed.
int32_t demuxer_restore_remote_matroska_cues_preflight_cursor(OvraDemuxerContext* demuxer,
                                                              const SourceAccessRuntimeSnapshot& entry,
                                                              const MatroskaCuesPreflightRecord& record,
                                                              int64_t captured_position, int saved_error,
                                                              int saved_eof);

// The two remote primitives the ladder and the failure restore share.
// 0; -22 outside backward-seek mode or without an IO; -78 when the IO is not seekable; else the
// FFmpeg error of the rewind.
int demuxer_seek_remote_matroska_byte_start(OvraDemuxerContext* demuxer, const char* reason);
// avformat_seek_file over all streams to time; -22 without a format context.
int demuxer_seek_global_time(OvraDemuxerContext* demuxer, const char* reason, double time);

// The ladder of a remote Matroska seek without tolerance: candidates from exact to coarse, each
// proven by the landing probe within its budget. An accepted candidate leaves its validated
// packet retained; when none is accepted the position is wherever the last candidate left it
// and the caller owns the rollback. `generation` is the seek's (for the post-mutation fault).
struct LadderResult {
    bool accepted = false;
    int32_t method = 0;  // the demux seek method of the accepted candidate
};
LadderResult seek_remote_matroska_ladder(OvraDemuxerContext* demuxer, uint64_t generation, double target,
                                         const SourceAccessRuntimeSnapshot& entry);

}  // namespace ovra::media
