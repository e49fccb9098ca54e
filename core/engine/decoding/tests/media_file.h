// A generated fixture opened with libavformat, for feeding real packets to the lanes.
#pragma once

#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include "testing/paths/build_paths.h"

namespace ovra::decoding::testing {

inline std::string fixture(const char* name) { return ovidra::testing::build_path(OVIDRA_FIXTURE_DIR) + "/" + name; }

class MediaFile {
  public:
    explicit MediaFile(const std::string& path) {
        if (avformat_open_input(&format_, path.c_str(), nullptr, nullptr) < 0) return;
        if (avformat_find_stream_info(format_, nullptr) < 0) avformat_close_input(&format_);
    }
    ~MediaFile() { avformat_close_input(&format_); }
    MediaFile(const MediaFile&) = delete;
    MediaFile& operator=(const MediaFile&) = delete;

    bool ok() const { return format_ != nullptr; }
    AVFormatContext* format() const { return format_; }
    // The n-th stream of a media type, or -1.
    int stream_of(AVMediaType type, int nth = 0) const {
        for (unsigned i = 0; i < format_->nb_streams; ++i)
            if (format_->streams[i]->codecpar->codec_type == type && nth-- == 0) return static_cast<int>(i);
        return -1;
    }
    AVStream* stream(int index) const { return format_->streams[index]; }
    // Next packet of the stream into pkt; false at the end.
    bool next(int stream_index, AVPacket* pkt) {
        while (av_read_frame(format_, pkt) >= 0) {
            if (pkt->stream_index == stream_index) return true;
            av_packet_unref(pkt);
        }
        return false;
    }

  private:
    AVFormatContext* format_ = nullptr;
};

}  // namespace ovra::decoding::testing
