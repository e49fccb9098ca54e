// Dolby Vision test material: a complete, valid AVDOVIMetadata and RPU payloads written bit by
// bit in the RPU NAL syntax (with emulation prevention), for the colour tests and benchmarks.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/crc.h>
#include <libavutil/dovi_meta.h>
#include <libavutil/mem.h>
#include <libavutil/rational.h>
}

namespace ovra::media::testing {

// A complete Dolby Vision record: 10-bit base layer, denominator 2^23, luma curve of three
// pieces (polynomial order 1, polynomial order 2, MMR order 3), chroma curves of one piece.
struct Dovi {
    size_t size = 0;
    AVDOVIMetadata* meta = av_dovi_metadata_alloc(&size);
    Dovi() {
        AVDOVIRpuDataHeader& h = header();
        h.rpu_type = 2;
        h.rpu_format = 18;
        h.coef_log2_denom = 23;
        h.bl_bit_depth = 10;
        h.el_bit_depth = 10;
        h.vdr_bit_depth = 12;
        h.disable_residual_flag = 1;
        AVDOVIDataMapping& m = mapping();
        AVDOVIReshapingCurve& luma = m.curves[0];
        luma.num_pivots = 4;
        const uint16_t pivots[] = {0, 300, 700, 1023};
        std::memcpy(luma.pivots, pivots, sizeof pivots);
        luma.mapping_idc[0] = AV_DOVI_MAPPING_POLYNOMIAL;
        luma.poly_order[0] = 1;
        luma.poly_coef[0][0] = 1 << 22;  // 0.5
        luma.poly_coef[0][1] = 1 << 23;  // 1.0
        luma.poly_coef[0][2] = 12345;    // beyond the order: not used
        luma.mapping_idc[1] = AV_DOVI_MAPPING_POLYNOMIAL;
        luma.poly_order[1] = 2;
        luma.poly_coef[1][0] = -(1 << 21);  // -0.25
        luma.poly_coef[1][1] = 3 << 22;     // 1.5
        luma.poly_coef[1][2] = 1 << 20;     // 0.125
        luma.mapping_idc[2] = AV_DOVI_MAPPING_MMR;
        luma.mmr_order[2] = 3;
        luma.mmr_constant[2] = 1 << 24;  // 2.0
        for (int o = 0; o < 3; ++o)
            for (int k = 0; k < 7; ++k) luma.mmr_coef[2][o][k] = int64_t{o * 7 + k} << 13;  // (o*7+k) / 1024
        for (int c = 1; c < 3; ++c) {
            AVDOVIReshapingCurve& chroma = m.curves[c];
            chroma.num_pivots = 2;
            chroma.pivots[0] = 64;
            chroma.pivots[1] = 960;
            chroma.mapping_idc[0] = AV_DOVI_MAPPING_POLYNOMIAL;
            chroma.poly_order[0] = 1;
            chroma.poly_coef[0][1] = 1 << 23;
        }
        AVDOVIColorMetadata& col = color();
        const int ycc[9] = {9575, 0, 14742, 9575, -1754, -4383, 9575, 17372, 0};
        const int lms[9] = {7222, 8771, 390, 2654, 12430, 1300, 0, 422, 15962};
        for (int i = 0; i < 9; ++i) {
            col.ycc_to_rgb_matrix[i] = av_make_q(ycc[i], 8192);
            col.rgb_to_lms_matrix[i] = av_make_q(lms[i], 16384);
        }
        for (int i = 0; i < 3; ++i) col.ycc_to_rgb_offset[i] = av_make_q(i == 0 ? 16777216 : 134217728, 1 << 28);
        col.source_min_pq = 62;
        col.source_max_pq = 3696;
    }
    ~Dovi() { av_free(meta); }
    AVDOVIRpuDataHeader& header() { return *av_dovi_get_header(meta); }
    AVDOVIDataMapping& mapping() { return *av_dovi_get_mapping(meta); }
    AVDOVIColorMetadata& color() { return *av_dovi_get_color(meta); }
};

// Writes RPUs bit by bit in the syntax of an RPU NAL payload, with emulation prevention.
class RpuWriter {
  public:
    void bits(uint64_t value, int n) {
        for (int i = n - 1; i >= 0; --i) bit(static_cast<int>((value >> i) & 1));
    }
    void ue(uint64_t value) {
        const uint64_t v = value + 1;
        int length = 0;
        while ((v >> length) > 1) ++length;
        bits(0, length);
        bits(v, length + 1);
    }
    void se(int64_t value) { ue(value > 0 ? uint64_t(2 * value - 1) : uint64_t(-2 * value)); }
    void align() {
        while (count_ % 8) bit(0);
    }
    // The escaped payload, closed by its CRC-32/MPEG-2 (over the bytes after the prefix) and the
    // end byte.
    std::vector<uint8_t> finish() {
        align();
        const AVCRC* table = av_crc_get_table(AV_CRC_32_IEEE);
        bits(raw_.size() > 1 ? av_crc(table, UINT32_MAX, raw_.data() + 1, raw_.size() - 1) : 0, 32);
        bits(0x80, 8);
        std::vector<uint8_t> out;
        int zeros = 0;
        for (uint8_t b : raw_) {
            if (zeros >= 2 && b <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            out.push_back(b);
            zeros = b == 0 ? zeros + 1 : 0;
        }
        return out;
    }

  private:
    void bit(int b) {
        if (count_ % 8 == 0) raw_.push_back(0);
        if (b) raw_.back() = static_cast<uint8_t>(raw_.back() | (0x80 >> (count_ % 8)));
        ++count_;
    }
    std::vector<uint8_t> raw_;
    int count_ = 0;
};

struct Block {
    int level;
    std::vector<uint16_t> fields;  // 12-bit fields
    int length_bytes;              // the coded length; payload beyond the fields is zero
};

struct RpuShape {
    bool sequence_info = true;
    bool mmr_luma = true;  // the luma curve's second piece is MMR order 3
    bool dm = true;
    std::vector<Block> blocks;
};

// An RPU for a 10-bit base layer with denominator 2^23 and no residual.
inline std::vector<uint8_t> build_rpu(const RpuShape& shape) {
    RpuWriter w;
    w.bits(25, 8);   // prefix
    w.bits(2, 6);    // rpu_type
    w.bits(18, 11);  // rpu_format
    w.bits(1, 4);    // profile
    w.bits(0, 4);    // level
    w.bits(shape.sequence_info, 1);
    if (shape.sequence_info) {
        w.bits(0, 1);  // chroma_resampling_explicit_filter_flag
        w.bits(0, 2);  // coefficients fixed
        w.ue(23);
        w.bits(1, 2);  // vdr_rpu_normalized_idc
        w.bits(1, 1);  // full range
        w.ue(2);       // bl 10 bits
        w.ue(2);       // el 10 bits
        w.ue(4);       // vdr 12 bits
        w.bits(0, 1);
        w.bits(0, 3);
        w.bits(0, 1);
        w.bits(1, 1);  // disable_residual_flag
    }
    w.bits(shape.dm, 1);
    w.bits(0, 1);  // use_prev_vdr_rpu_flag
    w.ue(0);       // vdr_rpu_id
    w.ue(0);       // mapping_color_space
    w.ue(0);       // mapping_chroma_format_idc
    const int pieces[3] = {shape.mmr_luma ? 2 : 1, 1, 1};
    for (int c = 0; c < 3; ++c) {
        w.ue(uint64_t(pieces[c] - 1));
        w.bits(0, 10);
        if (pieces[c] == 2) w.bits(512, 10);
        w.bits(1023 - (pieces[c] == 2 ? 512 : 0), 10);
    }
    w.ue(0);  // num_x_partitions_minus1
    w.ue(0);
    const auto coef = [&](int64_t integer, uint64_t fraction) {
        w.se(integer);
        w.bits(fraction, 23);
    };
    for (int c = 0; c < 3; ++c) {
        w.ue(0);  // polynomial
        w.ue(0);  // order 1
        w.bits(0, 1);
        coef(0, 0);
        coef(1, 0);
        if (pieces[c] == 2) {
            w.ue(1);       // MMR
            w.bits(2, 2);  // order 3
            coef(-1, 12345);
            for (int k = 0; k < 21; ++k) coef(k % 3 - 1, uint64_t(k) * 1000);
        }
    }
    if (shape.dm) {
        w.ue(0);
        w.ue(0);
        w.ue(0);
        for (int i = 0; i < 9; ++i) w.bits(uint64_t(i * 1000), 16);
        for (int i = 0; i < 3; ++i) w.bits(1u << 27, 32);
        for (int i = 0; i < 9; ++i) w.bits(uint64_t(i * 500), 16);
        w.bits(65535, 16);
        w.bits(0, 16);
        w.bits(0, 16);
        w.bits(0, 32);
        w.bits(12, 5);
        w.bits(0, 2);
        w.bits(0, 2);
        w.bits(1, 2);
        w.bits(62, 12);
        w.bits(3696, 12);
        w.bits(42, 10);
        w.ue(shape.blocks.size());
        w.align();
        for (const Block& b : shape.blocks) {
            w.ue(uint64_t(b.length_bytes));
            w.bits(uint64_t(b.level), 8);
            for (uint16_t f : b.fields) w.bits(f, 12);
            const int rest = b.length_bytes * 8 - int(b.fields.size()) * 12;
            for (int i = 0; i < rest; ++i) w.bits(0, 1);
        }
    }
    return w.finish();
}

inline Block level1(uint16_t min, uint16_t max, uint16_t avg) { return {1, {min, max, avg}, 5}; }
// Level 2 as coded: target, slope, offset, power, chroma weight, saturation gain, ms weight (13 bits).
inline Block level2(uint16_t target, uint16_t slope, uint16_t offset, uint16_t power) {
    return {2, {target, slope, offset, power, 2048, 2048}, 11};
}

}  // namespace ovra::media::testing
