// The first picture of an opened demuxer's chosen video stream, decoded from where it reads now:
// what "to the first frame" means in the Blu-ray benchmarks. Single-threaded.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "core/media/demuxer_context.h"

namespace ovra::media::bench {

// false when no frame decodes before the source ends.
inline bool decode_first_video_frame(OvraDemuxerContext* d) {
    const AVStream* st = d->open.format->streams[d->open.video_stream];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(c, st->codecpar);
    bool got = avcodec_open2(c, codec, nullptr) == 0;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool decoded = false;
    while (got && !decoded && ovra_demuxer_read(d, packet, nullptr) == 0) {
        if (packet->stream_index == st->index && avcodec_send_packet(c, packet) == 0)
            decoded = avcodec_receive_frame(c, frame) == 0;
        av_packet_unref(packet);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&c);
    return decoded;
}

}  // namespace ovra::media::bench
