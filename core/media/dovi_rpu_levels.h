// The level-1 (frame luminance) and level-2 (trim) extension blocks of a Dolby Vision RPU.
//
// FFmpeg 5.1 decodes the RPU's header, mapping and colour metadata into AVDOVIMetadata but keeps
// no extension blocks, so they are read here from the frame's raw RPU
// (AV_FRAME_DATA_DOVI_RPU_BUFFER: the NAL payload after its two-byte header, emulation prevention
// bytes included). The parse walks the RPU syntax up to the display-management extension blocks
// and gives up, with nothing found, on anything it does not follow (another RPU type,
// floating-point coefficients, a truncated or malformed payload). The CRC is not checked: the
// decoder that produced the frame's metadata has accepted the RPU.
//
// Pure; any thread; no allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

extern "C" {
#include <libavutil/dovi_meta.h>
}

namespace ovra::media {

struct DoviLevel1 {
    uint16_t min_pq = 0;  // 12-bit PQ codes
    uint16_t max_pq = 0;
    uint16_t avg_pq = 0;
};

struct DoviLevel2 {
    uint16_t target_max_pq = 0;  // 12-bit values as coded
    uint16_t trim_slope = 0;
    uint16_t trim_offset = 0;
    uint16_t trim_power = 0;
};

// Target maximum PQ code that picks the level-2 block a renderer uses.
inline constexpr int kDoviLevel2TargetPq = 2081;

struct DoviRpuLevels {
    std::optional<DoviLevel1> level1;  // the first level-1 block
    std::optional<DoviLevel2> level2;  // the block nearest kDoviLevel2TargetPq, the first on ties
};

// rpu/size: the frame's RPU buffer. header: the frame's decoded RPU header, whose sequence
// fields (bit depths, coefficient denominator, residual flag) an RPU without sequence info
// inherits.
DoviRpuLevels parse_dovi_rpu_levels(const uint8_t* rpu, size_t size, const AVDOVIRpuDataHeader& header);

}  // namespace ovra::media
