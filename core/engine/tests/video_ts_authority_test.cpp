// The video timestamp authority: its classes from packet samples, the grid that rebuilds a
// broken stream's presentation times, its waits and cancels, the same on the packets of
// generated MP4 files read with libavformat (reliable B-frame timestamps, and PTS overwritten
// with DTS), and a player's binding and commits.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/engine/player.h"
#include "core/engine/video_ts_authority.h"
#include "testing/paths/build_paths.h"

namespace ovra::engine {
namespace {

// Directory of the generated MP4 files that the B-frame test below reads.
const std::string kMedia = ovidra::testing::build_path(OVIDRA_TIMESTAMP_MEDIA_DIR);

// Returns an authority with profile 1 active, the state in which samples are classified.
// Initialisation comes first, then the profile reset that opens a generation; an authority that
// was only initialised answers class 3 whatever it is fed.
std::unique_ptr<OvraVideoTsAuthority> active_authority() {
    auto a = std::make_unique<OvraVideoTsAuthority>();
    ovra_video_ts_authority_init(a.get());
    ovra_video_ts_authority_reset_profile(a.get(), 1);
    return a;
}

// Builds one packet sample by hand. The test varies three things: decode time, presentation time
// and output picture number. frame_output is set to 1 because a sample without an output frame
// gives class 3 at once, which would hide the timestamp rule under test.
OvraVideoTsSample sample(int64_t dts, int64_t pts, uint32_t opn, bool idr = false) {
    OvraVideoTsSample s;
    s.dts = dts;
    s.pts = pts;
    s.output_picture_number = opn;
    s.frame_output = 1;
    s.idr = idr;
    return s;
}

// The binding that the tests without a player pass with each sample and wait. An authority
// compares bindings, so a sample counts only while it carries the same values as the ones before
// it.
const OvraVideoTsBinding kBinding{1, 0, 0, 7, 0, 0, 0};

// A sample that lives until the end of the full expression it is used in.
const OvraVideoTsSample* ptr(const OvraVideoTsSample& s) { return &s; }

// Each block starts a fresh authority, because a class once decided stays for the generation. The
// values seen here are 0 for undecided or ignored, 1 for container timestamps that hold, 2 for
// broken ones that get rebuilt, and 3 for pass-through.
TEST(VideoTsAuthority, SamplesDecideTheClassOnce) {
    {
        auto a = active_authority();
        EXPECT_EQ(ovra_video_ts_authority_ingest_packet_sample(a.get(), nullptr, ptr(sample(0, 40, 0)), &kBinding), 1u)
            << "a PTS apart from its DTS: the container's timestamps hold";
        // This sample has PTS equal to DTS, which alone would decide nothing; the class 1 from the
        // first sample has to persist.
        EXPECT_EQ(ovra_video_ts_authority_ingest_packet_sample(a.get(), nullptr, ptr(sample(40, 40, 1)), &kBinding),
                  1u);
    }
    {
        // PTS equals DTS here too, so the missing output frame is the one thing that leads to
        // class 3.
        auto a = active_authority();
        OvraVideoTsSample no_frame = sample(0, 0, 0);
        no_frame.frame_output = 0;
        EXPECT_EQ(ovra_video_ts_authority_ingest_packet_sample(a.get(), nullptr, &no_frame, &kBinding), 3u);
    }
    {
        auto a = active_authority();
        uint32_t klass = 0;
        // PTS equals DTS and the output numbers only rise, so neither the rule for class 1 nor the
        // one for class 2 ever applies. The loop runs up to and including kTsAnalysisSamples, and
        // the answer to the last sample is the one checked.
        for (uint32_t i = 0; i <= kTsAnalysisSamples; ++i)
            klass = ovra_video_ts_authority_ingest_packet_sample(a.get(), nullptr, ptr(sample(i, i, i)), &kBinding);
        EXPECT_EQ(klass, 3u) << "192 samples in order decide nothing";
    }
    {
        auto a = active_authority();
        const OvraVideoTsBinding other{2, 0, 0, 7, 0, 0, 0};
        // The first sample ties the authority to kBinding. The second has DTS 1 and PTS 9, which
        // would decide class 1 if it counted, so the answer 0 shows that the binding is compared
        // before the timestamps are.
        ovra_video_ts_authority_ingest_packet_sample(a.get(), nullptr, ptr(sample(0, 0, 0, true)), &kBinding);
        EXPECT_EQ(ovra_video_ts_authority_ingest_packet_sample(a.get(), nullptr, ptr(sample(1, 9, 1)), &other), 0u)
            << "a sample of another binding is ignored";
    }
    EXPECT_EQ(ovra_video_ts_authority_class(nullptr), 3u);
    OvraVideoTsAuthority legacy;
    ovra_video_ts_authority_init(&legacy);
    EXPECT_EQ(ovra_video_ts_authority_class(&legacy), 3u) << "only the active profile classifies";
}

// Walks a broken stream through both phases: samples until the class is 2, then grid packets, then
// lookups by DTS. The lookups come last because they need the decode times of the whole group to
// be in the grid.
TEST(VideoTsAuthority, AnOutputOrderThatStepsBackRebuildsThePtsFromTheGroupsDecodeTimes) {
    auto a = active_authority();
    // The delay shifts each lookup in the grid by one place, so it is set before the first sample
    // arrives.
    a->video_delay = 1;
    // Decode order I P B P B ... with PTS = DTS; output picture numbers 0, 2, 1, 4, 3.
    const uint32_t opn[] = {0, 2, 1, 4, 3};
    uint32_t klass = 0;
    // Output numbers 0, 2, 1 arrive with decode times 0, 40, 80. The step from 2 back to 1 on the
    // third sample reveals reordering that timestamps with PTS equal to DTS cannot express.
    for (int i = 0; i < 3; ++i)
        klass = ovra_video_ts_authority_ingest_packet_sample(a.get(), nullptr,
                                                             ptr(sample(i * 40, i * 40, opn[i], i == 0)), &kBinding);
    EXPECT_EQ(klass, 2u) << "class 2 at the first backward step";
    // From then on the packets extend the grid.
    for (int i = 3; i < 5; ++i)
        ovra_video_ts_authority_note_grid_packet(a.get(), nullptr, i * 40, opn[i], 0, 0, &kBinding);
    // Sorted decode times 0 40 80 120 160, taken at the output position + the video delay in the
    // first ring; past its end one step on from the last resolved time.
    const std::pair<int64_t, int64_t> expected[] = {{0, 40}, {40, 120}, {80, 80}, {120, 160}, {160, 160}};
    // Worked case: DTS 40 has output number 2, and 2 plus the delay of 1 gives index 3 in the
    // sorted times, which is 120. DTS 80 has number 1, so index 2, which is 80.
    for (const auto& [dts, pts] : expected) {
        int64_t resolved = -1;
        EXPECT_EQ(ovra_video_ts_authority_resolve_broken_dts(a.get(), nullptr, dts, &kBinding, &resolved), 1) << dts;
        EXPECT_EQ(resolved, pts) << dts;
    }
    // A decode time that never entered the grid is refused with 0 rather than given an invented
    // presentation time.
    int64_t unknown = -1;
    EXPECT_EQ(ovra_video_ts_authority_resolve_broken_dts(a.get(), nullptr, 12345, &kBinding, &unknown), 0);
}

// Covers the three ways a wait ends under a matching binding: by a cancel (class 0, reason 1), at
// its deadline (class 3, reason 0) and by a decided class (reason 0). It also covers the two ways
// a cancel goes away: a new generation, or its own ticket.
TEST(VideoTsAuthority, ACancelEndsAWaitOnlyWithinItsGeneration) {
    auto a = active_authority();
    uint32_t reason = 9;
    ovra_video_ts_authority_request_cancel(a.get());
    // The deadline lies five seconds ahead, so an answer of 0 with reason 1 can only come from the
    // cancel that is already pending. The start value 9 shows that the wait really writes the
    // reason.
    EXPECT_EQ(ovra_video_ts_authority_wait_for_class(a.get(), nullptr, &kBinding, monotonic_us() + 5'000'000, &reason),
              0u);
    EXPECT_EQ(reason, 1u);

    ovra_video_ts_authority_reset_profile(a.get(), 1);  // a new generation clears it
    EXPECT_EQ(ovra_video_ts_authority_wait_for_class(a.get(), nullptr, &kBinding, monotonic_us() + 20'000, &reason), 3u)
        << "undecided at the deadline: pass-through";
    EXPECT_EQ(reason, 0u);

    auto b = active_authority();
    const uint64_t ticket = ovra_video_ts_authority_request_cancel(b.get());
    // Clearing with a ticket that was not the one handed out must leave the cancel standing;
    // otherwise one caller could undo the cancel of another.
    ovra_video_ts_authority_clear_cancel(b.get(), ticket + 1);
    EXPECT_EQ(ovra_video_ts_authority_wait_for_class(b.get(), nullptr, &kBinding, monotonic_us() + 5'000'000, &reason),
              0u);
    EXPECT_EQ(reason, 1u) << "only its own ticket clears a cancel";
    ovra_video_ts_authority_clear_cancel(b.get(), ticket);
    ovra_video_ts_authority_ingest_packet_sample(b.get(), nullptr, ptr(sample(0, 40, 0)), &kBinding);
    // The deadline of 0 has already passed, yet the answer is class 1: a decided class is returned
    // without waiting and takes precedence over the deadline.
    EXPECT_EQ(ovra_video_ts_authority_wait_for_class(b.get(), nullptr, &kBinding, 0, &reason), 1u);
    EXPECT_EQ(reason, 0u);
}

// Owns the packets and the open file they were read from. The parameters are borrowed from the
// stream inside format, so they are valid only while this object lives and are not freed
// separately.
struct Packets {
    AVCodecParameters* parameters = nullptr;
    std::vector<AVPacket*> packets;
    AVFormatContext* format = nullptr;
    ~Packets() {
        for (AVPacket* packet : packets) av_packet_free(&packet);
        avformat_close_input(&format);
    }
};

// Collects all packets of the best video stream in decode order. It returns void and fills an out
// parameter because gtest's fatal assertions can only be used in functions returning void.
void read_video(const std::string& path, Packets* out) {
    ASSERT_EQ(avformat_open_input(&out->format, path.c_str(), nullptr, nullptr), 0) << path;
    ASSERT_GE(avformat_find_stream_info(out->format, nullptr), 0);
    const int stream = av_find_best_stream(out->format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    ASSERT_GE(stream, 0);
    out->parameters = out->format->streams[stream]->codecpar;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(out->format, packet) >= 0) {
        if (packet->stream_index != stream) {
            av_packet_unref(packet);
            continue;
        }
        // The vector takes over this packet, so a new one is allocated for the next read. Packets
        // of other streams are unreferenced above and their shell is reused.
        out->packets.push_back(packet);
        packet = av_packet_alloc();
    }
    // The loop always ends holding one packet that the last read did not fill, and the vector does
    // not own it.
    av_packet_free(&packet);
}

// Compares the rebuilt times with the true ones: both files hold the same 100 pictures, so packet
// i of one matches packet i of the other, and the original's PTS serves as the reference.
TEST(VideoTsAuthority, GeneratedBFramesAreReliableAndTheirPtsFromDtsCopyIsRebuilt) {
    Packets original, broken;
    read_video(kMedia + "/bframes.mp4", &original);
    read_video(kMedia + "/bframes_pts_from_dts.mp4", &broken);
    ASSERT_EQ(original.packets.size(), broken.packets.size());
    ASSERT_EQ(original.packets.size(), 100u);

    auto reliable = active_authority();
    for (const AVPacket* packet : original.packets)
        tap_video_packet(reliable.get(), nullptr, original.parameters, packet, kBinding);
    EXPECT_EQ(ovra_video_ts_authority_class(reliable.get()), 1u);

    auto rebuilt = active_authority();
    // All packets are tapped before any lookup, since the class and the grid both grow out of
    // these calls.
    for (const AVPacket* packet : broken.packets) {
        EXPECT_EQ(packet->pts, packet->dts);
        tap_video_packet(rebuilt.get(), nullptr, broken.parameters, packet, kBinding);
    }
    ASSERT_EQ(ovra_video_ts_authority_class(rebuilt.get()), 2u);
    std::size_t resolved = 0;
    for (std::size_t i = 0; i < broken.packets.size(); ++i) {
        int64_t pts = 0;
        // A lookup may fail for a picture whose place in the grid was never filled. Such packets
        // are skipped here, and the count below limits how many there may be.
        if (!ovra_video_ts_authority_resolve_broken_dts(rebuilt.get(), nullptr, broken.packets[i]->dts, &kBinding,
                                                        &pts))
            continue;
        ++resolved;
        // The first group is rebuilt exactly up to its tail; later groups keep the decode-time
        // grid, the video delay (two frames of 512 ticks) behind the original.
        if (i < 22) {
            EXPECT_EQ(pts, original.packets[i]->pts) << "packet " << i;
        } else if (i >= 25) {
            // For example, an original PTS of 20480 is expected to come back as 19456, which is
            // 1024 ticks earlier. Packets 22 to 24 lie at the change between groups and are
            // counted but not compared.
            EXPECT_EQ(pts, original.packets[i]->pts - 2 * 512) << "packet " << i;
        }
    }
    EXPECT_GE(resolved, 75u) << "the first group's last pictures may stay unresolved";
    ovra_video_ts_authority_destroy(reliable.get());
    ovra_video_ts_authority_destroy(rebuilt.get());

    auto missing = active_authority();
    // The clone has its own timestamp fields, so removing the PTS leaves the packet held by broken
    // unchanged.
    AVPacket* first = av_packet_clone(broken.packets[0]);
    first->pts = AV_NOPTS_VALUE;
    tap_video_packet(missing.get(), nullptr, broken.parameters, first, kBinding);
    EXPECT_EQ(ovra_video_ts_authority_class(missing.get()), 3u) << "a packet without a PTS: pass-through";
    av_packet_free(&first);
    ovra_video_ts_authority_destroy(missing.get());
}

TEST(VideoTsAuthority, NalScanFindsIdrAndFingerprintsTheFirstSps) {
    // Three units: an SPS (0x67, low five bits 7), a PPS (0x68, type 8) and an IDR slice (0x65,
    // type 5) behind a three-byte start code. The SPS is the bytes 67 42 1f, hence size 3.
    const uint8_t annex_b[] = {0, 0, 0, 1, 0x67, 0x42, 0x1f, 0, 0, 0, 1, 0x68, 0xce, 0, 0, 1, 0x65, 0x88};
    const TsNalScan scan = authority_scan_packet_nals(nullptr, 0, annex_b, sizeof annex_b);
    EXPECT_TRUE(scan.idr);
    EXPECT_TRUE(scan.sps_seen);
    EXPECT_EQ(scan.sps_size, 3u) << "the zero byte of a four-byte start code is not part of the unit";
    // The low two bits of the fifth byte, 0xff, are 3, which means that each unit is preceded by a
    // length of four bytes.
    const uint8_t avcc[] = {1, 0x64, 0, 0x1f, 0xff};
    // The first unit is two bytes long and starts with 0x41, type 1, so it is no IDR. The second
    // claims 50 bytes with one left; the scan must stop there and not take the 0x65 for an IDR
    // slice.
    const uint8_t prefixed[] = {0, 0, 0, 2, 0x41, 0x9a, 0, 0, 0, 50, 0x65};  // the second length does not fit
    const TsNalScan p = authority_scan_packet_nals(avcc, sizeof avcc, prefixed, sizeof prefixed);
    EXPECT_FALSE(p.idr);
    EXPECT_FALSE(p.sps_seen);
}

}  // namespace
}  // namespace ovra::engine

namespace ovra::engine {
namespace {

// The player's authority: the binding it publishes, the commits that move it on, and samples of
// an older binding left out.
TEST(VideoTsAuthorityOnAPlayer, CommitsMoveTheBindingOnAndStaleSamplesAreIgnored) {
    OvraPlayer* p = ovra_create(nullptr);
    ovra_video_ts_authority_reset_profile(&p->ts_authority, 1);
    ovra_video_ts_authority_publish_binding(p);
    const OvraVideoTsBinding first = ovra_video_ts_authority_capture_binding(p);
    EXPECT_EQ(first.video_queue_serial, p->video_queue.serial.load());

    // One differing count is enough to make a binding stale; everything else is still equal to the
    // published one.
    OvraVideoTsBinding stale = first;
    ++stale.decoder_boundary_count;
    EXPECT_EQ(ovra_video_ts_authority_ingest_packet_sample(&p->ts_authority, p, ptr(sample(0, 40, 0)), &stale), 0u)
        << "a sample of another binding does not count";
    uint32_t reason = 0;
    // No class is decided and the deadline has passed, which under the current binding would give
    // pass-through. Class 0 with reason 2 shows that the stale binding is noticed first.
    EXPECT_EQ(ovra_video_ts_authority_wait_for_class(&p->ts_authority, p, &stale, 0, &reason), 0u);
    EXPECT_EQ(reason, 2u) << "a wait under a stale binding ends at once";

    const uint64_t ticket = ovra_video_ts_authority_request_cancel(&p->ts_authority);
    OvraVideoTsBinding boundary = ovra_video_ts_authority_commit_decoder_boundary(p, 1, nullptr);
    EXPECT_EQ(boundary.decoder_boundary_count, first.decoder_boundary_count + 1);
    EXPECT_EQ(boundary.decoder_reopen_count, first.decoder_reopen_count + 1);
    EXPECT_EQ(ovra_video_ts_authority_wait_for_class(&p->ts_authority, p, &boundary, 0, &reason), 0u);
    EXPECT_EQ(reason, 1u) << "a decoder boundary keeps the cancel of the generation before it";
    ovra_video_ts_authority_clear_cancel(&p->ts_authority, ticket);
    EXPECT_EQ(ovra_video_anchor_snapshot(p).binding.decoder_boundary_count, boundary.decoder_boundary_count)
        << "the anchor follows the binding";

    ovra_video_ts_authority_request_cancel(&p->ts_authority);
    OvraVideoTsBinding seek;
    {
        // The commit's _locked suffix asks for the video queue's lock, and the scope releases it
        // again before the checks that follow.
        std::unique_lock<RankedMutex> queue(p->video_queue.lock);
        seek = ovra_video_ts_authority_commit_seek_generation_locked(p, 1, 0, 0);
    }
    EXPECT_EQ(seek.decoder_boundary_count, boundary.decoder_boundary_count + 1);
    EXPECT_EQ(seek.decoder_reopen_count, boundary.decoder_reopen_count);
    // The seek opened a new generation, so the class is decided afresh, now under the binding that
    // the commit returned.
    EXPECT_EQ(ovra_video_ts_authority_ingest_packet_sample(&p->ts_authority, p, ptr(sample(0, 40, 0)), &seek), 1u);
    EXPECT_EQ(ovra_video_ts_authority_wait_for_class(&p->ts_authority, p, &seek, 0, &reason), 1u);
    EXPECT_EQ(reason, 0u) << "a seek generation clears the cancel";

    // The migration sets the serial of the binding and of the queue together, so packets of the
    // new serial and the published binding agree.
    const OvraVideoTsBinding migrated = ovra_video_ts_authority_commit_steady_state_migration(p, 77, 0);
    EXPECT_EQ(migrated.video_queue_serial, 77u);
    EXPECT_EQ(p->video_queue.serial.load(), 77u);
    EXPECT_EQ(migrated.steady_state_migration_count, seek.steady_state_migration_count + 1);
    EXPECT_EQ(ovra_get_steady_state_migration_generation(p), migrated.steady_state_migration_count)
        << "the host reads the migration generation";
    EXPECT_EQ(ovra_get_steady_state_migration_generation(nullptr), 0u);
    EXPECT_EQ(ovra_video_ts_authority_class(&p->ts_authority), 0u) << "a new generation decides again";
    ovra_destroy(p);
}

}  // namespace
}  // namespace ovra::engine
