// Remote Matroska sources: Matroska or WebM over HTTP with a usable video stream, which seek
// backwards along the video stream and may seek by bytes from the start.
//
// All of this runs on the thread that owns the demuxer at the time (the control thread during
// open, the seek-executing thread afterwards). The header probe runs once per open, after the
// stream analysis; it reads the file's first 64 KiB through FFmpeg's own IO and puts the IO back
// exactly where FFmpeg left it, so the packets FFmpeg buffered during analysis stay valid.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/media/demuxer_context.h"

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

}  // namespace ovra::media
