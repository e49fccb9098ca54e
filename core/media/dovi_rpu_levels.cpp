/*
 * Steps through the bit syntax of a Dolby Vision RPU to reach its extension blocks and copies the
 * level-1 and level-2 values out of them. Many field lengths depend on values coded earlier, so
 * parse_dovi_rpu_levels has to pass the sequence info, mapping and colour metadata in coded order
 * even though it drops most of them. BitReader holds the position and an error state that stays
 * set; Sequence carries the widths the skipping functions need. One field left out or read with
 * the wrong width shifts everything after it.
 */
#include "core/media/dovi_rpu_levels.h"

#include <cstdlib>

namespace ovra::media {
namespace {

constexpr int kRpuPrefix = 25;
constexpr int kRpuTypeDolbyVision = 2;
constexpr int kCoefFixed = 0;

// Big-endian bits over an escaped NAL payload: an 0x03 after two zero bytes is skipped.
class BitReader {
  public:
    BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // Once false it stays false, and reads past the end give zero bits, so a caller may read
    // several fields and check once before using them.
    bool ok() const { return ok_; }
    // Most significant bit first. Above 64 bits the earliest ones are shifted out of the result,
    // which does not matter to callers that only skip: bits(9 * 16) still moves on by 144 bits.
    uint64_t bits(int n) {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) v = v << 1 | bit();
        return v;
    }
    uint32_t bit() {
        if (bit_ == 0) {
            if (!next_byte()) {
                ok_ = false;
                return 0;
            }
            bit_ = 8;
        }
        --bit_;
        return (current_ >> bit_) & 1u;
    }
    // Unsigned Exp-Golomb code: 00101 has two leading zeros, so the result is (4 - 1) + 01b = 4. A
    // failed read also returns 0, which only ok() tells from a coded 0. The limit of 63 zeros
    // keeps the shift within 64 bits.
    uint64_t ue() {
        int zeros = 0;
        while (ok_ && bit() == 0)
            if (++zeros > 63) ok_ = false;
        if (!ok_) return 0;
        return ((uint64_t{1} << zeros) - 1) + bits(zeros);
    }
    // A signed code is as long as an unsigned one, so this moves the position correctly; the value
    // is dropped.
    void se() { ue(); }
    void align() { bit_ = 0; }

