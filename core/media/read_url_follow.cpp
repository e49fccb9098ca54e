#include "core/media/read_url_follow.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <cstring>
#include <utility>

#include "core/media/format_options.h"
#include "core/media/interruptible_io.h"
#include "core/media/log.h"

namespace ovra::media {

using ovra::log::kTagDemuxer;

namespace {

bool segmented(const AVInputFormat* format) {
    return format && format->name && (std::strstr(format->name, "hls") || std::strstr(format->name, "dash"));
}

// An option of the input's HTTP layer, copied into `options` under the same key.
void copy_http_option(AVIOContext* pb, const char* key, AVDictionary** options) {
    uint8_t* value = nullptr;
    if (av_opt_get(pb, key, AV_OPT_SEARCH_CHILDREN, &value) < 0) return;
    if (value && *value) av_dict_set(options, key, reinterpret_cast<const char*>(value), 0);
    av_free(value);
}

bool reads_http(AVIOContext* pb) {
    uint8_t* location = nullptr;
    if (av_opt_get(pb, "location", AV_OPT_SEARCH_CHILDREN, &location) < 0) return false;
    av_free(location);
    return true;
}

}  // namespace

bool demuxer_can_follow_read_url(const OvraDemuxerContext* d) {
    if (!d || !d->open.format || !d->open.format->pb) return false;
    if (d->open.custom_io != kNoCustomIo || segmented(d->open.format->iformat)) return false;
    return reads_http(d->open.format->pb);
}

bool demuxer_follow_read_url(OvraDemuxerContext* d, const char* url, const char* request_headers,
                             const FfiCoreConfig* config) {
    if (!demuxer_can_follow_read_url(d) || !url || !*url || !config) return false;
    AVIOContext* io = d->open.format->pb;
    // The byte the protocol under the IO stands at: the end of what the IO has buffered.
    const int64_t protocol_position = io->pos;

    AVDictionary* options = nullptr;
    ovra_build_format_options(&options, config);
    ovra_apply_url_format_options(&options, url, config);
    apply_safety_options(&options, url);
    if (request_headers && *request_headers) {
        av_dict_set(&options, "headers", request_headers, 0);
    } else {
        copy_http_option(io, "headers", &options);
    }
    copy_http_option(io, "cookies", &options);
    AVIOInterruptCB interrupt = demuxer_interrupt_callback(d);
    AVIOContext* opened = nullptr;
    const int rc = avio_open2(&opened, url, AVIO_FLAG_READ, &interrupt, &options);
    av_dict_free(&options);
    if (rc < 0) {
        OVRA_LOG(kWarning, kTagDemuxer, "refreshed read URL could not be opened (%d); the old input stays", rc);
        return false;
    }
    if (!opened->seek || opened->seek(opened->opaque, protocol_position, SEEK_SET) != protocol_position) {
        OVRA_LOG(kWarning, kTagDemuxer, "refreshed read URL could not be read at %lld; the old input stays",
                 static_cast<long long>(protocol_position));
        avio_closep(&opened);
        return false;
    }
    // The demuxer (and each stream of some formats) keeps the IO itself; only the connection
    // under it changes. Its buffered bytes are the same file's and stay valid.
    std::swap(io->opaque, opened->opaque);
    io->eof_reached = 0;
    io->error = 0;
    avio_closep(&opened);  // closes the old connection
    OVRA_LOG(kInfo, kTagDemuxer, "input moved to the refreshed read URL at byte %lld",
             static_cast<long long>(protocol_position));
    return true;
}

}  // namespace ovra::media
