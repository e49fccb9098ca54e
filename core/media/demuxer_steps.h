// The analysis steps the demuxer open runs after FFmpeg opened the source, each in its own
// file: transport probe and start offsets (transport_probe.cpp), stream choice
// (stream_choice.cpp), media information and chapters (media_info.cpp).
#pragma once

#include "core/media/demuxer_context.h"

struct AVStream;

namespace ovra::media {

void ovra_probe_ts_transport_packet_boundary(OvraDemuxerContext* demuxer, const char* url, const FfiCoreConfig* config);
void resolve_timestamp_offset(OvraDemuxerContext* demuxer);
void find_streams(OvraDemuxerContext* demuxer, const FfiCoreConfig* config);
int select_preferred_video_stream(OvraDemuxerContext* demuxer);
void extract_media_info(OvraDemuxerContext* demuxer);
void extract_chapter_info(OvraDemuxerContext* demuxer);
void subtitle_indices_are_stable_with_ebml(OvraDemuxerContext* demuxer);

// Commentary, audio-description and hearing-impaired subtitles, by disposition or title.
bool subtitle_stream_is_auxiliary_default(const AVStream* stream, const char* title);

bool demuxer_format_contains(const OvraDemuxerContext* demuxer, const char* text);

// Streams by kind over all streams of the format context (zero without one); bitmap subtitles
// are DVD, DVB, XSUB and HDMV PGS.
struct StreamCounts {
    int32_t subtitle = 0;
    int32_t bitmap_subtitle = 0;
    int32_t audio = 0;
};
StreamCounts count_streams(const OvraDemuxerContext* demuxer);
// The end of the bytes the container's sample index refers to (0 when it has none).
int64_t indexed_byte_end(const OvraDemuxerContext* demuxer);

}  // namespace ovra::media