  private:
    bool next_byte() {
        // The bytes 00 00 03 01 are read as 00 00 01. The zero count restarts after the skipped
        // byte; without the skip, every later field would be eight bits off.
        if (pos_ < size_ && zeros_ >= 2 && data_[pos_] == 3) {
            ++pos_;
            zeros_ = 0;
        }
        if (pos_ >= size_) return false;
        current_ = data_[pos_++];
        zeros_ = current_ == 0 ? zeros_ + 1 : 0;
        return true;
    }

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    int zeros_ = 0;
    uint8_t current_ = 0;
    int bit_ = 0;
    bool ok_ = true;
};

// Filled from the caller's decoded header first, then overridden by the sequence info the RPU
// itself carries.
struct Sequence {
    int coef_data_type = kCoefFixed;
    int coef_log2_denom = 0;
    int bl_bit_depth = 0;
    int el_bit_depth = 0;
    bool disable_residual = false;
};

// Fixed-point coefficients are an Exp-Golomb integer part followed by coef_log2_denom fraction
// bits; the other type takes 32 bits.
void skip_signed_coef(BitReader& r, const Sequence& s) {
    if (s.coef_data_type == kCoefFixed) {
        r.se();
        r.bits(s.coef_log2_denom);
    } else {
        r.bits(32);
    }
}

void skip_unsigned_coef(BitReader& r, const Sequence& s) {
    if (s.coef_data_type == kCoefFixed) {
        r.ue();
        r.bits(s.coef_log2_denom);
    } else {
        r.bits(32);
    }
}

// rpu_data_mapping and the NLQ parameters; false on values outside the syntax.
bool skip_mapping(BitReader& r, const Sequence& s, bool use_nlq) {
    r.ue();  // vdr_rpu_id
    r.ue();  // mapping_color_space
    r.ue();  // mapping_chroma_format_idc
    int pivots[3] = {};
    for (int& count : pivots) {
        const uint64_t minus2 = r.ue();
        // Tested before the value is narrowed to int. With AV_DOVI_MAX_PIECES at 8, the largest
        // accepted value, 7, gives 9 pivots and therefore 8 pieces.
        if (minus2 > AV_DOVI_MAX_PIECES - 1) return false;
        count = static_cast<int>(minus2) + 2;
        for (int i = 0; i < count; ++i) r.bits(s.bl_bit_depth);
    }
    int nlq_method = -1;
    // Coded ahead of the pieces but needed after them, where method 0 adds two more coefficients
    // per component.
    if (use_nlq) nlq_method = static_cast<int>(r.bits(3));
    r.ue();  // num_x_partitions_minus1
    r.ue();  // num_y_partitions_minus1
    for (int count : pivots) {
        for (int piece = 0; piece < count - 1 && r.ok(); ++piece) {
            const uint64_t method = r.ue();
            if (method == AV_DOVI_MAPPING_POLYNOMIAL) {
                const uint64_t order_minus1 = r.ue();
                if (order_minus1 > 1) return false;
                if (order_minus1 == 0 && r.bit()) return false;  // linear interpolation
                // Order 1 has two coefficients and order 2 has three, the constant term included.
                for (uint64_t k = 0; k <= order_minus1 + 1; ++k) skip_signed_coef(r, s);
            } else if (method == AV_DOVI_MAPPING_MMR) {
                const uint64_t order_minus1 = r.bits(2);
                if (order_minus1 > 2) return false;
                // One constant, then seven coefficients per order: order_minus1 of 2 makes 1 + 3 *
                // 7 = 22.
                skip_signed_coef(r, s);
                for (uint64_t j = 0; j <= order_minus1; ++j)
                    for (int k = 0; k < 7; ++k) skip_signed_coef(r, s);
            } else {
                return false;
            }
        }
    }
    if (use_nlq) {
        for (int c = 0; c < 3; ++c) {
            r.bits(s.el_bit_depth);  // nlq_offset
            skip_unsigned_coef(r, s);
            if (nlq_method == 0) {
                skip_unsigned_coef(r, s);
                skip_unsigned_coef(r, s);
            }
        }
    }
    return r.ok();
}

// Three variable-length codes, then 509 fixed bits. Only the position matters here; the caller
// checks ok() afterwards.
void skip_colour_metadata(BitReader& r) {
    r.ue();                     // affected_dm_metadata_id
    r.ue();                     // current_dm_metadata_id
    r.ue();                     // scene_refresh_flag
    r.bits(9 * 16);             // ycc_to_rgb coefficients
    r.bits(3 * 32);             // ycc_to_rgb offsets
    r.bits(9 * 16);             // rgb_to_lms coefficients
    r.bits(16 + 16 + 16 + 32);  // signal_eotf and its parameters
    r.bits(5 + 2 + 2 + 2);      // signal bit depth, colour space, chroma format, range
    r.bits(12 + 12 + 10);       // source min and max PQ, diagonal
}

// Each block is a length in bytes, an 8-bit level and the payload. Only the start of the first
// block is byte-aligned. Levels stored before the data runs out stay in the result.
void read_extension_blocks(BitReader& r, DoviRpuLevels& out) {
    uint64_t blocks = r.ue();
    r.align();
    int best_distance = 0;
    while (blocks-- > 0 && r.ok()) {
        const uint64_t length = r.ue();
        const int level = static_cast<int>(r.bits(8));
        if (length > 255 || !r.ok()) return;
        const int payload_bits = static_cast<int>(length) * 8;
        int used = 0;
        // The 36 bits need a length of at least 5 bytes; a shorter block is skipped like an
        // unknown level.
        if (level == 1 && payload_bits >= 36) {
            DoviLevel1 l1;
            l1.min_pq = static_cast<uint16_t>(r.bits(12));
            l1.max_pq = static_cast<uint16_t>(r.bits(12));
            l1.avg_pq = static_cast<uint16_t>(r.bits(12));
            used = 36;
            if (r.ok() && !out.level1) out.level1 = l1;
        } else if (level == 2 && payload_bits >= 48) {
            DoviLevel2 l2;
            l2.target_max_pq = static_cast<uint16_t>(r.bits(12));
            l2.trim_slope = static_cast<uint16_t>(r.bits(12));
            l2.trim_offset = static_cast<uint16_t>(r.bits(12));
            l2.trim_power = static_cast<uint16_t>(r.bits(12));
            used = 48;
            const int distance = std::abs(int{l2.target_max_pq} - kDoviLevel2TargetPq);
            // The strict comparison keeps the first block on ties: targets 2000 and 2162 are both
            // 81 away from 2081, so 2000 stays. best_distance has no meaning until a level-2 block
            // is stored.
            if (r.ok() && (!out.level2 || distance < best_distance)) {
                out.level2 = l2;
                best_distance = distance;
            }
        }
        // Passes whatever the branches above did not read, so the next block starts at the right
        // bit: a 5-byte level-1 block leaves 40 - 36 = 4 bits.
        for (int i = used; i < payload_bits && r.ok(); ++i) r.bit();
    }
}

}  // namespace

