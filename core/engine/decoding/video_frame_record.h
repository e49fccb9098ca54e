// Building the FfiVideoFrame record handed to callback slot 1 from a decoded frame.
//
// The record lives on the video lane's stack for one callback. Software pictures are passed
// by their plane pointers (valid only during the call); the HDR static metadata is
// serialised in the big-endian 'mdcv' / 'clli' box layouts and cached per change, so a
// stream with constant metadata serialises it once.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mastering_display_metadata.h>
}

#include "core/include/ovidra_core_frames.h"

namespace ovra::decoding {

struct HdrMetadataCache {
    bool mastering_valid = false;
    AVMasteringDisplayMetadata mastering{};
    uint8_t mastering_bytes[24] = {};
    bool light_valid = false;
    unsigned max_cll = 0;
    unsigned max_fall = 0;
    uint8_t light_bytes[4] = {};
};

void serialize_mastering_display(const AVMasteringDisplayMetadata& in, uint8_t out[24]);
void serialize_content_light_level(unsigned max_cll, unsigned max_fall, uint8_t out[4]);

struct VideoFrameFacts {
    int32_t pixel_format = 0;  // OVRA_PIX_FMT_*
    double pts = 0.0;          // final time
    double duration = 0.0;
    uint64_t epoch = 0;
    int32_t field_order = 0;  // of the stream's parameters
};

void fill_video_frame_record(const AVFrame* frame, const VideoFrameFacts& facts, HdrMetadataCache* cache,
                             FfiVideoFrame* out);

}  // namespace ovra::decoding
