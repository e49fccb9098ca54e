// The remote Matroska seek as the engine runs it, on a demuxer over the loopback server: an owner
// that publishes one seek identity per seek and records the diagnostics, the blocking-IO deadline
// armed around each seek, and the packets read afterwards. Also the host log, recorded.
#pragma once

#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

#include "core/media/tests/demuxer_fixture.h"

namespace ovra::media::testing {

inline constexpr int32_t kReadyPolicy = 1;
inline constexpr int32_t kRuntimePolicy = 2;

// A diagnostic as emitted; texts are copied (they live only for the emit call).
struct Diagnostic {
    struct Field {
        std::string key;
        double real;
        std::string text;
        bool flag;
    };
    std::string event;
    std::vector<Field> fields;
    double real(const std::string& key) const {
        for (const Field& f : fields)
            if (f.key == key) return f.real;
        return NAN;
    }
    bool flag(const std::string& key) const {
        for (const Field& f : fields)
            if (f.key == key) return f.flag;
        return false;
    }
    std::string text(const std::string& key) const {
        for (const Field& f : fields)
            if (f.key == key) return f.text;
        return {};
    }
};
inline std::vector<Diagnostic>* g_diagnostics = nullptr;

// A remote demuxer whose owner publishes one seek identity and records the diagnostics.
class RemoteSeek {
  public:
    explicit RemoteSeek(const std::string& url, const FfiCoreConfig& config = default_config()) {
        OvraDemuxerContext* d = demuxer_.get();
        d->owner = reinterpret_cast<OvraPlayer*>(&cell_);
        d->seek_identity = &cell_;
        d->seek_pending_flag = &seek_pending_;
        d->diagnostic_sink = [](OvraPlayer*, const char* event, const FfiDiagnosticField* fields, int32_t count) {
            Diagnostic diagnostic{event, {}};
            for (int32_t i = 0; i < count; ++i) {
                const FfiDiagnosticField& f = fields[i];
                diagnostic.fields.push_back(
                    {f.key, f.kind == OVRA_DIAG_INT ? static_cast<double>(f.int_value) : f.float_value,
                     f.kind == OVRA_DIAG_TEXT ? f.text_value : "", f.kind == OVRA_DIAG_BOOL && f.bool_value != 0});
            }
            g_diagnostics->push_back(diagnostic);
        };
        g_diagnostics = &diagnostics_;
        opened_ = demuxer_.open(url, config);
    }
    ~RemoteSeek() { g_diagnostics = nullptr; }

    int opened() const { return opened_; }
    OvraDemuxerContext* get() { return demuxer_.get(); }
    const std::vector<Diagnostic>& diagnostics() const { return diagnostics_; }
    std::vector<const Diagnostic*> events(const std::string& name) const {
        std::vector<const Diagnostic*> found;
        for (const Diagnostic& d : diagnostics_)
            if (d.event == name) found.push_back(&d);
        return found;
    }

    // The engine's physical seek: a fresh identity, the deadline armed around the seek.
    int seek(double target, int64_t deadline_us = 12'000'000) { return seek_within(target, 0.0, deadline_us); }
    int seek_within(double target, double before, int64_t deadline_us = 12'000'000) {
        return seek_under(kRuntimePolicy, target, before, deadline_us);
    }
    int seek_under(int32_t policy, double target, double before, int64_t deadline_us) {
        ++generation_;
        cell_.transaction_id.store(generation_);
        cell_.seek_generation.store(generation_);
        diagnostics_.clear();
        ovra_demuxer_reset_remote_matroska_seek_attempt_state(get());
        ovra_demuxer_begin_blocking_io_deadline(get(), deadline_us, policy, "test_seek");
        const int rc =
            ovra_demuxer_seek_with_tolerance_expected_identity(get(), generation_, generation_, target, before, 0.0);
        ovra_demuxer_end_blocking_io_deadline(get(), "test_seek");
        return rc;
    }
    int restore(double position) {
        return ovra_demuxer_restore_position_after_seek_failure(get(), "test_restore", generation_, generation_,
                                                                position);
    }
    int32_t method() const {
        return ovra_demuxer_range_precache_runtime_snapshot(demuxer_.context.get()).demux_seek_method;
    }

  private:
    SeekIdentityCell cell_;
    std::atomic<uint8_t> seek_pending_{0};
    OpenDemuxer demuxer_;
    std::vector<Diagnostic> diagnostics_;
    uint64_t generation_ = 0;
    int opened_ = -1;
};

struct Packet {
    int stream;
    double time;
    bool key;
};

// The next packet, its time on the media timeline (the stream's start offset taken off).
inline Packet next_packet(OvraDemuxerContext* d) {
    AVPacket* packet = av_packet_alloc();
    Packet out{-1, NAN, false};
    if (ovra_demuxer_read(d, packet, nullptr) == 0) {
        const AVStream* st = d->open.format->streams[packet->stream_index];
        const double offset = ovra_demuxer_pts_offset_for_stream(d, packet->stream_index);
        out = {packet->stream_index, static_cast<double>(packet->pts) * av_q2d(st->time_base) - offset,
               (packet->flags & AV_PKT_FLAG_KEY) != 0};
    }
    av_packet_free(&packet);
    return out;
}

// The host log while it lives (records of every level up to information).
class LogRecorder {
  public:
    LogRecorder() { ovra_set_log_callback(deliver, this); }
    ~LogRecorder() { ovra_set_log_callback(nullptr, nullptr); }
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    // The records so far that begin with `prefix`.
    std::vector<std::string> lines(const std::string& prefix) {
        ovra_log_dispatch_flush();
        std::lock_guard lock(mutex_);
        std::vector<std::string> found;
        for (const std::string& m : messages_)
            if (m.rfind(prefix, 0) == 0) found.push_back(m);
        return found;
    }
    void clear() {
        ovra_log_dispatch_flush();
        std::lock_guard lock(mutex_);
        messages_.clear();
    }

  private:
    static void deliver(int32_t, const char*, const char* message, void* self) {
        auto* recorder = static_cast<LogRecorder*>(self);
        std::lock_guard lock(recorder->mutex_);
        recorder->messages_.emplace_back(message);
    }
    std::mutex mutex_;
    std::vector<std::string> messages_;
};

// The value of `key=` in a structured log line ("" when absent).
inline std::string log_value(const std::string& line, const std::string& key) {
    const std::string needle = " " + key + "=";
    const std::size_t at = line.find(needle);
    if (at == std::string::npos) return {};
    const std::size_t start = at + needle.size();
    return line.substr(start, line.find(' ', start) - start);
}

}  // namespace ovra::media::testing
