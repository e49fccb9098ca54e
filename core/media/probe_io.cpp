/*
 * Opens byte IO for probing and reads blocks from it at absolute offsets, with the blocking calls
 * handed to run_interruptible. Each operation keeps its working data in a shared heap record,
 * captured by both the work and the cleanup lambda, so abandoned work never touches the caller's
 * stack. Results reach the caller only after run_interruptible reports completion.
 */
#include "core/media/probe_io.h"

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include "core/media/format_options.h"
#include "core/media/interruptible_io.h"
#include "core/media/log.h"

namespace ovra::media {

using ovra::log::kTagDemuxer;

int ovra_open_seekable_probe_pb(OvraDemuxerContext* d, AVIOContext** io, const char* url, const FfiCoreConfig* config,
                                const char* label) {
    if (!label || !*label) label = "probe";
    *io = nullptr;
    const bool http = ovra_is_http_url(url);
    // Holds its own copy of the URL, since the caller's string may be gone while an abandoned open
    // still runs.
    struct Open {
        std::string url;
        AVIOInterruptCB interrupt;
        AVDictionary* options = nullptr;
        AVIOContext* io = nullptr;
        int ret = 0;
    };
    auto open = std::make_shared<Open>(Open{url, demuxer_interrupt_callback(d)});
    if (http) ovra_build_format_options(&open->options, config);
    apply_safety_options(&open->options, url);
    hold_connect_retries(&open->options);
    const bool done = run_interruptible(
        d,
        [open] {
            open->ret = avio_open2(&open->io, open->url.c_str(), AVIO_FLAG_READ, &open->interrupt, &open->options);
        },
        [open] {
            av_dict_free(&open->options);
            avio_closep(&open->io);
        });
    // An abandoned open still uses the record, so its options and IO are left to the cleanup
    // lambda.
    if (!done) return -1;
    // avio_open2 leaves the entries it did not consume in the dictionary, so it is freed on
    // success and failure alike.
    av_dict_free(&open->options);
    if (open->ret < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(open->ret, text, sizeof text);
        OVRA_LOG(kError, kTagDemuxer, "%s: avio_open2 %s failed: %s (%d)", label, http ? "HTTP" : "local", text,
                 open->ret);
        return -1;
    }
    *io = open->io;
    if (http) resume_connect_retries(*io, config);
    if (!(*io)->seekable) {
        OVRA_LOG(kWarning, kTagDemuxer, "%s: IO is not seekable", label);
        // avio_closep also nulls *io, so the caller sees no IO after this failure.
        avio_closep(io);
        return -1;
    }
    OVRA_LOG(kInfo, kTagDemuxer, "%s: seekable IO opened (%s), size=%lld", label, http ? "HTTP" : "local",
             static_cast<long long>(avio_size(*io)));
    return 0;
}

int ovra_iso_open_seekable_pb(OvraDemuxerContext* d, AVIOContext** io, const char* url, const FfiCoreConfig* config) {
    return ovra_open_seekable_probe_pb(d, io, url, config, "iso");
}

int probe_read_at(OvraDemuxerContext* d, AVIOContext** io, ProbeIoOwner owner, int64_t offset, uint8_t* out, int size) {
    if (!io || !*io) return AVERROR(EINVAL);
    struct Read {
        AVIOContext* io;
        int64_t offset;
        bool restore;
        std::vector<uint8_t> bytes;
        int ret = 0;
    };
    const bool restore = owner == ProbeIoOwner::kFormat;
    auto read = std::make_shared<Read>(Read{*io, offset, restore, std::vector<uint8_t>(static_cast<size_t>(size))});
    std::function<void()> cleanup;
    // A format's IO gets no cleanup, because the format context still owns it.
    if (!restore) cleanup = [read] { avio_closep(&read->io); };
    const bool done = run_interruptible(
        d,
        [read] {
            // Taken before the seek, as it is the position a format's IO must return to.
            const int64_t position = avio_tell(read->io);
            if (const int64_t sought = avio_seek(read->io, read->offset, SEEK_SET); sought < 0) {
                read->ret = static_cast<int>(sought);
                return;
            }
            read->ret = avio_read(read->io, read->bytes.data(), static_cast<int>(read->bytes.size()));
            read->io->eof_reached = 0;
            if (!read->restore) return;
            // A failed return overrides the byte count: the data is dropped, since the demuxer's
            // position is no longer the one it expects.
            if (const int64_t back = avio_seek(read->io, position, SEEK_SET); back < 0) {
                read->ret = static_cast<int>(back);
            }
        },
        std::move(cleanup));
    if (!done) {
        if (!restore) *io = nullptr;  // the abandoned read closes it
        return AVERROR_EXIT;
    }
    // Copies only what arrived: with size 4096 and 1000 bytes left, 1000 are copied and the rest
    // of out stays untouched.
    if (read->ret > 0) std::memcpy(out, read->bytes.data(), static_cast<size_t>(read->ret));
    return read->ret;
}

void close_probe_io(AVIOContext** io) {
    if (io && *io) avio_closep(io);
}

}  // namespace ovra::media
