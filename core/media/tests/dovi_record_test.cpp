// The Dolby Vision configuration record as FFmpeg's own muxers write it (MP4 'dvcC', Matroska
// "dvcC"): the dvcC payload, the profile 5 test and the media information.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "core/ffmpeg_compat.h"
#include "core/include/ovidra_core.h"
#include "core/media/tests/demuxer_fixture.h"
#include "core/media/tests/hevc_media.h"

namespace ovra::media::testing {
namespace {

using Dvcc = std::array<uint8_t, OVRA_DOVI_DVCC_BYTES>;

// One media file and what it must yield. `written` is compared with both the serialiser's return
// value and the profile 5 stream test, so the two must agree; the last three fields are compared
// with the media information whether or not a payload is written.
struct FileCase {
    const char* file;
    int32_t written;
    Dvcc payload;
    uint32_t profile, level, compatibility;
};

// Expected output for a refused record: the buffer must come back cleared.
const Dvcc kZero{};
// Byte 2 is the profile shifted left by one plus the level's top bit: 5 << 1 = 0x0A. Byte 3 holds
// the level's low five bits, then the RPU, enhancement layer and base layer flags: 6 << 3 | 4 | 0
// | 1 = 0x35.
const Dvcc kProfile5Level6{0x01, 0x00, 0x0A, 0x35, 0x00};

const FileCase kFiles[] = {
    {"dovi_p5.mp4", 1, kProfile5Level6, 5, 6, 0},
    {"dovi_p5.mkv", 1, kProfile5Level6, 5, 6, 0},
    {"dovi_p81.mkv", 0, kZero, 8, 4, 1},
};

TEST(DoviRecord, RecordsOfFfmpegsMuxersAreReadAndOnlyProfile5IsSerialised) {
    for (const FileCase& c : kFiles) {
        SCOPED_TRACE(c.file);
        OpenInput input(hevc_media(c.file));
        AVStream* video = input.video();
        ASSERT_NE(video, nullptr);
        size_t size = 0;
        const uint8_t* record = av_stream_get_side_data(video, AV_PKT_DATA_DOVI_CONF, &size);
        ASSERT_NE(record, nullptr);
        Dvcc out;
        // 0xEE occurs in no expected payload, so a byte the serialiser leaves alone shows up, also
        // when it refuses the record.
        out.fill(0xEE);
        EXPECT_EQ(ovra_serialize_dovi_profile5_dvcc(record, size, out.data()), c.written);
        EXPECT_EQ(out, c.payload);
        EXPECT_EQ(ovra_is_dolby_vision_profile5_stream(video), c.written);

        OpenDemuxer d;
        ASSERT_EQ(d.open(hevc_media(c.file), default_config()), 0);
        const FfiMediaInfo& m = d.info();
        EXPECT_EQ(m.doviPresent, 1);
        EXPECT_EQ(m.doviProfile, c.profile);
        EXPECT_EQ(m.doviLevel, c.level);
        EXPECT_EQ(m.doviRpuPresent, 1);
        EXPECT_EQ(m.doviElPresent, 0);
        EXPECT_EQ(m.doviBlPresent, 1);
        EXPECT_EQ(m.doviBlSignalCompatibilityId, c.compatibility);
    }
}

TEST(DoviRecord, FilesWithoutARecordShowNone) {
    OpenDemuxer d;
    ASSERT_EQ(d.open(hevc_media("hev1_arrays.mp4"), default_config()), 0);
    EXPECT_EQ(d.info().doviPresent, 0);
    OpenInput input(hevc_media("hev1_arrays.mp4"));
    ASSERT_NE(input.video(), nullptr);
    EXPECT_EQ(ovra_is_dolby_vision_profile5_stream(input.video()), 0);
}

// Builds a record the serialiser accepts for levels 1 to 13. The zeroed start matters: the
// enhancement layer flag and the compatibility id must be 0 and are not set here.
AVDOVIDecoderConfigurationRecord profile5(uint8_t level) {
    AVDOVIDecoderConfigurationRecord r{};
    r.dv_version_major = 1;
    r.dv_profile = 5;
    r.dv_level = level;
    r.rpu_present_flag = 1;
    r.bl_present_flag = 1;
    return r;
}

TEST(DoviRecord, SerialisingChecksEveryField) {
    // Each changed case starts from its own valid level 6 record and alters a single field, so a
    // refusal can only come from that field.
    const auto with = [](auto change) {
        AVDOVIDecoderConfigurationRecord r = profile5(6);
        change(r);
        return r;
    };
    using R = AVDOVIDecoderConfigurationRecord&;
    const struct {
        const char* name;
        AVDOVIDecoderConfigurationRecord record;
        int32_t written;
    } cases[] = {
        {"level 1", profile5(1), 1},
        {"level 13", profile5(13), 1},
        {"level 0", profile5(0), 0},
        {"level 14", profile5(14), 0},
        {"profile 8", with([](R r) { r.dv_profile = 8; }), 0},
        {"no rpu", with([](R r) { r.rpu_present_flag = 0; }), 0},
        {"enhancement layer", with([](R r) { r.el_present_flag = 1; }), 0},
        {"no base layer", with([](R r) { r.bl_present_flag = 0; }), 0},
        {"compatibility 1", with([](R r) { r.dv_bl_signal_compatibility_id = 1; }), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dvcc out;
        EXPECT_EQ(
            ovra_serialize_dovi_profile5_dvcc(reinterpret_cast<const uint8_t*>(&c.record), sizeof c.record, out.data()),
            c.written);
        if (!c.written) {
            EXPECT_EQ(out, kZero);
        }
    }
    Dvcc out;
    out.fill(0xEE);
    const AVDOVIDecoderConfigurationRecord level13 = profile5(13);
    ASSERT_EQ(ovra_serialize_dovi_profile5_dvcc(reinterpret_cast<const uint8_t*>(&level13), sizeof level13, out.data()),
              1);
    // 13 << 3 | 4 | 1 = 0x6D. The highest accepted level still fits the five low bits, so byte 2
    // stays 0x0A.
    EXPECT_EQ(out, (Dvcc{0x01, 0x00, 0x0A, 0x6D, 0x00}));
    // Too short, or missing.
    out.fill(0xEE);
    EXPECT_EQ(
        ovra_serialize_dovi_profile5_dvcc(reinterpret_cast<const uint8_t*>(&level13), sizeof level13 - 1, out.data()),
        0);
    EXPECT_EQ(out, kZero);
    // 24 is more than the size of a record, so the null pointer and not the length must cause this
    // refusal.
    EXPECT_EQ(ovra_serialize_dovi_profile5_dvcc(nullptr, 24, out.data()), 0);
    EXPECT_EQ(ovra_serialize_dovi_profile5_dvcc(reinterpret_cast<const uint8_t*>(&level13), sizeof level13, nullptr),
              0);
}

// The layout of releases that carry the compression field as a ninth byte.
struct RecordWithCompression {
    // The order counts, as the test reads raw bytes through this layout: byte 2 is the profile,
    // byte 3 the level.
    uint8_t dv_version_major, dv_version_minor, dv_profile, dv_level;
    uint8_t rpu_present_flag, el_present_flag, bl_present_flag, dv_bl_signal_compatibility_id;
    uint8_t dv_md_compression;
};

TEST(DoviRecord, TheRecordSizeRuleFollowsTheLayout) {
    static_assert(compat::dovi_record_min_size<AVDOVIDecoderConfigurationRecord>() == 8);
    static_assert(compat::dovi_record_min_size<RecordWithCompression>() == 9);
    const uint8_t bytes[9] = {1, 0, 5, 6, 1, 0, 1, 0, 2};
    EXPECT_FALSE(compat::dovi_record(bytes, 7));
    const auto eight = compat::dovi_record(bytes, 8);
    ASSERT_TRUE(eight);
    EXPECT_EQ(eight->profile, 5);
    EXPECT_EQ(eight->level, 6);
    // The ninth byte is 2, but a length of 8 hides it, so the compression reads as 0.
    EXPECT_EQ(eight->md_compression, 0);
    // The same eight bytes are too few once the layout has a ninth field: they are refused, not
    // completed with a default.
    EXPECT_FALSE(compat::dovi_record_from<RecordWithCompression>(bytes, 8));
    const auto nine = compat::dovi_record_from<RecordWithCompression>(bytes, 9);
    ASSERT_TRUE(nine);
    EXPECT_EQ(nine->md_compression, 2);
}

}  // namespace
}  // namespace ovra::media::testing
