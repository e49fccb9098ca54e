// A demuxer opened on a generated fixture, with the default configuration, for tests.
#pragma once

#include <memory>
#include <string>

#include "core/media/demuxer_context.h"

namespace ovra::media::testing {

inline std::string fixture(const std::string& name) { return std::string(OVIDRA_FIXTURE_DIR) + "/" + name; }

inline FfiCoreConfig default_config() {
    FfiCoreConfig c{};
    c.hwaccel = 1;
    c.packet_buffer_mb = 30;
    c.reconnect_retries = 10;
    c.subtitles_enabled = 1;
    c.subtitle_auto_select = 1;
    c.preferred_subtitle_language = "chi";
    c.preferred_audio_stream = -1;
    c.preferred_bluray_playlist = -1;
    c.seekable = 1;
    return c;
}

struct OpenDemuxer {
    std::unique_ptr<OvraDemuxerContext> context = std::make_unique<OvraDemuxerContext>();
    ~OpenDemuxer() { ovra_demuxer_close(context.get()); }
    int open(const std::string& url, const FfiCoreConfig& config) {
        return ovra_demuxer_open(context.get(), url.c_str(), &config);
    }
    OvraDemuxerContext* get() { return context.get(); }
    const FfiMediaInfo& info() const { return context->open.media_info; }
};

}  // namespace ovra::media::testing
