// Where a custom AVIO reader's seek callback lands: the target of SEEK_SET, SEEK_CUR or SEEK_END
// (AVSEEK_FORCE ignored) clamped to [0, size], or -22 (EINVAL) for any other whence. AVSEEK_SIZE
// is answered by the caller before it asks. Pure; any thread.
#pragma once

extern "C" {
#include <libavformat/avio.h>
}

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace ovra::media {

inline int64_t avio_seek_target(int64_t offset, int whence, int64_t position, int64_t size) {
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET:
            return std::clamp<int64_t>(offset, 0, size);
        case SEEK_CUR:
            return std::clamp<int64_t>(position + offset, 0, size);
        case SEEK_END:
            return std::clamp<int64_t>(size + offset, 0, size);
        default:
            return -22;
    }
}

}  // namespace ovra::media
