// The colour block of synthetic frames: SDR and HDR defaults, every Dolby Vision validation rule,
// the mode 2 contents, and the level-1/level-2 blocks read from RPUs built here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

extern "C" {
#include <libavutil/dovi_meta.h>
#include <libavutil/frame.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/mem.h>
}

#include "core/include/ovidra_core_media.h"
#include "core/media/dovi_rpu_levels.h"
#include "core/media/tests/dovi_fixtures.h"

namespace ovra::media {
namespace {

using testing::Block;
using testing::build_rpu;
using testing::Dovi;
using testing::level1;
using testing::level2;
using testing::RpuShape;

// Checks the colour block that is filled from a decoded frame, and the parser that reads level 1
// and level 2 from a Dolby Vision RPU. A test builds a frame with a format, a transfer and
// optional side data, fills the block once and compares its fields. Mode 0 is plain or rejected
// input, mode 1 is PQ or HLG without Dolby Vision, and mode 2 is valid Dolby Vision metadata,
// whose luminance and trims the RPU may then override. The parser tests skip the frame and pass
// RPU bytes directly. The constant below maps full scale to 1.0: the 10-bit maximum 1023 shifted
// up by 6 bits is 65472.
constexpr float kTenBitScale = static_cast<float>(65535.0 / 65472.0);
// A row-major 3x3 matrix. The mode 2 test multiplies it from the left onto the metadata's
// rgb_to_lms matrix to get the expected lms_to_rgb.
constexpr double kHpe[9] = {3.0644188,  -2.1659768,  0.10155817,   -0.65612103, 1.7855412,
                            -0.1294375, 0.017363209, -0.047251541, 1.0300425};

// Owns an AVFrame that has a format, a transfer and side data but no size and no pixel buffers, so
// the code under test must manage without them. The side data belongs to the frame and goes away
// with it in the destructor.
struct Frame {
    AVFrame* f = av_frame_alloc();
    Frame(AVPixelFormat format, AVColorTransferCharacteristic trc) {
        f->format = format;
        f->color_trc = trc;
    }
    ~Frame() { av_frame_free(&f); }
    void content_light(unsigned max_cll) {
        AVContentLightMetadata* cll = av_content_light_metadata_create_side_data(f);
        cll->MaxCLL = max_cll;
        // A fixed value that no expectation here depends on; the peak is checked against MaxCLL.
        cll->MaxFALL = 100;
    }
    // A flat copy of the whole allocation is enough, because AVDOVIMetadata finds its header,
    // mapping and colour parts by offsets from its own start, not by pointers. The size must
    // therefore be that of the whole allocation, not of the struct. Changes to the source after
    // this call do not reach the frame.
    void dovi(const AVDOVIMetadata* meta, size_t size) {
        AVFrameSideData* sd = av_frame_new_side_data(f, AV_FRAME_DATA_DOVI_METADATA, size);
        std::memcpy(sd->data, meta, size);
    }
    void rpu(const std::vector<uint8_t>& bytes) {
        AVFrameSideData* sd = av_frame_new_side_data(f, AV_FRAME_DATA_DOVI_RPU_BUFFER, bytes.size());
        std::memcpy(sd->data, bytes.data(), bytes.size());
    }
    FfiVideoColorMetadata fill() const {
        FfiVideoColorMetadata out;
        // The pattern makes a field that the call leaves unwritten show up as garbage, where a
        // zeroed block would hide it behind the many expected zeros.
        std::memset(&out, 0xAB, sizeof out);
        ovra_fill_video_color_metadata(f, &out);
        return out;
    }
};

// Without Dolby Vision the transfer selects the mode and the pixel format selects the scale. For
// 12 bits the shift is 4, so the maximum is 4095 * 16 = 65520.
TEST(VideoColor, FramesWithoutDolbyVisionGetTheirTransfersBlock) {
    const struct {
        const char* name;
        AVPixelFormat format;
        AVColorTransferCharacteristic trc;
        unsigned max_cll;  // 0: no content light side data
        uint32_t mode;
        float scale, peak;
    } cases[] = {
        {"8-bit SDR", AV_PIX_FMT_YUV420P, AVCOL_TRC_BT709, 0, 0, 1.0f, 0.0f},
        {"10-bit, no side data", AV_PIX_FMT_YUV420P10LE, AVCOL_TRC_BT709, 0, 0, kTenBitScale, 0.0f},
        {"VideoToolbox counts as 10-bit", AV_PIX_FMT_VIDEOTOOLBOX, AVCOL_TRC_BT709, 0, 0, kTenBitScale, 0.0f},
        {"12-bit", AV_PIX_FMT_YUV420P12LE, AVCOL_TRC_BT709, 0, 0, static_cast<float>(65535.0 / 65520.0), 0.0f},
        {"PQ with MaxCLL 1000", AV_PIX_FMT_YUV420P10LE, AVCOL_TRC_SMPTE2084, 1000, 1, kTenBitScale, 0.751827f},
        {"PQ with MaxCLL 0", AV_PIX_FMT_YUV420P10LE, AVCOL_TRC_SMPTE2084, 0, 1, kTenBitScale, 0.0f},
        {"HLG without content light", AV_PIX_FMT_YUV420P10LE, AVCOL_TRC_ARIB_STD_B67, 0, 1, kTenBitScale, 0.0f},
        {"SDR ignores content light", AV_PIX_FMT_YUV420P10LE, AVCOL_TRC_BT709, 1000, 0, kTenBitScale, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Frame frame(c.format, c.trc);
        if (c.max_cll) frame.content_light(c.max_cll);
        const FfiVideoColorMetadata m = frame.fill();
        EXPECT_EQ(m.mode, c.mode);
        EXPECT_EQ(m.transfer, static_cast<uint32_t>(c.trc));
        EXPECT_FLOAT_EQ(m.sig_scale, c.scale);
        // The table gives the PQ value of 1000 cd/m2 to six digits, hence the tolerance. SDR rows
        // expect 0 even when content light is attached.
        EXPECT_NEAR(m.peak_pq, c.peak, 1e-5);
        EXPECT_EQ(m.min_pq, 0.0f);
        // Slope 1, offset 0 and power 1 are the neutral trim, and they must be set even when no
        // trim applies.
        EXPECT_EQ(m.trim_slope, 1.0f);
        EXPECT_EQ(m.trim_offset, 0.0f);
        EXPECT_EQ(m.trim_power, 1.0f);
        EXPECT_EQ(m.curves[0].num_pivots, 0u);
        EXPECT_EQ(m.lms_to_rgb[0], 0.0f);
    }
}

// Each row breaks one field of metadata that is otherwise valid, so a failure points at a single
// rule.
TEST(VideoColor, DolbyVisionMetadataBreakingAnyRuleLeavesModeZeroEvenOnPq) {
    using Change = std::function<void(Dovi&)>;
    const struct {
        const char* name;
        Change change;
    } cases[] = {
        {"bit depth 7", [](Dovi& d) { d.header().bl_bit_depth = 7; }},
        {"bit depth 17", [](Dovi& d) { d.header().bl_bit_depth = 17; }},
        {"exponent 12", [](Dovi& d) { d.header().coef_log2_denom = 12; }},
        {"exponent 33", [](Dovi& d) { d.header().coef_log2_denom = 33; }},
        {"min PQ 4096", [](Dovi& d) { d.color().source_min_pq = 4096; }},
        {"max PQ 4096", [](Dovi& d) { d.color().source_max_pq = 4096; }},
        {"max below min", [](Dovi& d) { d.color().source_max_pq = 61; }},
        {"zero denominator in ycc_to_rgb", [](Dovi& d) { d.color().ycc_to_rgb_matrix[4] = av_make_q(1, 0); }},
        {"0/0 in rgb_to_lms",
         [](Dovi& d) {
             // A zero numerator does not excuse the zero denominator: av_q2d would turn 0/0 into
             // NaN, and 5/0 into infinity.
             d.color().rgb_to_lms_matrix[8] = AVRational{0, 0};
         }},
        {"zero denominator in an offset",
         [](Dovi& d) {
             d.color().ycc_to_rgb_offset[2] = AVRational{5, 0};
         }},
        {"1 pivot", [](Dovi& d) { d.mapping().curves[1].num_pivots = 1; }},
        {"10 pivots", [](Dovi& d) { d.mapping().curves[1].num_pivots = 10; }},
        {"pivot of 2^depth", [](Dovi& d) { d.mapping().curves[0].pivots[3] = 1024; }},
        {"non-increasing pivots", [](Dovi& d) { d.mapping().curves[0].pivots[2] = 300; }},
        {"MMR order 0", [](Dovi& d) { d.mapping().curves[0].mmr_order[2] = 0; }},
        {"MMR order 4", [](Dovi& d) { d.mapping().curves[0].mmr_order[2] = 4; }},
        {"polynomial order 3", [](Dovi& d) { d.mapping().curves[0].poly_order[1] = 3; }},
        {"polynomial order 0", [](Dovi& d) { d.mapping().curves[2].poly_order[0] = 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row, so that one row's change cannot carry over into the next.
        Dovi dovi;
        c.change(dovi);
        Frame frame(AV_PIX_FMT_YUV420P10LE, AVCOL_TRC_SMPTE2084);
        // PQ with this content light alone would give mode 1 and a peak near 0.7518. Expecting
        // mode 0 and peak 0 shows that rejected Dolby Vision metadata does not fall back to the
        // plain HDR path.
        frame.content_light(1000);
        frame.dovi(dovi.meta, dovi.size);
        const FfiVideoColorMetadata m = frame.fill();
        EXPECT_EQ(m.mode, 0u);
        EXPECT_EQ(m.transfer, uint32_t{AVCOL_TRC_SMPTE2084});
        EXPECT_FLOAT_EQ(m.sig_scale, kTenBitScale);
        EXPECT_EQ(m.peak_pq, 0.0f);
        // Curves and matrices must still be zero, so a rule that fails late must not leave a
        // partly filled block behind.
        EXPECT_EQ(m.curves[0].num_pivots, 0u);
        EXPECT_EQ(m.ycc_to_rgb[0], 0.0f);
    }
}

TEST(VideoColor, ValidDolbyVisionMetadataFillsModeTwo) {
    Dovi dovi;
    dovi.mapping().curves[2].num_pivots = 0;  // a component without a curve is allowed
    Frame frame(AV_PIX_FMT_YUV420P10LE, AVCOL_TRC_SMPTE2084);
    frame.content_light(1000);  // ignored: Dolby Vision wins
    frame.dovi(dovi.meta, dovi.size);
    const FfiVideoColorMetadata m = frame.fill();
    // The checks below mean nothing in another mode, so the test stops here if the metadata was
    // rejected.
    ASSERT_EQ(m.mode, 2u);
    EXPECT_FLOAT_EQ(m.sig_scale, static_cast<float>(65535.0 / (1023.0 * 64.0)));
    const AVDOVIColorMetadata& col = dovi.color();
    for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(m.ycc_to_rgb[i], static_cast<float>(av_q2d(col.ycc_to_rgb_matrix[i])));
    EXPECT_FLOAT_EQ(m.ycc_to_rgb_offset[0], 1.0f / 16);
    EXPECT_FLOAT_EQ(m.ycc_to_rgb_offset[1], 0.5f);
    // The expected product is worked out in double precision from the fixture's own matrix. The
    // order matters: the row comes from kHpe and the column from rgb_to_lms, and swapping the two
    // gives a different matrix.
    for (int row = 0; row < 3; ++row)
        for (int col_index = 0; col_index < 3; ++col_index) {
            double sum = 0;
            for (int k = 0; k < 3; ++k) sum += kHpe[row * 3 + k] * av_q2d(col.rgb_to_lms_matrix[k * 3 + col_index]);
            EXPECT_NEAR(m.lms_to_rgb[row * 3 + col_index], sum, 1e-6) << row << "," << col_index;
        }
    // Luminance arrives as 12-bit PQ codes and is divided by 4095: 62 becomes about 0.0151 and
    // 3696 about 0.9026.
    EXPECT_NEAR(m.min_pq, 62 / 4095.0, 1e-7);
    EXPECT_NEAR(m.peak_pq, 3696 / 4095.0, 1e-7);
    EXPECT_EQ(m.trim_slope, 1.0f);
    EXPECT_EQ(m.trim_offset, 0.0f);
    EXPECT_EQ(m.trim_power, 1.0f);

    const FfiDoviReshapingCurve& luma = m.curves[0];
    // Four pivots bound three pieces. Pieces 0 and 1 are polynomials and piece 2 uses MMR, so one
    // curve covers both methods.
    ASSERT_EQ(luma.num_pivots, 4u);
    EXPECT_FLOAT_EQ(luma.pivots[0], 0.0f);
    // Pivots are scaled by the base layer's maximum code, here 1023, so they run from 0 to 1.
    EXPECT_FLOAT_EQ(luma.pivots[1], 300.0f / 1023);
    EXPECT_FLOAT_EQ(luma.pivots[3], 1.0f);
    EXPECT_FLOAT_EQ(luma.first_pivot, 0.0f);
    EXPECT_FLOAT_EQ(luma.last_pivot, 1.0f);
    EXPECT_EQ(luma.mapping_method[0], 0u);
    EXPECT_FLOAT_EQ(luma.poly_coef[0][0], 0.5f);
    EXPECT_FLOAT_EQ(luma.poly_coef[0][1], 1.0f);
    EXPECT_EQ(luma.poly_coef[0][2], 0.0f);
    EXPECT_FLOAT_EQ(luma.poly_coef[1][0], -0.25f);
    EXPECT_FLOAT_EQ(luma.poly_coef[1][1], 1.5f);
    EXPECT_FLOAT_EQ(luma.poly_coef[1][2], 0.125f);
    EXPECT_EQ(luma.mapping_method[2], 1u);
    EXPECT_EQ(luma.mmr_order[2], 3u);
    EXPECT_FLOAT_EQ(luma.mmr_constant[2], 2.0f);
    // Each coefficient has its own value, from 0 to 20/1024, so swapped order and term indices
    // would be caught.
    for (int o = 0; o < 3; ++o)
        for (int k = 0; k < 7; ++k) EXPECT_FLOAT_EQ(luma.mmr_coef[2][o][k], static_cast<float>(o * 7 + k) / 1024.0f);
    // Index 3 lies past the last of the three pieces and must stay 0.
    EXPECT_EQ(luma.mapping_method[3], 0u);
    const FfiDoviReshapingCurve& cb = m.curves[1];
    ASSERT_EQ(cb.num_pivots, 2u);
    // The ends need not be 0 and 1: this curve runs from 64 to 960 of 1023.
    EXPECT_FLOAT_EQ(cb.first_pivot, 64.0f / 1023);
    EXPECT_FLOAT_EQ(cb.last_pivot, 960.0f / 1023);
    EXPECT_EQ(m.curves[2].num_pivots, 0u);
    EXPECT_EQ(m.curves[2].last_pivot, 0.0f);

    // The scale follows the base layer's depth, not the frame's pixel format.
    Dovi eight;
    eight.header().bl_bit_depth = 8;
    // The fixture's pivots are meant for 10 bits. At depth 8 they must stay below 256 and still
    // increase, or the metadata would be rejected before the scale could be checked.
    eight.mapping().curves[0].pivots[3] = 255;
    eight.mapping().curves[0].pivots[2] = 200;
    eight.mapping().curves[0].pivots[1] = 100;
    for (int c = 1; c < 3; ++c) eight.mapping().curves[c].pivots[1] = 250;
    Frame eight_frame(AV_PIX_FMT_YUV420P10LE, AVCOL_TRC_BT709);
    eight_frame.dovi(eight.meta, eight.size);
    const FfiVideoColorMetadata e = eight_frame.fill();
    ASSERT_EQ(e.mode, 2u);
    // The 8-bit maximum 255 shifted up by 8 bits is 65280, which gives a scale of about 1.0039,
    // although the frame's format is 10-bit.
    EXPECT_FLOAT_EQ(e.sig_scale, static_cast<float>(65535.0 / (255.0 * 256.0)));
    EXPECT_FLOAT_EQ(e.curves[0].pivots[1], 100.0f / 255);
}

// Calls the parser directly, without a frame. Each row has an RPU shape and the levels expected
// from it; the numbers of an absent level are placeholders and are not compared.
TEST(DoviRpuLevels, LevelOneAndTheNearestLevelTwoAreRead) {
    Dovi dovi;
    const struct {
        const char* name;
        RpuShape shape;
        bool l1;
        uint16_t l1_min, l1_max;
        bool l2;
        uint16_t target, slope, offset, power;
    } cases[] = {
        {"level 1 and two level 2, the second nearer",
         {true, true, true, {level1(10, 3000, 900), level2(2851, 2000, 2048, 2048), level2(2081, 2100, 2000, 1024)}},
         true,
         10,
         3000,
         true,
         2081,
         2100,
         2000,
         1024},
        {"equal distance: the first",
         {true, true, true, {level2(2000, 1111, 2048, 2048), level2(2162, 2222, 2048, 2048)}},
         false,
         0,
         0,
         true,
         2000,
         1111,
         2048,
         2048},
        {"unknown levels are skipped",
         {true, false, true, {{5, {1, 2, 3, 4, 5}, 8}, {6, {}, 8}, level1(0, 4095, 100)}},
         true,
         0,
         4095,
         false,
         0,
         0,
         0,
         0},
        {"no sequence info: the header of the frame's metadata",
         {false, true, true, {level1(20, 2000, 500)}},
         true,
         20,
         2000,
         false,
         0,
         0,
         0,
         0},
        {"no extension blocks", {true, true, true, {}}, false, 0, 0, false, 0, 0, 0, 0},
        {"no display management", {true, true, false, {}}, false, 0, 0, false, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> rpu = build_rpu(c.shape);
        // The header is the fallback for an RPU that carries no sequence info of its own, which
        // one row depends on.
        const DoviRpuLevels levels = parse_dovi_rpu_levels(rpu.data(), rpu.size(), dovi.header());
        // ASSERT and not EXPECT, because the lines below dereference the optional. A mismatch
        // therefore also ends the remaining rows.
        ASSERT_EQ(levels.level1.has_value(), c.l1);
        if (c.l1) {
            EXPECT_EQ(levels.level1->min_pq, c.l1_min);
            EXPECT_EQ(levels.level1->max_pq, c.l1_max);
        }
        ASSERT_EQ(levels.level2.has_value(), c.l2);
        if (c.l2) {
            EXPECT_EQ(levels.level2->target_max_pq, c.target);
            EXPECT_EQ(levels.level2->trim_slope, c.slope);
            EXPECT_EQ(levels.level2->trim_offset, c.offset);
            EXPECT_EQ(levels.level2->trim_power, c.power);
        }
    }
}

TEST(DoviRpuLevels, EscapedTruncatedAndForeignPayloads) {
    Dovi dovi;
    const std::vector<uint8_t> rpu = build_rpu({true, true, true, {level1(10, 3000, 900)}});
    // The zero coefficients need emulation prevention: the parse must see through it.
    bool escaped = false;
    // Looks for the bytes 0, 0, 3, the form that emulation prevention gives to a run of zeros
    // inside a NAL unit.
    for (size_t i = 2; i < rpu.size(); ++i) escaped |= rpu[i - 2] == 0 && rpu[i - 1] == 0 && rpu[i] == 3;
    // Guards the fixture: if it stopped producing an escape, the parse below would pass without
    // testing the unescaping.
    ASSERT_TRUE(escaped);
    ASSERT_TRUE(parse_dovi_rpu_levels(rpu.data(), rpu.size(), dovi.header()).level1);

    // The last cut drops just 8 bytes from the end, yet level 1 must not be reported: a truncated
    // payload yields no levels at all, not the part that was read.
    for (size_t cut : {size_t{0}, size_t{1}, size_t{8}, rpu.size() / 2, rpu.size() - 8}) {
        SCOPED_TRACE(cut);
        const DoviRpuLevels levels = parse_dovi_rpu_levels(rpu.data(), cut, dovi.header());
        EXPECT_FALSE(levels.level1);
        EXPECT_FALSE(levels.level2);
    }
    std::vector<uint8_t> wrong_prefix = rpu;
    // The first byte of an RPU payload is the prefix 25 (0x19), so 24 marks a payload of some
    // other kind.
    wrong_prefix[0] = 24;
    EXPECT_FALSE(parse_dovi_rpu_levels(wrong_prefix.data(), wrong_prefix.size(), dovi.header()).level1);
    // A null pointer must give no levels even when the length claims 10 bytes.
    EXPECT_FALSE(parse_dovi_rpu_levels(nullptr, 10, dovi.header()).level1);
}

TEST(VideoColor, LevelBlocksOfTheRpuOverrideLuminanceAndSetTheTrims) {
    Dovi dovi;
    Frame frame(AV_PIX_FMT_YUV420P10LE, AVCOL_TRC_SMPTE2084);
    frame.dovi(dovi.meta, dovi.size);
    // Level 1 stands between the two level 2 blocks, so the result must not depend on the blocks
    // being sorted. The target 2081 is an exact match and beats 3000, although it comes last.
    frame.rpu(build_rpu(
        {true, true, true, {level2(3000, 1500, 2048, 2048), level1(10, 3000, 900), level2(2081, 2304, 1536, 4095)}}));
    const FfiVideoColorMetadata m = frame.fill();
    ASSERT_EQ(m.mode, 2u);
    // The level 1 codes 10 and 3000 replace the metadata's 62 and 3696.
    EXPECT_NEAR(m.min_pq, 10 / 4095.0, 1e-7);
    EXPECT_NEAR(m.peak_pq, 3000 / 4095.0, 1e-7);
    // Trims are 12-bit codes with 2048 as the neutral point. Slope is 2304 / 2048 = 1.125, offset
    // is (1536 - 2048) / 2048 = -0.25, and power is just under 2.
    EXPECT_FLOAT_EQ(m.trim_slope, 2304 / 2048.0f);
    EXPECT_FLOAT_EQ(m.trim_offset, (1536 - 2048) / 2048.0f);
    EXPECT_FLOAT_EQ(m.trim_power, 4095 / 2048.0f);

    // An RPU the parse does not follow keeps the metadata's luminance and the default trims.
    Frame plain(AV_PIX_FMT_YUV420P10LE, AVCOL_TRC_SMPTE2084);
    plain.dovi(dovi.meta, dovi.size);
    // Two bytes are too few to hold any level. A failed parse costs only the overrides, so mode 2
    // stays.
    plain.rpu({0x19, 0x08});
    const FfiVideoColorMetadata p = plain.fill();
    ASSERT_EQ(p.mode, 2u);
    EXPECT_NEAR(p.peak_pq, 3696 / 4095.0, 1e-7);
    EXPECT_EQ(p.trim_slope, 1.0f);
}

TEST(VideoColor, NullArguments) {
    // Nothing can be checked here except that the call returns.
    ovra_fill_video_color_metadata(nullptr, nullptr);
    FfiVideoColorMetadata m;
    std::memset(&m, 0xAB, sizeof m);
    ovra_fill_video_color_metadata(nullptr, &m);
    // A null frame still gets a usable block: mode 0 with scale 1 and neutral trims in place of
    // the fill pattern.
    EXPECT_EQ(m.mode, 0u);
    EXPECT_EQ(m.sig_scale, 1.0f);
    EXPECT_EQ(m.trim_slope, 1.0f);
    EXPECT_EQ(m.trim_power, 1.0f);
}

}  // namespace
}  // namespace ovra::media
