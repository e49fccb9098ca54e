// SACD images opened, played and sought through the demuxer: plain DSD (bare and hybrid) and
// DST-coded areas, against the generator's sines and its DSDIFF-DST oracle.
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avio.h>
}

#include "core/media/player_policy_source.h"
#include "core/media/tests/sacd_test_support.h"
#include "testing/sacd/sacd_image.h"

namespace ovra::media::sacd::testing {
namespace {

namespace gen = ovidra::testing::sacd;

// Opens generated SACD images through the demuxer and checks the virtual DSDIFF file's sizes and
// positions, its seeks and the decoded PCM. Plain images are judged by their sines, 1000 Hz left
// and 2000 Hz right. DST images are held against two things the SacdDst suite loads once: the
// chunks of a DSDIFF-DST file, which give each frame's expected offset, and the PCM of the plain
// 30 s image, which the decoded DST audio must match bit for bit. Stereo DSD at 2822400 bits a
// second per channel makes the 705600 bytes a second behind the durations here.
constexpr double kOneSectorSeconds = 2048.0 / 705600.0;
constexpr double kSettle = 0.010;  // the DSD-to-PCM filter's settling after a jump

// The iff demuxer ends a DSDIFF stream where its sound chunk ends, so the IO's end-of-file mark is
// set only when the last buffer fill ran into it; either way the evidence must prove the end.
void expect_sacd_end(const Pcm& pcm) {
    EXPECT_EQ(pcm.last_read, -8);
    EXPECT_EQ(pcm.evidence.custom_io, kSacdReader);
    EXPECT_EQ(ovra_source_eof_proves_terminal_boundary(&pcm.evidence, 0), 1);
    if (pcm.evidence.avio_eof) {
        EXPECT_EQ(pcm.evidence.eof_class, static_cast<uint32_t>(OVRA_EOF_SACD_END));
    } else {
        EXPECT_EQ(pcm.evidence.eof_class, static_cast<uint32_t>(OVRA_EOF_BYTE_SOURCE_END));
        // Without the end-of-file mark the position has to prove the end, so it must have reached
        // the size.
        EXPECT_GE(pcm.evidence.avio_pos, pcm.evidence.avio_size);
    }
}

// Each sine has an amplitude of about 0.5, which is -6 dB, and the other channel's tone must stay
// below 0.001, which is -60 dB. One second holds whole cycles of both tones, so neither leaks into
// the other's measurement. The PCM must reach from + 1 s, or the level comes out too low.
void expect_sines(const Pcm& pcm, double from) {
    const double left = tone(pcm, 0, 1000.0, from, 1.0), right = tone(pcm, 1, 2000.0, from, 1.0);
    EXPECT_NEAR(db(left), -6.0, 0.1);
    EXPECT_NEAR(db(right), -6.0, 0.1);
    EXPECT_LT(db(tone(pcm, 0, 2000.0, from, 1.0)), -60.0);
    EXPECT_LT(db(tone(pcm, 1, 1000.0, from, 1.0)), -60.0);
}

struct PlainCase {
    const char* file;
    int32_t profile;
};

TEST(SacdPlainDsd, TenSecondImagesPlayTheirSinesToTheEnd) {
    for (const PlainCase c : {PlainCase{"dsd10_bare.iso", OVRA_PROFILE_SACD_ISO_AUDIO},
                              PlainCase{"dsd10_hybrid.iso", OVRA_PROFILE_SACD_ISO_AUDIO},
                              PlainCase{"dsd10_hybrid_toc_longer.iso", OVRA_PROFILE_HYBRID_SACD_ISO_AUDIO}}) {
        SCOPED_TRACE(c.file);
        LogRecorder log;
        SacdDemuxer d;
        ASSERT_EQ(d.open(sacd_fixture(c.file)), 0);
        ASSERT_NE(d.reader(), nullptr);
        EXPECT_EQ(log.count("iso: SACD opened as DSDIFF"), 1);
        EXPECT_EQ(d.get()->open.pinned_profile, c.profile);
        EXPECT_EQ(sacd_is_dst(d.reader()), 0);
        // The longer area adds 16 * 2044 = 32704 bytes, about 0.046 s. That is far more than the
        // tolerance of one sector, 0.003 s, so the duration tells which track was opened.
        const double expected = 10.0 + (c.profile == OVRA_PROFILE_HYBRID_SACD_ISO_AUDIO ? 16 * 2044 / 705600.0 : 0.0);
        EXPECT_NEAR(sacd_get_duration(d.reader()), expected, kOneSectorSeconds);
        EXPECT_NEAR(d.get()->open.media_info.duration, expected, kOneSectorSeconds);
        const Pcm pcm = decode(d.get());
        expect_sacd_end(pcm);
        EXPECT_NEAR(static_cast<double>(pcm.samples.size()) / 2.0 / pcm.rate, expected, 0.05);
        expect_sines(pcm, 0.5);
        // This window ends at 9.5 s, still inside the shortest image.
        expect_sines(pcm, 8.5);
    }
}

// The area chosen first fails in its prescan, and the open then goes on with the ISO track. The
// pinned profile, the plain DSD coding and the 10 s length must all be those of the second choice.
TEST(SacdPlainDsd, HybridImageFallsBackToTheIsoTrackWhenTheMasterTocAreaFails) {
    LogRecorder log;
    SacdDemuxer d;
    ASSERT_EQ(d.open(sacd_fixture("dsd10_hybrid_second_choice.iso")), 0);
    EXPECT_EQ(log.count("iso: hybrid SACD Master TOC extends ISO file track, preferring Master TOC"), 1);
    EXPECT_EQ(log.count("sacd: DST prescan failed"), 1);
    EXPECT_EQ(log.count("iso: SACD open via Master TOC stereo area failed, retrying ISO filesystem stereo track..."),
              1);
    EXPECT_EQ(d.get()->open.pinned_profile, OVRA_PROFILE_SACD_ISO_AUDIO);
    EXPECT_EQ(sacd_is_dst(d.reader()), 0);
    EXPECT_NEAR(sacd_get_duration(d.reader()), 10.0, kOneSectorSeconds);
    expect_sines(decode(d.get(), 2.0), 0.5);
}

TEST(SacdPlainDsd, HeaderSizeIsEstimatedFromTheFirstSectors) {
    SacdDemuxer d;
    ASSERT_EQ(d.open(sacd_fixture("dsd_hdr7_10.iso")), 0);
    ASSERT_NE(d.reader(), nullptr);
    // Ten sectors that each give up 7 bytes to their header leave 10 * 2041 = 20410 audio bytes,
    // so a wrong estimate shows up here. The total adds the 114 bytes in front of the audio.
    EXPECT_EQ(d.reader()->audio_bytes, 20410);
    EXPECT_EQ(d.reader()->total, 20410 + 114);
    EXPECT_DOUBLE_EQ(sacd_get_duration(d.reader()), 20410 / 705600.0);
}

TEST(SacdPlainDsd, TimeSeekLandsOnTheSinesAtTheTarget) {
    SacdDemuxer d;
    ASSERT_EQ(d.open(sacd_fixture("dsd10_bare.iso")), 0);
    const int64_t audio = d.reader()->audio_bytes;
    // 5 s is 3528000 bytes of audio, so the position is 3528114. A time past the end is clamped to
    // the end of the audio.
    EXPECT_EQ(sacd_seek_raw_audio(d.reader(), 5.0), 114 + 5 * 705600);
    EXPECT_EQ(sacd_seek_raw_audio(d.reader(), 99.0), 114 + audio);
    EXPECT_EQ(sacd_seek_raw_audio(nullptr, 1.0), -22);
    ASSERT_EQ(ovra_demuxer_seek(d.get(), 6.0), 0);
    const Pcm pcm = decode(d.get(), 2.0);
    ASSERT_GT(pcm.samples.size(), 2u * 352800u);
    EXPECT_NEAR(pcm.first_time, 6.0, kOneSectorSeconds);
    // Times count from the first decoded sample, so 0.1 means 6.1 s in the image and gives the
    // filter time to settle.
    expect_sines(pcm, 0.1);
}

// The frames of the DSDIFF-DST oracle: each chunk's offset and length.
struct DffFrames {
    std::vector<int64_t> offsets;
    std::vector<int64_t> lengths;
    int64_t audio = 0;
    uint32_t odd = 0;
    gen::Bytes file;
};

// Walks the chunks from offset 132, where the first frame starts, so an index into offsets is a
// frame number. A chunk has a 4-byte id, which is not checked, and an 8-byte big-endian length.
DffFrames read_dff(const std::string& path) {
    DffFrames f;
    EXPECT_TRUE(gen::read_file(path, &f.file));
    for (size_t at = 132; at + 12 <= f.file.size();) {
        int64_t length = 0;
        for (int i = 0; i < 8; ++i) length = length << 8 | f.file[at + 4 + static_cast<size_t>(i)];
        f.offsets.push_back(static_cast<int64_t>(at));
        f.lengths.push_back(length);
        f.audio += length;
        f.odd += static_cast<uint32_t>(length & 1);
        // An odd length is followed by a pad byte that the length does not count: 1001 moves on by
        // 12 + 1002 = 1014 bytes. The audio sum leaves out both headers and pads.
        at += 12 + static_cast<size_t>(length + (length & 1));
    }
    return f;
}

class SacdDst : public ::testing::Test {
  protected:
    // Runs once for the suite. The tests share both objects and must only read them.
    static void SetUpTestSuite() {
        oracle_ = new DffFrames(read_dff(sacd_fixture("dst30.dff")));
        SacdDemuxer plain;
        ASSERT_EQ(plain.open(sacd_fixture("dsd30_bare.iso")), 0);
        reference_ = new Pcm(decode(plain.get()));
    }
    static void TearDownTestSuite() {
        delete oracle_;
        delete reference_;
    }
    static DffFrames* oracle_;
    static Pcm* reference_;
};
DffFrames* SacdDst::oracle_ = nullptr;
Pcm* SacdDst::reference_ = nullptr;

TEST_F(SacdDst, PrescanCountsFramesSeekPointsAndPads) {
    // A result cached by an earlier open would leave the scan itself untested.
    sacd_dst_prescan_cache_clear_for_testing();
    SacdDemuxer d;
    ASSERT_EQ(d.open(sacd_fixture("dst30_bare.iso")), 0);
    SacdReader* r = d.reader();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(sacd_is_dst(r), 1);
    EXPECT_EQ(r->frames, 2250);
    EXPECT_EQ(r->audio_bytes, oracle_->audio);
    EXPECT_EQ(r->odd_pads, oracle_->odd);
    EXPECT_GT(r->odd_pads, 0u);
    ASSERT_EQ(r->seek_points.size(), 4u);
    // The last point lies one past the final frame, 2249, so its position is the end of the file
    // and not a chunk.
    const int32_t frames[] = {0, 750, 1500, 2250};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(r->seek_points[i].frame, frames[i]);
        const int64_t at =
            i < 3 ? oracle_->offsets[static_cast<size_t>(frames[i])] : static_cast<int64_t>(oracle_->file.size());
        EXPECT_EQ(static_cast<int64_t>(r->seek_points[i].position), at) << frames[i];
    }
    EXPECT_DOUBLE_EQ(sacd_get_duration(r), 30.0);
}

TEST_F(SacdDst, VirtualFileIsTheDsdiffDstFileAndDecodesBitIdentically) {
    sacd_dst_prescan_cache_clear_for_testing();
    {
        // The virtual file read whole through its own AVIO, byte for byte the oracle.
        SacdDemuxer d;
        ASSERT_EQ(d.open(sacd_fixture("dst30_bare.iso")), 0);
        AVIOContext* io = d.get()->open.format->pb;
        ASSERT_EQ(avio_size(io), static_cast<int64_t>(oracle_->file.size()));
        ASSERT_EQ(avio_seek(io, 0, SEEK_SET), 0);
        // The 100 spare bytes let the loop read past the expected end, so surplus data would raise
        // the count.
        gen::Bytes bytes(oracle_->file.size() + 100);
        int got = 0;
        // A read may return fewer bytes than asked for, so this goes on until it gives 0 or an
        // error.
        for (int n; (n = avio_read(io, bytes.data() + got, static_cast<int>(bytes.size()) - got)) > 0;) got += n;
        ASSERT_EQ(got, static_cast<int>(oracle_->file.size()));
        bytes.resize(static_cast<size_t>(got));
        EXPECT_TRUE(bytes == oracle_->file);
    }
    // A fresh demuxer, because the reads above moved the IO position behind the format demuxer's
    // back.
    SacdDemuxer d;
    ASSERT_EQ(d.open(sacd_fixture("dst30_bare.iso")), 0);
    const Pcm pcm = decode(d.get());
    expect_sacd_end(pcm);
    // 30 s at 352800 samples a second for two channels, 21168000 floats.
    ASSERT_EQ(pcm.samples.size(), static_cast<size_t>(30 * 352800 * 2));
    ASSERT_GE(reference_->samples.size(), pcm.samples.size());
    EXPECT_EQ(std::memcmp(pcm.samples.data(), reference_->samples.data(), pcm.samples.size() * sizeof(float)), 0);
    expect_sines(pcm, 20.0);
}

TEST_F(SacdDst, TimeSeeksRestoreTheSeekPointAndAssembleForward) {
    SacdDemuxer d;
    ASSERT_EQ(d.open(sacd_fixture("dst30_bare.iso")), 0);
    SacdReader* r = d.reader();
    EXPECT_EQ(sacd_seek_dst_audio(r, 0.0), 132);
    EXPECT_EQ(sacd_get_dst_frame_index(r), 0);
    // 25 s at 75 frames a second is frame 1875. The last seek point before it is 1500, so 375
    // frames have to be passed to get there.
    EXPECT_EQ(sacd_seek_dst_audio(r, 25.0), oracle_->offsets[1875]);
    EXPECT_EQ(sacd_get_dst_frame_index(r), 1875);
    // A time past the end lands on the last frame, unlike plain DSD, where it lands on the end of
    // the audio.
    EXPECT_EQ(sacd_seek_dst_audio(r, 1000.0), oracle_->offsets[2249]);
    EXPECT_EQ(sacd_get_dst_frame_index(r), 2249);
    EXPECT_EQ(sacd_seek_dst_audio(nullptr, 1.0), -22);

    LogRecorder log;
    ASSERT_EQ(ovra_demuxer_seek(d.get(), 25.0), 0);
    EXPECT_EQ(log.count("sacd seek to 25.00s succeeded (virtual_pos=" + std::to_string(oracle_->offsets[1875]) +
                        ", frame=1875)"),
              1);
    const Pcm after = decode(d.get(), 2.0);
    EXPECT_DOUBLE_EQ(after.first_time, 25.0);
    // 0.010 s is 3528 samples, or 7056 floats. Doubling after the cast keeps the index even, on a
    // left sample.
    const size_t skip = static_cast<size_t>(kSettle * after.rate) * 2;
    // The PCM after the seek starts at 25 s, so its float 7056 lines up with 25 * 352800 * 2 +
    // 7056 = 17647056 in the reference. From there the match must be exact, since the filter no
    // longer depends on what came before the jump.
    const size_t from = static_cast<size_t>(25.0 * after.rate) * 2 + skip;
    ASSERT_GT(after.samples.size(), skip + 1000);
    const size_t n = after.samples.size() - skip;
    ASSERT_LE(from + n, reference_->samples.size());
    EXPECT_EQ(std::memcmp(after.samples.data() + skip, reference_->samples.data() + from, n * sizeof(float)), 0);
}

TEST_F(SacdDst, CapabilityMatrixNamesTheSacdAudioModel) {
    // Both kinds share one profile, so the model number is what tells DST (5) from plain DSD (4).
    for (const auto& [file, model] : {std::pair{"dst2_bare.iso", 5}, std::pair{"dsd10_bare.iso", 4}}) {
        SacdDemuxer d;
        ASSERT_EQ(d.open(sacd_fixture(file)), 0) << file;
        const FfiCoreConfig config = ovra::media::testing::default_config();
        PlayerPolicyInputs in;
        in.config = &config;
        // The inputs hold pointers to the configuration and the open demuxer, so both must outlive
        // the call below.
        in.demuxer = d.get();
        const FfiPlaybackCapabilityMatrix x = build_capability_matrix(in);
        EXPECT_EQ(x.profile, OVRA_PROFILE_SACD_ISO_AUDIO) << file;
        EXPECT_EQ(x.audioModel, model) << file;
        EXPECT_EQ(x.canSeek, 1) << file;
    }
}

}  // namespace
}  // namespace ovra::media::sacd::testing