DoviRpuLevels parse_dovi_rpu_levels(const uint8_t* rpu, size_t size, const AVDOVIRpuDataHeader& header) {
    // Stays empty; the early exits return it.
    DoviRpuLevels found;
    if (!rpu || size == 0) return found;
    BitReader r(rpu, size);
    if (r.bits(8) != kRpuPrefix || r.bits(6) != kRpuTypeDolbyVision) return found;
    const auto rpu_format = static_cast<int>(r.bits(11));
    r.bits(4 + 4);  // vdr_rpu_profile, vdr_rpu_level
    Sequence s;
    s.coef_data_type = header.coef_data_type;
    s.coef_log2_denom = header.coef_log2_denom;
    s.bl_bit_depth = header.bl_bit_depth;
    s.el_bit_depth = header.el_bit_depth;
    s.disable_residual = header.disable_residual_flag != 0;
    // True when bits 8 to 10 of the format are clear, as in 0x012 but not 0x100. It decides both
    // whether bit depths are coded below and whether NLQ parameters can follow the mapping.
    const bool has_sequence = (rpu_format & 0x700) == 0;
    if (r.bit()) {  // vdr_seq_info_present_flag
        r.bit();    // chroma_resampling_explicit_filter_flag
        s.coef_data_type = static_cast<int>(r.bits(2));
        if (s.coef_data_type == kCoefFixed) {
            s.coef_log2_denom = static_cast<int>(r.ue());
        } else if (s.coef_data_type != 1) {
            return found;
        }
        r.bits(2 + 1);  // vdr_rpu_normalized_idc, bl_video_full_range_flag
        if (has_sequence) {
            s.bl_bit_depth = static_cast<int>(r.ue()) + 8;
            s.el_bit_depth = static_cast<int>(r.ue()) + 8;
            r.ue();         // vdr_bit_depth_minus8
            r.bits(1 + 3);  // spatial_resampling_filter_flag, reserved
            r.bit();        // el_spatial_resampling_filter_flag
            s.disable_residual = r.bit() != 0;
        }
    }
    // Also ends the parse when the RPU carries no sequence info and the header's base-layer depth
    // is 0.
    if (s.bl_bit_depth < 8 || s.bl_bit_depth > 16 || s.el_bit_depth > 16 || s.coef_log2_denom > 32) return found;
    const bool dm_present = r.bit() != 0;
    const bool use_previous = r.bit() != 0;
    // An RPU that reuses an earlier mapping codes only its id, so there are no pivots or pieces to
    // pass.
    if (use_previous) {
        r.ue();  // prev_vdr_rpu_id
    } else if (!skip_mapping(r, s, has_sequence && !s.disable_residual)) {
        return found;
    }
    if (!dm_present || !r.ok()) return found;
    skip_colour_metadata(r);
    if (!r.ok()) return found;
    DoviRpuLevels levels;
    read_extension_blocks(r, levels);
    return levels;
}

}  // namespace ovra::media
