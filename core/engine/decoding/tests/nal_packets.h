// Compressed packets built from NAL headers for the NAL classification tests: each unit is its
// header bytes padded with a few payload bytes, in Annex B or 4-byte length-prefixed framing.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace ovra::decoding::testing {

using NalUnits = std::initializer_list<std::vector<uint8_t>>;

inline std::vector<uint8_t> annex_b(NalUnits units) {
    std::vector<uint8_t> out;
    for (const auto& unit : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), unit.begin(), unit.end());
        out.insert(out.end(), {0x80, 0x40, 0x20});
    }
    return out;
}

inline std::vector<uint8_t> length_prefixed(NalUnits units) {
    std::vector<uint8_t> out;
    for (const auto& unit : units) {
        uint32_t length = static_cast<uint32_t>(unit.size() + 3);
        out.insert(out.end(), {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length)});
        out.insert(out.end(), unit.begin(), unit.end());
        out.insert(out.end(), {0x80, 0x40, 0x20});
    }
    return out;
}

}  // namespace ovra::decoding::testing
