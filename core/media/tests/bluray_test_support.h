// Shared pieces of the Blu-ray tests: the generated discs, a demuxer whose owner publishes a seek
// identity and records diagnostics, and packet reading.
#pragma once

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cmath>
#include <string>
#include <vector>

#include "core/media/bluray/bluray_context.h"
#include "core/media/demuxer_context.h"
#include "core/media/tests/log_recorder.h"
#include "core/media/tests/player_config.h"
#include "testing/paths/build_paths.h"

namespace ovra::media::bluray::testing {

using ovra::media::testing::LogRecorder;

inline std::string disc(const std::string& name) {
    return ovidra::testing::build_path(OVIDRA_BLURAY_FIXTURE_DIR) + "/" + name;
}

// One diagnostic as the sink received it. fields and texts have the same length and order, so an
// index found in one is valid in the other; a field that is not text has an empty string in texts.
struct Diagnostic {
    std::string event;
    std::vector<FfiDiagnosticField> fields;
    std::vector<std::string> texts;  // copies of the text values, by field

    const FfiDiagnosticField* find(const std::string& key) const {
        for (const FfiDiagnosticField& f : fields)
            if (key == f.key) return &f;
        return nullptr;
    }
    // An absent key gives INT64_MIN rather than 0 or -1, since tests expect -1 as a real value and
    // a missing field must not pass for it.
    int64_t integer(const std::string& key) const {
        const auto* f = find(key);
        return f ? f->int_value : INT64_MIN;
    }
    // NaN is near no number, so EXPECT_NEAR fails when the field is missing.
    double real(const std::string& key) const {
        const auto* f = find(key);
        return f ? f->float_value : NAN;
    }
    bool boolean(const std::string& key) const {
        const auto* f = find(key);
        return f && f->bool_value;
    }
    std::string text(const std::string& key) const {
        for (size_t i = 0; i < fields.size(); ++i)
            if (key == fields[i].key) return texts[i];
        return "<absent>";
    }
};

// A demuxer as a player installs it: abort and seek flags, a seek identity, a diagnostic sink.
class BlurayDemuxer {
  public:
    BlurayDemuxer() {
        OvraDemuxerContext* d = context_.get();
        d->abort_flag = &abort_;
        d->seek_pending_flag = &seek_pending_;
        // The owner is only a handle: it carries this object through the context to the sink,
        // which casts it back. No OvraPlayer exists behind it.
        d->owner = reinterpret_cast<OvraPlayer*>(this);
        d->seek_identity = &cell_;
        d->diagnostic_sink = [](OvraPlayer* owner, const char* event, const FfiDiagnosticField* fields, int32_t n) {
            Diagnostic diagnostic{event, {fields, fields + n}, {}};
            for (int32_t i = 0; i < n; ++i)
                diagnostic.texts.emplace_back(fields[i].kind == OVRA_DIAG_TEXT ? fields[i].text_value : "");
            reinterpret_cast<BlurayDemuxer*>(owner)->diagnostics_.push_back(std::move(diagnostic));
        };
    }
    // Closes before any member goes away, because the context still holds the addresses of the
    // flags and the identity cell.
    ~BlurayDemuxer() { ovra_demuxer_close(context_.get()); }
    BlurayDemuxer(const BlurayDemuxer&) = delete;
    BlurayDemuxer& operator=(const BlurayDemuxer&) = delete;

    int open(const std::string& url, FfiCoreConfig config = ovra::media::testing::default_config()) {
        return ovra_demuxer_open(context_.get(), url.c_str(), &config);
    }
    OvraDemuxerContext* get() { return context_.get(); }
    const DemuxerOpenState& state() const { return context_->open; }
    BlurayStreamContext* reader() {
        // custom_io tells the type behind the untyped context pointer, so the cast is made only
        // for kBlurayReader; a disc played as a clip slice (kIsoSlice) gives null.
        return context_->open.custom_io == kBlurayReader
                   ? static_cast<BlurayStreamContext*>(context_->open.custom_io_context)
                   : nullptr;
    }
    // A seek under a fresh seek identity, as the engine makes it.
    int seek(double target) {
        // The number goes up first and is stored as both transaction and generation before the
        // call, which passes the same pair as the identity it expects. The first seek uses 1.
        ++generation_;
        cell_.transaction_id.store(generation_);
        cell_.seek_generation.store(generation_);
        return ovra_demuxer_seek_with_expected_identity(get(), generation_, generation_, target);
    }
    std::vector<Diagnostic> events(const std::string& name) const {
        std::vector<Diagnostic> out;
        for (const Diagnostic& d : diagnostics_)
            if (d.event == name) out.push_back(d);
        return out;
    }
    void clear_events() { diagnostics_.clear(); }

  private:
    std::unique_ptr<OvraDemuxerContext> context_ = std::make_unique<OvraDemuxerContext>();
    std::atomic<uint8_t> abort_{0};
    std::atomic<uint8_t> seek_pending_{0};
    SeekIdentityCell cell_;
    uint64_t generation_ = 0;
    std::vector<Diagnostic> diagnostics_;
};

// last keeps the code of the final read: nonzero for an error or the end, 0 when the packet cap
// stopped the loop.
struct ReadOutcome {
    int last = 0;
    int64_t packets = 0;
    int64_t video_packets = 0;
    SourceEofEvidence evidence{};
    std::vector<int> streams_seen;  // stream indices that delivered packets
};

// Reads packets until an error or the end.
inline ReadOutcome read_to_end(OvraDemuxerContext* d) {
    ReadOutcome out;
    AVPacket* packet = av_packet_alloc();
    // Room for 16 streams beyond those known now, as a transport stream can reveal more while it
    // is read; packets of a higher index are counted but not listed.
    std::vector<bool> seen(d->open.format->nb_streams + 16, false);
    // The read comes before the cap check: after 60,000 counted packets one more is read, and if
    // it succeeds the loop ends with that packet uncounted.
    while ((out.last = ovra_demuxer_read(d, packet, &out.evidence)) == 0 && out.packets < 60000) {
        ++out.packets;
        out.video_packets += packet->stream_index == d->open.video_stream;
        if (packet->stream_index >= 0 && static_cast<size_t>(packet->stream_index) < seen.size() &&
            !seen[static_cast<size_t>(packet->stream_index)]) {
            seen[static_cast<size_t>(packet->stream_index)] = true;
            out.streams_seen.push_back(packet->stream_index);
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return out;
}

// The first video packet after a seek: its presentation time in seconds.
inline double first_video_time(OvraDemuxerContext* d) {
    AVPacket* packet = av_packet_alloc();
    double time = NAN;
    const AVStream* video = d->open.format->streams[d->open.video_stream];
    for (int i = 0; i < 20000 && ovra_demuxer_read(d, packet, nullptr) == 0; ++i) {
        // Decided before the unref, which resets the packet's fields. With a 1/90000 time base a
        // pts of 126,000 comes out as 1.4 s.
        const bool hit = packet->stream_index == video->index && packet->pts != AV_NOPTS_VALUE;
        if (hit) time = static_cast<double>(packet->pts) * av_q2d(video->time_base);
        av_packet_unref(packet);
        if (hit) break;
    }
    av_packet_free(&packet);
    return time;
}

// For MPEG-TS, FFmpeg puts the PID in the stream's id. Returns -1 when no stream has it, and the
// first index when several do.
inline int stream_with_pid(const OvraDemuxerContext* d, int pid) {
    for (unsigned i = 0; i < d->open.format->nb_streams; ++i)
        if (d->open.format->streams[i]->id == pid) return static_cast<int>(i);
    return -1;
}

}  // namespace ovra::media::bluray::testing
