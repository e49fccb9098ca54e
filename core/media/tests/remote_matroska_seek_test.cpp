// The remote Matroska seek over the loopback server: the ladder's candidates, their budgets
// inside the blocking-IO deadline, the landing probe that proves each one, and the restore.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
#include <libavutil/time.h>
}

#include "core/media/tests/demuxer_fixture.h"
#include "testing/http/fake_server.h"

namespace ovra::media::testing {
namespace {

using ovidra::testing::FakeServer;
using ovidra::testing::Faults;

constexpr const char* kMkv = "h264_aac_subs.mkv";
constexpr int32_t kRuntimePolicy = 2;
constexpr double kFirstVideo = 0.021;

struct Diagnostic {
    std::string event;
    std::vector<std::pair<std::string, FfiDiagnosticField>> fields;
    double real(const std::string& key) const {
        for (const auto& [name, f] : fields)
            if (name == key) return f.float_value;
        return NAN;
    }
    std::string text(const std::string& key) const {
        for (const auto& [name, f] : fields)
            if (name == key) return f.text_value;
        return {};
    }
};
std::vector<Diagnostic>* g_diagnostics = nullptr;

// A remote demuxer whose owner publishes one seek identity and records the diagnostics.
class RemoteSeek {
  public:
    explicit RemoteSeek(const std::string& url) {
        OvraDemuxerContext* d = demuxer_.get();
        d->owner = reinterpret_cast<OvraPlayer*>(&cell_);
        d->seek_identity = &cell_;
        d->seek_pending_flag = &seek_pending_;
        d->diagnostic_sink = [](OvraPlayer*, const char* event, const FfiDiagnosticField* fields, int32_t count) {
            Diagnostic diagnostic{event, {}};
            for (int32_t i = 0; i < count; ++i) diagnostic.fields.emplace_back(fields[i].key, fields[i]);
            g_diagnostics->push_back(diagnostic);
        };
        g_diagnostics = &diagnostics_;
        opened_ = demuxer_.open(url, default_config());
    }
    ~RemoteSeek() { g_diagnostics = nullptr; }

    int opened() const { return opened_; }
    OvraDemuxerContext* get() { return demuxer_.get(); }
    const std::vector<Diagnostic>& diagnostics() const { return diagnostics_; }

    // The engine's physical seek: a fresh identity, the deadline armed around the seek.
    int seek(double target, int64_t deadline_us = 12'000'000) {
        ++generation_;
        cell_.transaction_id.store(generation_);
        cell_.seek_generation.store(generation_);
        diagnostics_.clear();
        ovra_demuxer_reset_remote_matroska_seek_attempt_state(get());
        ovra_demuxer_begin_blocking_io_deadline(get(), deadline_us, kRuntimePolicy, "test_seek");
        const int rc = ovra_demuxer_seek_with_expected_identity(get(), generation_, generation_, target);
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
Packet next_packet(OvraDemuxerContext* d) {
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

TEST(RemoteMatroskaLadder, EachTargetLandsOnAValidatedKeyframeAtOrBeforeIt) {
    FakeServer server;
    server.serve_file("/media/a.mkv", fixture(kMkv), "video/x-matroska");
    RemoteSeek seek(server.url("/media/a.mkv"));
    ASSERT_EQ(seek.opened(), 0);
    struct Case {
        double target;
        int32_t method;
    };
    // A keyframe every second: the landing is the keyframe at or before the target (the video
    // begins 21 ms in).
    const Case cases[] = {{5.0, 8}, {0.0, 7}, {9.2, 8}, {2.52, 8}, {0.0005, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        ASSERT_EQ(seek.seek(c.target), 0);
        EXPECT_EQ(seek.method(), c.method);
        EXPECT_EQ(seek.get()->open.retained_packet_valid, 1);
        const Packet first = next_packet(seek.get());
        EXPECT_EQ(first.stream, seek.get()->open.video_stream) << "the validated packet comes first";
        EXPECT_TRUE(first.key);
        EXPECT_LE(first.time, c.target + kFirstVideo + 1e-6);
        EXPECT_GT(first.time, c.target - 1.0 - 1e-6);
        EXPECT_EQ(seek.get()->open.retained_packet_valid, 0);
        ASSERT_FALSE(seek.diagnostics().empty());
        EXPECT_EQ(seek.diagnostics().back().event, "ovra_remote_matroska_seek_landing_observed");
        EXPECT_EQ(seek.diagnostics().back().text("landing_reject_reason"), "none");
    }
}

}  // namespace
}  // namespace ovra::media::testing
