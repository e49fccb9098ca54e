#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/packet.h>
}

#include "core/media/tests/demuxer_fixture.h"

namespace ovra::media::testing {
namespace {

int read_to_end(OvraDemuxerContext* d, SourceEofEvidence* evidence, int* packets) {
    AVPacket* packet = av_packet_alloc();
    int ret;
    *packets = 0;
    while ((ret = ovra_demuxer_read(d, packet, evidence)) == 0) {
        ++*packets;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return ret;
}

TEST(DemuxerRead, LocalFileEndIsProvenTerminal) {
    // The .m4a files keep their index behind the samples, so their reads end short of the file size.
    for (const char* file :
         {"h264_aac.mp4", "h264_aac_subs.mkv", "audio.flac", "dvd.iso", "audio_aac.m4a", "audio_51.m4a"}) {
        OpenDemuxer d;
        ASSERT_EQ(d.open(fixture(file), default_config()), 0) << file;
        SourceEofEvidence e{};
        int packets = 0;
        EXPECT_EQ(read_to_end(d.get(), &e, &packets), -8) << file;
        EXPECT_GT(packets, 10) << file;
        EXPECT_EQ(e.eof_class, static_cast<uint32_t>(OVRA_EOF_BYTE_SOURCE_END)) << file;
        EXPECT_EQ(ovra_source_eof_proves_terminal_boundary(&e, 0), 1) << file;
    }
}

TEST(DemuxerRead, TruncatedLocalFileEndIsNotProven) {
    OpenDemuxer d;
    ASSERT_EQ(d.open(fixture("h264_aac_truncated70.mp4"), default_config()), 0);
    SourceEofEvidence e{};
    int packets = 0;
    EXPECT_EQ(read_to_end(d.get(), &e, &packets), -8);
    EXPECT_EQ(e.index_beyond_end, 1);
    EXPECT_EQ(e.index_consumed, 0);
    EXPECT_EQ(e.eof_class, static_cast<uint32_t>(OVRA_EOF_NOT_PROVEN));
}

TEST(DemuxerRead, NullArgumentsAreRejected) {
    AVPacket* packet = av_packet_alloc();
    OvraDemuxerContext closed;
    SourceEofEvidence e{};
    EXPECT_EQ(ovra_demuxer_read(nullptr, packet, &e), -7);
    EXPECT_EQ(ovra_demuxer_read(&closed, packet, &e), -7);
    EXPECT_EQ(e.avio_pos, -1);
    av_packet_free(&packet);
}

SourceEofEvidence consistent(int custom_io) {
    SourceEofEvidence e{};
    e.custom_io = custom_io;
    e.snapshot.consistent = 1;
    return e;
}

TEST(DemuxerSeek, UnboundExpectedIdentityIsNeverCurrent) {
    OpenDemuxer d;
    ASSERT_EQ(d.open(fixture("h264_aac.mp4"), default_config()), 0);
    EXPECT_EQ(ovra_demuxer_seek_with_expected_identity(d.get(), 0, 0, 2.0), -11);
    EXPECT_EQ(ovra_demuxer_seek_with_tolerance_expected_identity(d.get(), 0, 0, 2.0, 1.0, 1.0), -11);
    EXPECT_EQ(ovra_demuxer_seek_with_expected_identity(nullptr, 1, 1, 2.0), -7);
}

TEST(EofEvidence, ClassificationTable) {
    struct Case {
        const char* name;
        SourceEofEvidence e;
        int bluray_kind;
        uint32_t expected;
    };
    std::vector<Case> cases;
    auto add = [&](const char* name, int bluray_kind, uint32_t expected, auto edit) {
        Case c{name, consistent(0), bluray_kind, expected};
        edit(c.e);
        cases.push_back(c);
    };
    add("plain end", 0, 1, [](auto& e) { e.avio_pos = e.avio_size = 1000; });
    add("plain short of size", 0, 4, [](auto& e) {
        e.avio_pos = 900;
        e.avio_size = 1000;
    });
    add("io error", 0, 4, [](auto& e) {
        e.avio_pos = e.avio_size = 1000;
        e.io_error = -5;
    });
    add("proven length matches", 0, 1, [](auto& e) {
        e.avio_pos = e.avio_size = 1000;
        e.snapshot.source_contract_bound = 1;
        e.snapshot.content_length = 1000;
    });
    add("proven length differs", 0, 4, [](auto& e) {
        e.avio_pos = e.avio_size = 1000;
        e.snapshot.source_contract_bound = 1;
        e.snapshot.content_length = 2000;
    });
    add("short of size, index consumed", 0, 1, [](auto& e) {
        e.avio_pos = 900;
        e.avio_size = 1000;
        e.index_consumed = 1;
    });
    add("index consumed but proven length differs", 0, 4, [](auto& e) {
        e.avio_pos = 900;
        e.avio_size = 1000;
        e.index_consumed = 1;
        e.snapshot.source_contract_bound = 1;
        e.snapshot.content_length = 2000;
    });
    add("index beyond end", 0, 4, [](auto& e) {
        e.avio_pos = e.avio_size = 1000;
        e.index_beyond_end = 1;
    });
    add("remote mp4 h264", 0, 7, [](auto& e) { e.remote_mp4_h264 = 1; });
    add("remote mp4 h264 cut", 0, 4, [](auto& e) {
        e.remote_mp4_h264 = 1;
        e.index_beyond_end = 1;
    });
    add("inconsistent snapshot", 0, 4, [](auto& e) {
        e.avio_pos = e.avio_size = 1;
        e.snapshot.consistent = 0;
    });
    add("bluray 150 bytes short, 0.5 s short", 2, 2, [](auto& e) {
        e.custom_io = 3;
        e.bluray_title_size = 10000;
        e.bluray_position = 9850;
        e.bluray_duration_us = 10000000;
        e.bluray_time_us = 9500000;
    });
    add("bluray 193 bytes short", 2, 4, [](auto& e) {
        e.custom_io = 3;
        e.bluray_title_size = 10000;
        e.bluray_position = 9807;
        e.bluray_duration_us = 10000000;
        e.bluray_time_us = 9500000;
    });
    add("bluray abnormal kind", 5, 4, [](auto& e) {
        e.custom_io = 3;
        e.bluray_title_size = 1;
        e.bluray_position = 1;
    });
    add("sacd without eof mark, at end", 0, 1, [](auto& e) {
        e.custom_io = 2;
        e.avio_pos = e.avio_size = 10;
    });
    add("sacd without eof mark, short", 0, 4, [](auto& e) {
        e.custom_io = 2;
        e.avio_pos = 5;
        e.avio_size = 10;
    });
    add("sacd with eof mark", 0, 3, [](auto& e) {
        e.custom_io = 2;
        e.avio_eof = 1;
    });
    for (const Case& c : cases) {
        EXPECT_EQ(ovra_demuxer_classify_averror_eof(c.bluray_kind, &c.e), c.expected) << c.name;
    }
    EXPECT_EQ(ovra_demuxer_classify_averror_eof(0, nullptr), 4u);
    SourceEofEvidence sacd = consistent(2);
    sacd.avio_eof = 1;
    sacd.eof_class = 3;
    EXPECT_EQ(ovra_source_eof_proves_terminal_boundary(&sacd, 1), 0);
}

TEST(SourceAccess, AdmissionScopesAndReasons) {
    SourceAccessRuntimeSnapshot entry{};
    entry.consistent = entry.bound = 1;
    entry.url_generation = 3;
    SourceAccessRuntimeSnapshot current = entry;
    current.cache_quota_bytes = 99;
    EXPECT_EQ(ovra_source_access_result_admission_from_snapshots(&entry, &current, 0), 0u);
    EXPECT_EQ(ovra_source_access_result_admission_from_snapshots(&entry, &current, 1), 0u);
    EXPECT_EQ(ovra_source_access_result_admission_from_snapshots(&entry, &current, 2), 8u);
    current = entry;
    current.url_generation = 4;
    EXPECT_EQ(ovra_source_access_result_admission_from_snapshots(&entry, &current, 0), 4u);
    current = entry;
    current.content_length = 5;
    EXPECT_EQ(ovra_source_access_result_admission_from_snapshots(&entry, &current, 1), 7u);
    SourceAccessRuntimeSnapshot unbound{};
    unbound.consistent = 1;
    SourceAccessRuntimeSnapshot other_unbound = unbound;
    other_unbound.url_generation = 9;
    EXPECT_EQ(ovra_source_access_result_admission_from_snapshots(&unbound, &other_unbound, 2), 0u);
    EXPECT_STREQ(ovra_source_access_result_admission_name(9), "unknown");
}

TEST(SourceAccess, ReadAfterTheLeaseChangedIsStale) {
    OpenDemuxer d;
    FfiOpenContext lease{};
    lease.read_url = "x";
    lease.url_generation = 1;
    ovra_demuxer_bind_source_access_runtime(d.get(), &lease);
    ASSERT_EQ(d.open(fixture("h264_aac.mp4"), default_config()), 0);
    AVPacket* packet = av_packet_alloc();
    ASSERT_EQ(ovra_demuxer_read(d.get(), packet, nullptr), 0);
    av_packet_unref(packet);

    // The binding survived the open's reset; now the host renews the URL while a read runs.
    std::vector<std::string> events;
    d.get()->owner = reinterpret_cast<OvraPlayer*>(0x1);
    static std::vector<std::string>* sink_events;
    sink_events = &events;
    d.get()->diagnostic_sink = [](OvraPlayer*, const char* event, const FfiDiagnosticField*, int32_t count) {
        sink_events->push_back(std::string(event) + ":" + std::to_string(count));
    };
    const SourceAccessRuntimeSnapshot entry = ovra_demuxer_source_access_runtime_snapshot(d.get());
    lease.url_generation = 2;
    ovra_demuxer_bind_source_access_runtime(d.get(), &lease);
    EXPECT_EQ(ovra_demuxer_admit_source_access_result(d.get(), &entry, "read_packet", 0), 4u);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], "ovra_source_access_result_rejected_stale_generation:40");
    av_packet_free(&packet);
    d.get()->owner = nullptr;
}

}  // namespace
}  // namespace ovra::media::testing
