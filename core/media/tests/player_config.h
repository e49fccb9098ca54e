// The configuration a player opens the demuxer with by default, for media tests and benchmarks
// (which link media access without the engine that owns the real defaults).
#pragma once

#include "core/include/ovidra_core.h"

namespace ovra::media::testing {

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

}  // namespace ovra::media::testing
