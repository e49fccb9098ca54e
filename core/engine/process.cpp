// Process-wide entry points: FFmpeg's log filter, version texts, global set-up and shut-down.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/log.h>
}

#include "core/include/ovidra_core.h"
#include "core/media/log.h"

namespace {

char s_version[32];
std::once_flag s_version_once;

void version_init() {
    std::call_once(s_version_once, [] { std::snprintf(s_version, sizeof s_version, "%d.%d.%d", 1, 1, 5); });
}

// Drops what FFmpeg would drop anyway and one known-noisy warning of damaged H.264/HEVC input.
void ffmpeg_log_filter(void* avcl, int level, const char* format, va_list args) {
    if (level > av_log_get_level()) return;
    if (level == AV_LOG_WARNING && format && std::strstr(format, "Skipping invalid undecodable NALU")) return;
    if (level == AV_LOG_WARNING && format && std::strchr(format, '%')) {
        char line[1024];
        va_list copy;
        va_copy(copy, args);
        std::vsnprintf(line, sizeof line, format, copy);
        va_end(copy);
        if (std::strstr(line, "Skipping invalid undecodable NALU")) return;
    }
    av_log_default_callback(avcl, level, format, args);
}

}  // namespace

extern "C" {

void ovra_global_init(void) {
    av_log_set_callback(ffmpeg_log_filter);
    version_init();
    OVRA_LOG(kInfo, ovra::log::kTagPlayer, "Ovidra v%s, FFmpeg %s", s_version, av_version_info());
}

void ovra_global_deinit(void) {
    ovra_set_sacd_cache_dir(nullptr);
    OVRA_LOG(kInfo, ovra::log::kTagPlayer, "global deinit");
    ovra_log_dispatch_flush();
    // FFmpeg is the whole process's: once the host unloads this library, a log line of the
    // program's own FFmpeg work must not call a filter that is gone.
    av_log_set_callback(av_log_default_callback);
}

const char* ovra_version(void) {
    version_init();
    return s_version;
}

const char* ovra_ffmpeg_version(void) { return av_version_info(); }

}  // extern "C"
