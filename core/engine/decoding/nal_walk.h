// The NAL units of one compressed H.264 or HEVC packet, in either framing: Annex B start codes
// (transport streams, raw streams) or length prefixes (MP4 and Matroska, whose extradata is an
// avcC or hvcC record). A length prefix that overruns the packet ends the walk: the rest is not
// trustworthy framing.
//
// Pure functions over the bytes given; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ovra::decoding {

// Calls visit(first header byte) for each NAL unit in order while it answers true. Returns true
// when the framing covered the whole packet (every byte belongs to a unit found; with Annex B,
// the packet opens with a start code) and the walk was not stopped.
template <typename Visit>
bool walk_nal_headers(const uint8_t* data, size_t size, int length_size, Visit&& visit) {
    if (!data) return false;
    if (length_size > 0) {
        const auto prefix = static_cast<size_t>(length_size);
        size_t at = 0;
        while (at + prefix < size) {
            size_t length = 0;
            for (size_t i = 0; i < prefix; ++i) length = (length << 8) | data[at + i];
            at += prefix;
            if (length == 0 || length > size - at) return false;
            if (!visit(data[at])) return false;
            at += length;
        }
        return at == size;
    }
    bool opens_with_start_code = false;
    for (size_t i = 0; i + 3 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0) continue;
        size_t header = 0;
        if (data[i + 2] == 1)
            header = i + 3;
        else if (data[i + 2] == 0 && i + 4 < size && data[i + 3] == 1)
            header = i + 4;
        if (!header || header >= size) continue;
        if (i == 0) opens_with_start_code = true;
        if (!visit(data[header])) return false;
        i = header - 1;
    }
    return opens_with_start_code;
}

}  // namespace ovra::decoding
