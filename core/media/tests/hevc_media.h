// The HEVC test media of generate_hevc_media.sh, opened with libavformat.
#pragma once

#include <string>

extern "C" {
#include <libavformat/avformat.h>

#include "testing/paths/build_paths.h"
}

namespace ovra::media::testing {

inline std::string hevc_media(const std::string& name) {
    return ovidra::testing::build_path(OVIDRA_HEVC_MEDIA_DIR) + "/" + name;
}

// An input opened and probed; format is null when either failed.
struct OpenInput {
    AVFormatContext* format = nullptr;
    explicit OpenInput(const std::string& path) {
        if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return;
        if (avformat_find_stream_info(format, nullptr) < 0) avformat_close_input(&format);
    }
    ~OpenInput() { avformat_close_input(&format); }
    OpenInput(const OpenInput&) = delete;
    OpenInput& operator=(const OpenInput&) = delete;
    AVStream* video() const {
        const int index = format ? av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) : -1;
        return index >= 0 ? format->streams[index] : nullptr;
    }
};

}  // namespace ovra::media::testing
