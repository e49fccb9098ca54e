// The defaults of FfiCoreConfig, in one place. ovra_config_default returns them; the media tests
// and benchmarks, which link media access without the engine, open the demuxer with them too.
// Header-only, over the public record alone.
#pragma once

#include <cstdint>

#include "core/include/ovidra_core.h"

namespace ovra::engine {

inline constexpr int32_t kDefaultPacketBufferMb = 30;

inline FfiCoreConfig default_core_config() {
    FfiCoreConfig config{};
    config.hwaccel = 1;
    config.packet_buffer_mb = kDefaultPacketBufferMb;
    config.reconnect_retries = 10;
    config.subtitles_enabled = 1;
    config.subtitle_auto_select = 1;
    config.preferred_subtitle_language = "chi";
    config.preferred_audio_stream = -1;
    config.preferred_bluray_playlist = -1;
    config.seekable = 1;
    return config;
}

}  // namespace ovra::engine
