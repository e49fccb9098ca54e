#include "core/media/probe_io.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include "core/media/format_options.h"

namespace ovra::media {

int open_seekable_probe_io(AVIOContext** io, const char* url, const FfiCoreConfig* config, const char* label) {
    constexpr const char* kTag = "Demuxer";
    if (!label || !*label) label = "probe";
    *io = nullptr;
    const bool http = ovra_is_http_url(url);
    AVDictionary* options = nullptr;
    if (http) ovra_build_format_options(&options, config);
    apply_safety_options(&options, url);
    const int ret = avio_open2(io, url, AVIO_FLAG_READ, nullptr, &options);
    av_dict_free(&options);
    if (ret < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(ret, text, sizeof text);
        ovra_log_internal(1, kTag, "%s: avio_open2 %s failed: %s (%d)", label, http ? "HTTP" : "local", text, ret);
        *io = nullptr;
        return -1;
    }
    if (!(*io)->seekable) {
        ovra_log_internal(2, kTag, "%s: IO is not seekable", label);
        avio_closep(io);
        return -1;
    }
    ovra_log_internal(3, kTag, "%s: seekable IO opened (%s), size=%lld", label, http ? "HTTP" : "local",
                      static_cast<long long>(avio_size(*io)));
    return 0;
}

void close_probe_io(AVIOContext** io) {
    if (io && *io) avio_closep(io);
}

}  // namespace ovra::media
