// What makes a source remote Matroska, its observed size, and the range-IO accounting.
#include <algorithm>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/time.h>
}

#include "core/media/demuxer_steps.h"
#include "core/media/remote_matroska.h"

namespace ovra::media {

// Tells whether seeks can be aimed at the video stream of a Matroska or WebM file read over plain
// HTTP. Custom IO rules it out, and the stream's time base must be positive for timestamps to be
// converted with it.
bool demuxer_should_use_video_stream_backward_seek(const OvraDemuxerContext* d) {
    if (!d) return false;
    const DemuxerOpenState& s = d->open;
    if (!s.format || !s.source_is_http || s.custom_io != kNoCustomIo) return false;
    if (!demuxer_format_contains(d, "matroska") && !demuxer_format_contains(d, "webm")) return false;
    // The negative test comes before the unsigned cast, and both come before the array access
    // below.
    if (s.video_stream < 0 || static_cast<unsigned>(s.video_stream) >= s.format->nb_streams) return false;
    const AVRational tb = s.format->streams[s.video_stream]->time_base;
    return tb.num >= 1 && tb.den >= 1;
}

bool demuxer_can_seek_remote_matroska_byte_start(const OvraDemuxerContext* d) {
    return demuxer_should_use_video_stream_backward_seek(d) && d->open.format->pb &&
           (d->open.format->pb->seekable & AVIO_SEEKABLE_NORMAL);
}

int64_t demuxer_remote_matroska_observed_io_size(OvraDemuxerContext* d, int64_t* size, int64_t* position) {
    *size = -1;
    *position = -1;
    // size and position must be non-null; they already hold -1 here, so an early return reads as
    // unknown.
    if (!d || !d->open.format || !d->open.format->pb) return -1;
    AVIOContext* io = d->open.format->pb;
    *size = avio_seek(io, 0, AVSEEK_SIZE);
    *position = avio_seek(io, 0, SEEK_CUR);
    d->open.matroska_observed_size = *size;
    d->open.matroska_observed_position = *position;
    // Either query may give a negative error code, so the larger value wins: a size of -1 with
    // position 5000 gives 5000.
    return std::max(*size, *position);
}

// start_us must come from av_gettime_relative, the clock subtracted here. A negative difference is
// clamped before the unsigned cast, which would otherwise make it huge.
void demuxer_note_remote_matroska_range_io(OvraDemuxerContext* d, int64_t start_us, bool retried, bool failed) {
    if (!d || !d->open.source_is_http) return;
    RemoteMatroskaAttempt& a = d->open.matroska_attempt;
    ++a.range_request_count;
    a.range_time_us += static_cast<uint64_t>(std::max<int64_t>(av_gettime_relative() - start_us, 0));
    a.range_retry_count += retried;
    a.range_failure_count += failed;
}

}  // namespace ovra::media
