/*
 * Reads opened media to the end and checks how the end, an interruption or a change of source is
 * judged. The evidence tests classify hand-built records, so each rule can be checked without a
 * file that would trigger it. The seek and source-access tests bind an identity or a lease, change
 * it, and expect results taken under the old one to be refused. Log level, log sink and the static
 * event pointers are shared state that the tests set before use.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/time.h>
}

#include "core/media/log.h"
#include "core/media/tests/demuxer_fixture.h"
#include "core/media/tests/log_recorder.h"

namespace ovra::media::testing {
namespace {

// Like a plain read to the end, but it also counts the packets, starting from zero on every call.
// The first nonzero code ends it and is returned.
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
        // The code -8 marks an end of stream but not a complete one, which is why the evidence is
        // checked as well.
        EXPECT_EQ(read_to_end(d.get(), &e, &packets), -8) << file;
        // The count rules out an end that was reported after hardly any reading.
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
    // The index names samples behind the cut. That alone keeps the end unproven, even if every
    // remaining byte was read.
    EXPECT_EQ(e.index_beyond_end, 1);
    EXPECT_EQ(e.index_consumed, 0);
    EXPECT_EQ(e.eof_class, static_cast<uint32_t>(OVRA_EOF_NOT_PROVEN));
}

TEST(DemuxerRead, NullArgumentsAreRejected) {
    AVPacket* packet = av_packet_alloc();
    // This context was never opened, and a read on it must fail just like one on a null context.
    OvraDemuxerContext closed;
    SourceEofEvidence e{};
    EXPECT_EQ(ovra_demuxer_read(nullptr, packet, &e), -7);
    EXPECT_EQ(ovra_demuxer_read(&closed, packet, &e), -7);
    // The evidence started zeroed, so -1 shows that even a refused read fills it in, with a
    // position that cannot be mistaken for byte 0.
    EXPECT_EQ(e.avio_pos, -1);
    av_packet_free(&packet);
}

// An interrupted read fails with -7; it says why only when a pending seek or an abort caused it.
TEST(DemuxerRead, InterruptedReadsFailAndNameTheirCause) {
    const struct {
        const char* name;
        bool seek_pending, abort;
        const char* line;
    } cases[] = {
        {"deadline only", false, false, nullptr},
        {"pending seek", true, false, "av_read_frame interrupted by pending seek source_http=0 custom_io=0 "},
        {"abort", false, true, "av_read_frame interrupted by abort request source_http=0 custom_io=0 "},
        {"abort during a pending seek", true, true, "av_read_frame interrupted by abort request "},
    };
    // The level is shared by the whole process. It is raised so that the lines counted below are
    // logged, and set to 3 after the loop.
    ovra_set_log_level(4);
    for (const auto& c : cases) {
        OpenDemuxer d;
        // The open comes before the flags and the deadline, or it would be interrupted itself.
        ASSERT_EQ(d.open(fixture("h264_aac.mp4"), default_config()), 0) << c.name;
        // These flags are declared after the demuxer and so are destroyed before it closes.
        const std::atomic<uint8_t> seek_pending{c.seek_pending}, abort{c.abort};
        d.get()->seek_pending_flag = &seek_pending;
        d.get()->abort_flag = &abort;
        // A deadline that has passed interrupts every IO call from now on.
        ovra_demuxer_begin_blocking_io_deadline(d.get(), 1, 0, "test");
        // Waiting here makes sure that the deadline has passed before the first read, so the
        // outcome does not depend on timing.
        while (!ovra_demuxer_blocking_io_deadline_expired_at(d.get(), av_gettime_relative())) {}
        LogRecorder log;
        SourceEofEvidence e{};
        int packets = 0;
        // Packets that are already buffered may still be delivered, so the test reads on until the
        // failure and does not expect the first read to fail.
        EXPECT_EQ(read_to_end(d.get(), &e, &packets), -7) << c.name;
        // There is at most one cause line per failed read. When both flags are set, the abort is
        // the cause that gets named.
        EXPECT_EQ(log.count("av_read_frame interrupted by"), c.line ? 1 : 0) << c.name << log.all();
        if (c.line) {
            EXPECT_EQ(log.count(c.line), 1) << c.name << log.all();
        }
        // An interruption is wanted, so it must not be logged as a read error.
        EXPECT_EQ(log.count("av_read_frame error"), 0) << c.name;
        // Both pointers would dangle once the flags go out of scope, and the close that follows
        // could still look at them.
        d.get()->seek_pending_flag = nullptr;
        d.get()->abort_flag = nullptr;
    }
    ovra_set_log_level(3);
}

// The base record for the helpers below. Everything is zero except the consistency mark, without
// which no end is proven, and the kind of IO. The table below uses 0 for plain reads, 2 for SACD
// and 3 for Blu-ray.
SourceEofEvidence consistent(int custom_io) {
    SourceEofEvidence e{};
    e.custom_io = custom_io;
    e.snapshot.consistent = 1;
    return e;
}

TEST(DemuxerSeek, UnboundExpectedIdentityIsNeverCurrent) {
    OpenDemuxer d;
    ASSERT_EQ(d.open(fixture("h264_aac.mp4"), default_config()), 0);
    // No seek identity is bound to this demuxer. Expecting 0 and 0 must not pass as a match with
    // nothing, so the seek is refused with -11.
    EXPECT_EQ(ovra_demuxer_seek_with_expected_identity(d.get(), 0, 0, 2.0), -11);
    EXPECT_EQ(ovra_demuxer_seek_with_tolerance_expected_identity(d.get(), 0, 0, 2.0, 1.0, 1.0), -11);
    // The null context is reported as -7 before any identity is compared.
    EXPECT_EQ(ovra_demuxer_seek_with_expected_identity(nullptr, 1, 1, 2.0), -7);
}

// The windowed seek's line names the source-access facts the seek was judged under (none bound
// for a local file).
TEST(DemuxerSeek, ToleranceSeekLineCarriesTheSourceAccessFacts) {
    OpenDemuxer d;
    ASSERT_EQ(d.open(fixture("h264_aac.mp4"), default_config()), 0);
    std::vector<std::string> lines;
    // The sink lambda captures nothing, so it reaches the local vector through a static pointer
    // that is set again on each run.
    static std::vector<std::string>* sink = nullptr;
    sink = &lines;
    ovra::log::set_system_sink_for_testing([](int, const char*, const char* message) { sink->emplace_back(message); });
    EXPECT_EQ(ovra_demuxer_seek_with_tolerance(d.get(), 2.0, 1.0, 1.0), 0);
    // The sink must go before the vector it writes to is destroyed.
    ovra::log::set_system_sink_for_testing(nullptr);
    // The whole message is compared, so a change to its wording or field order has to be made here
    // too.
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "seek to 2.00s succeeded with tolerance -1.000s/+1.000s source_context=0 source_degraded=0 "
                         "url_generation=0 range_hint_generation=0 seek_hints=0"),
              1);
}

// A plain read that stopped at byte `pos` of a `size`-byte source.
SourceEofEvidence stopped_at(int64_t pos, int64_t size, int custom_io = 0) {
    SourceEofEvidence e = consistent(custom_io);
    e.avio_pos = pos;
    e.avio_size = size;
    return e;
}

// A read to the end of 1000 bytes whose source contract proves `content_length` bytes.
SourceEofEvidence proven_length(int64_t content_length) {
    // Position and size agree at 1000, so only the contract's length decides: 1000 proves the end
    // and 2000 does not.
    SourceEofEvidence e = stopped_at(1000, 1000);
    e.snapshot.source_contract_bound = 1;
    e.snapshot.content_length = content_length;
    return e;
}

// A Blu-ray title of 10000 bytes and 10 s whose read stopped at `position` and 9.5 s.
SourceEofEvidence bluray_at(uint64_t position) {
    // The table stops at 9850 and 9807 of 10000 bytes. A shortfall of 150 bytes still counts as
    // the title's end and one of 193 does not, with the time 0.5 s short in both.
    SourceEofEvidence e = consistent(3);
    e.bluray_title_size = 10000;
    e.bluray_position = position;
    e.bluray_duration_us = 10000000;
    e.bluray_time_us = 9500000;
    return e;
}

template <class Edit>
SourceEofEvidence with(SourceEofEvidence e, Edit edit) {
    // The record was passed by value, so the edit changes a copy and each table row stays
    // independent.
    edit(e);
    return e;
}

TEST(EofEvidence, ClassificationTable) {
    // The Blu-ray kind is a separate argument because it is not part of the evidence record.
    struct Case {
        const char* name;
        SourceEofEvidence e;
        int bluray_kind;
        uint32_t expected;
    };
    // Reaching the full size is not enough: an IO error, an inconsistent snapshot or an index that
    // points past the end overrules it. The other way round, a consumed index makes up for
    // stopping at 900 of 1000 bytes, but not for a contract that promises a different length. An
    // abnormal Blu-ray kind is refused although position and size are equal. SACD ends by its own
    // EOF mark and falls back to comparing bytes when the mark is missing.
    const Case cases[] = {
        {"plain end", stopped_at(1000, 1000), 0, OVRA_EOF_BYTE_SOURCE_END},
        {"plain short of size", stopped_at(900, 1000), 0, OVRA_EOF_NOT_PROVEN},
        {"io error", with(stopped_at(1000, 1000), [](auto& e) { e.io_error = -5; }), 0, OVRA_EOF_NOT_PROVEN},
        {"proven length matches", proven_length(1000), 0, OVRA_EOF_BYTE_SOURCE_END},
        {"proven length differs", proven_length(2000), 0, OVRA_EOF_NOT_PROVEN},
        {"short of size, index consumed", with(stopped_at(900, 1000), [](auto& e) { e.index_consumed = 1; }), 0,
         OVRA_EOF_BYTE_SOURCE_END},
        {"index consumed but proven length differs",
         with(proven_length(2000),
              [](auto& e) {
                  e.avio_pos = 900;
                  e.index_consumed = 1;
              }),
         0, OVRA_EOF_NOT_PROVEN},
        {"index beyond end", with(stopped_at(1000, 1000), [](auto& e) { e.index_beyond_end = 1; }), 0,
         OVRA_EOF_NOT_PROVEN},
        {"remote mp4 h264", with(consistent(0), [](auto& e) { e.remote_mp4_h264 = 1; }), 0, OVRA_EOF_REMOTE_MP4_H264},
        {"remote mp4 h264 cut",
         with(consistent(0),
              [](auto& e) {
                  e.remote_mp4_h264 = 1;
                  e.index_beyond_end = 1;
              }),
         0, OVRA_EOF_NOT_PROVEN},
        {"inconsistent snapshot", with(stopped_at(1, 1), [](auto& e) { e.snapshot.consistent = 0; }), 0,
         OVRA_EOF_NOT_PROVEN},
        {"bluray 150 bytes short, 0.5 s short", bluray_at(9850), 2, OVRA_EOF_BLURAY_TITLE_END},
        {"bluray 193 bytes short", bluray_at(9807), 2, OVRA_EOF_NOT_PROVEN},
        {"bluray abnormal kind", with(consistent(3), [](auto& e) { e.bluray_title_size = e.bluray_position = 1; }), 5,
         OVRA_EOF_NOT_PROVEN},
        {"sacd without eof mark, at end", stopped_at(10, 10, 2), 0, OVRA_EOF_BYTE_SOURCE_END},
        {"sacd without eof mark, short", stopped_at(5, 10, 2), 0, OVRA_EOF_NOT_PROVEN},
        {"sacd with eof mark", with(consistent(2), [](auto& e) { e.avio_eof = 1; }), 0, OVRA_EOF_SACD_END},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ovra_demuxer_classify_averror_eof(c.bluray_kind, &c.e), c.expected) << c.name;
    }
    EXPECT_EQ(ovra_demuxer_classify_averror_eof(0, nullptr), 4u);
    SourceEofEvidence sacd = consistent(2);
    sacd.avio_eof = 1;
    // The classifier takes the evidence as const and only returns the class, so a hand-built
    // record needs it stored explicitly.
    sacd.eof_class = 3;
    EXPECT_EQ(ovra_source_eof_proves_terminal_boundary(&sacd, 1), 0);
}

// The last argument sets how much must be unchanged for a result to be admitted, and 0 is the
// answer for admitted. A changed URL generation is refused at scope 0 already, a changed length is
// refused at scope 1, and a changed cache quota only matters at scope 2. Each kind of change has
// its own reason code.
TEST(SourceAccess, AdmissionScopesAndReasons) {
    SourceAccessRuntimeSnapshot entry{};
    entry.consistent = entry.bound = 1;
    entry.url_generation = 3;
    SourceAccessRuntimeSnapshot current = entry;
    current.cache_quota_bytes = 99;
    EXPECT_EQ(ovra_source_access_result_admission_from_snapshots(&entry, &current, 0), 0u);
    EXPECT_EQ(ovra_source_access_result_admission_from_snapshots(&entry, &current, 1), 0u);
    EXPECT_EQ(ovra_source_access_result_admission_from_snapshots(&entry, &current, 2), 8u);
    // Starting from the entry again leaves exactly one field different, so the reason code belongs
    // to that field.
    current = entry;
    current.url_generation = 4;
    EXPECT_EQ(ovra_source_access_result_admission_from_snapshots(&entry, &current, 0), 4u);
    current = entry;
    current.content_length = 5;
    EXPECT_EQ(ovra_source_access_result_admission_from_snapshots(&entry, &current, 1), 7u);
    // Two unbound snapshots have no lease to compare, so even the widest scope admits them despite
    // different generations.
    SourceAccessRuntimeSnapshot unbound{};
    unbound.consistent = 1;
    SourceAccessRuntimeSnapshot other_unbound = unbound;
    other_unbound.url_generation = 9;
    EXPECT_EQ(ovra_source_access_result_admission_from_snapshots(&unbound, &other_unbound, 2), 0u);
    EXPECT_STREQ(ovra_source_access_result_admission_name(9), "unknown");
}

TEST(SourceAccess, SeekMethodsPrintTheirNames) {
    // The last two rows lie outside the named methods. 0 is what a zeroed field holds, and it must
    // not print as a real method.
    const struct {
        int32_t method;
        const char* name;
    } cases[] = {
        {OVRA_SEEK_METHOD_PENDING, "pending"},
        {OVRA_SEEK_METHOD_IN_BUFFER_FORWARD, "in_buffer_forward"},
        {OVRA_SEEK_METHOD_BLURAY_TITLE, "bluray_title"},
        {OVRA_SEEK_METHOD_REMOTE_MATROSKA_BYTE_START, "remote_matroska_byte_start"},
        {OVRA_SEEK_METHOD_REMOTE_MATROSKA_BYTE_RATIO, "remote_matroska_byte_ratio"},
        {OVRA_SEEK_METHOD_TIMESTAMP_TOLERANCE_UNBOUNDED_FALLBACK, "timestamp_tolerance_unbounded_fallback"},
        {OVRA_SEEK_METHOD_FAILED, "failed"},
        {0, "unknown"},
        {OVRA_SEEK_METHOD_FAILED + 1, "unknown"},
    };
    for (const auto& c : cases) EXPECT_STREQ(ovra_demux_seek_method_name(c.method), c.name) << c.method;
}

TEST(SourceAccess, ReadAfterTheLeaseChangedIsStale) {
    OpenDemuxer d;
    FfiOpenContext lease{};
    lease.read_url = "x";
    lease.url_generation = 1;
    // The lease is bound before the open on purpose, because the open resets the record and must
    // keep the binding.
    ovra_demuxer_bind_source_access_runtime(d.get(), &lease);
    ASSERT_EQ(d.open(fixture("h264_aac.mp4"), default_config()), 0);
    AVPacket* packet = av_packet_alloc();
    ASSERT_EQ(ovra_demuxer_read(d.get(), packet, nullptr), 0);
    av_packet_unref(packet);

    // The binding survived the open's reset; now the host renews the URL while a read runs.
    std::vector<std::string> events;
    // The address belongs to no player and must never be dereferenced. The sink below ignores it.
    d.get()->owner = reinterpret_cast<OvraPlayer*>(0x1);
    static std::vector<std::string>* sink_events;
    sink_events = &events;
    d.get()->diagnostic_sink = [](OvraPlayer*, const char* event, const FfiDiagnosticField*, int32_t count) {
        // The field count becomes part of the text, so adding or removing a diagnostic field
        // changes the expected string.
        sink_events->push_back(std::string(event) + ":" + std::to_string(count));
    };
    // The snapshot stands for the state at the start of a read. It has to be taken before the new
    // generation is bound.
    const SourceAccessRuntimeSnapshot entry = ovra_demuxer_source_access_runtime_snapshot(d.get());
    lease.url_generation = 2;
    ovra_demuxer_bind_source_access_runtime(d.get(), &lease);
    // The generation went from 1 to 2, so the result is refused with 4, the same reason the
    // snapshot comparison gives for a changed URL generation.
    EXPECT_EQ(ovra_demuxer_admit_source_access_result(d.get(), &entry, "read_packet", 0), 4u);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], "ovra_source_access_result_rejected_stale_generation:40");
    av_packet_free(&packet);
    // The made-up owner is removed before the destructor closes the demuxer.
    d.get()->owner = nullptr;
}

// A range-precache result is admitted only under the seek it was taken for, and a seek method is
// published only for the current seek.
TEST(SourceAccess, RangePrecacheResultsAndSeekMethodsFollowTheCurrentSeek) {
    OvraDemuxerContext d;
    // The cell is declared after the context and is destroyed first, so the context's pointer to
    // it must be cleared before the test ends.
    SeekIdentityCell cell;
    cell.transaction_id = 5;
    cell.seek_generation = 2;
    cell.range_precache_generation = 1;
    d.owner = reinterpret_cast<OvraPlayer*>(0x1);
    d.seek_identity = &cell;
    static std::vector<std::string>* sink_events;
    std::vector<std::string> events;
    sink_events = &events;
    d.diagnostic_sink = [](OvraPlayer*, const char* event, const FfiDiagnosticField*, int32_t count) {
        sink_events->push_back(std::string(event) + ":" + std::to_string(count));
    };
    // Writes follow the cell's sequence protocol, with one step before and one after the fields.
    // The number is odd while they change, and a reader that sees an odd or changed number knows
    // that its copy may be torn.
    const auto new_seek = [&cell](uint64_t transaction, uint64_t generation, uint64_t range_generation) {
        cell.sequence.fetch_add(1);
        cell.transaction_id = transaction;
        cell.seek_generation = generation;
        cell.range_precache_generation = range_generation;
        cell.sequence.fetch_add(1);
    };

    // Transaction 4 and then generation 1 miss the cell's 5 and 2, so nothing is published. Both
    // must match, as in the third call.
    EXPECT_EQ(ovra_demuxer_note_seek_method_if_current(&d, OVRA_SEEK_METHOD_IN_BUFFER_FORWARD, 4, 2), 0);
    EXPECT_EQ(ovra_demuxer_note_seek_method_if_current(&d, OVRA_SEEK_METHOD_IN_BUFFER_FORWARD, 5, 1), 0);
    EXPECT_EQ(ovra_demuxer_note_seek_method_if_current(&d, OVRA_SEEK_METHOD_IN_BUFFER_FORWARD, 5, 2), 1);
    // Publishing steps the sequence too and must leave it even, or readers would take the cell as
    // still being written.
    EXPECT_EQ(cell.sequence.load() % 2, 0u);
    // The snapshot is taken after the method was published, so it carries the method and marks it
    // as consistent.
    const RangePrecacheRuntimeSnapshot entry = ovra_demuxer_range_precache_runtime_snapshot(&d);
    EXPECT_EQ(entry.complete, 1);
    EXPECT_EQ(entry.seek_method_consistent, 1);
    EXPECT_EQ(entry.demux_seek_method, OVRA_SEEK_METHOD_IN_BUFFER_FORWARD);
    // Both output pointers are optional.
    EXPECT_EQ(ovra_demuxer_check_range_precache_result(&d, &entry, nullptr, nullptr), 0u);

    // The first three rows change one number each against the entry's 5, 2 and 1, and each number
    // has its own reason. The last row restores them all, after which the old entry is admitted
    // again.
    const struct {
        uint64_t transaction, generation, range_generation;
        uint32_t reason;
    } cases[] = {{6, 2, 1, 3}, {5, 3, 1, 4}, {5, 2, 2, 5}, {5, 2, 1, 0}};
    for (const auto& c : cases) {
        new_seek(c.transaction, c.generation, c.range_generation);
        RangePrecacheRuntimeSnapshot current{};
        // The 9 is no expected result, so reading 0 afterwards shows that the check has written
        // the value.
        uint32_t source_reason = 9;
        EXPECT_EQ(ovra_demuxer_check_range_precache_result(&d, &entry, &current, &source_reason), c.reason);
        EXPECT_EQ(source_reason, 0u);
        // The method stays published for transaction 5, generation 2 only.
        EXPECT_EQ(current.seek_method_consistent, c.transaction == 5 && c.generation == 2 ? 1 : 0);
    }
    new_seek(6, 2, 1);
    // Admission gives the same reason as the check but also reports the refusal. The single event
    // proves that the checks in the loop reported nothing.
    EXPECT_EQ(ovra_demuxer_admit_range_precache_result(&d, &entry, "test_fetch"), 3u);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], "ovra_range_precache_result_rejected_stale_generation:48");
    d.owner = nullptr;
    d.seek_identity = nullptr;
}

}  // namespace
}  // namespace ovra::media::testing
