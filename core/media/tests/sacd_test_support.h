// Shared pieces of the SACD tests: the generated images, a log recorder, a demuxer with the
// player's flags and progress sink, and decoding to interleaved stereo float PCM.
#pragma once

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <atomic>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/media/demuxer_context.h"
#include "core/media/log.h"
#include "core/media/sacd/sacd_cache.h"
#include "core/media/sacd/sacd_reader.h"
#include "core/media/tests/log_recorder.h"
#include "core/media/tests/player_config.h"
#include "testing/paths/build_paths.h"

namespace ovra::media::sacd::testing {

using ovra::media::testing::LogRecorder;

inline std::string sacd_fixture(const std::string& name) {
    return ovidra::testing::build_path(OVIDRA_SACD_FIXTURE_DIR) + "/" + name;
}

// A demuxer as the player installs it: abort and seek-pending flags and a progress sink that
// records (stage, progress) and may run a hook.
struct SacdDemuxer {
    std::unique_ptr<OvraDemuxerContext> context = std::make_unique<OvraDemuxerContext>();
    std::atomic<uint8_t> abort{0};
    std::atomic<uint8_t> seek_pending{0};
    std::vector<std::pair<uint32_t, float>> progress;
    std::function<void(uint32_t, float)> on_progress;

    SacdDemuxer() {
        context->abort_flag = &abort;
        context->seek_pending_flag = &seek_pending;
        context->progress_sink = [](uint32_t stage, void* opaque, float p) {
            auto* self = static_cast<SacdDemuxer*>(opaque);
            self->progress.emplace_back(stage, p);
            if (self->on_progress) self->on_progress(stage, p);
        };
        context->progress_opaque = this;
    }
    ~SacdDemuxer() { ovra_demuxer_close(context.get()); }
    int open(const std::string& url, FfiCoreConfig config = ovra::media::testing::default_config()) {
        return ovra_demuxer_open(context.get(), url.c_str(), &config);
    }
    OvraDemuxerContext* get() { return context.get(); }
    SacdReader* reader() {
        return context->open.custom_io == kSacdReader ? static_cast<SacdReader*>(context->open.custom_io_context)
                                                      : nullptr;
    }
};

struct Pcm {
    int rate = 0;
    std::vector<float> samples;  // interleaved L, R
    int last_read = 0;           // the demuxer read's last result
    double first_time = -1.0;    // the first packet's time, seconds
    SourceEofEvidence evidence{};
};

// Decodes the selected audio stream until the end or until `seconds` of PCM arrived.
inline Pcm decode(OvraDemuxerContext* d, double seconds = 1e9) {
    Pcm pcm;
    AVStream* stream = d->open.format->streams[d->open.audio_stream.load()];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(c, stream->codecpar);
    EXPECT_EQ(avcodec_open2(c, codec, nullptr), 0);
    pcm.rate = c->sample_rate;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto drain = [&] {
        while (avcodec_receive_frame(c, frame) == 0) {
            for (int i = 0; i < frame->nb_samples; ++i) {
                for (int ch = 0; ch < 2; ++ch) {
                    const auto* data =
                        reinterpret_cast<const float*>(frame->data[frame->format == AV_SAMPLE_FMT_FLTP ? ch : 0]);
                    pcm.samples.push_back(frame->format == AV_SAMPLE_FMT_FLTP ? data[i] : data[2 * i + ch]);
                }
            }
        }
    };
    while (static_cast<double>(pcm.samples.size()) / 2.0 < seconds * pcm.rate) {
        pcm.last_read = ovra_demuxer_read(d, packet, &pcm.evidence);
        if (pcm.last_read != 0) break;
        if (pcm.first_time < 0.0 && packet->pts != AV_NOPTS_VALUE)
            pcm.first_time = static_cast<double>(packet->pts) * av_q2d(stream->time_base);
        if (packet->stream_index == stream->index) avcodec_send_packet(c, packet);
        av_packet_unref(packet);
        drain();
    }
    avcodec_send_packet(c, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&c);
    return pcm;
}

// The amplitude of `hz` in channel `ch` over [from, from + length) seconds.
inline double tone(const Pcm& pcm, int ch, double hz, double from, double length) {
    const auto a = static_cast<size_t>(from * pcm.rate), n = static_cast<size_t>(length * pcm.rate);
    std::complex<double> sum = 0;
    for (size_t i = a; i < a + n && 2 * i + 1 < pcm.samples.size(); ++i) {
        sum += static_cast<double>(pcm.samples[2 * i + static_cast<size_t>(ch)]) *
               std::polar(1.0, -2.0 * M_PI * hz * static_cast<double>(i) / pcm.rate);
    }
    return 2.0 * std::abs(sum) / static_cast<double>(n);
}

inline double db(double amplitude) { return 20.0 * std::log10(amplitude); }

}  // namespace ovra::media::sacd::testing
