// The reader's bytes: the shared seekable IO, or for HTTP sources after the open the explicit
// range mode (8 MiB windows on 1 MiB boundaries, one request each), and the prescan's sequential
// stream.
#include <algorithm>
#include <cstring>
#include <string>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

#include "core/media/format_options.h"
#include "core/media/log.h"
#include "core/media/sacd/sacd_reader.h"

namespace ovra::media::sacd {
namespace {

using ovra::log::kTagSacd;

// Fetches start on multiples of this, so nearby reads map to the same window: byte 3,500,000 is
// served from a window that starts at 3,145,728 (3 x 1,048,576).
constexpr int64_t kWindowAlign = 1 << 20;

// An empty value leaves the option out altogether instead of sending an empty one.
void set(AVDictionary** options, const char* key, const std::string& value) {
    if (!value.empty()) av_dict_set(options, key, value.c_str(), 0);
}

// The request options of a range window or of the sequential stream.
AVDictionary* request_options(const SacdReader* r, int64_t offset, int64_t end_offset, const char* buffer_size) {
    AVDictionary* options = nullptr;
    set(&options, "user_agent", r->user_agent);
    set(&options, "cookies", r->cookies);
    set(&options, "headers", r->headers);
    // av_dict_set copies the string when its flags are 0, so the temporary behind c_str() may die
    // at the end of the statement.
    av_dict_set(&options, "offset", std::to_string(offset).c_str(), 0);
    // The end is exclusive, matching the half-open [start, end) of a window. 0 means no upper
    // bound, which is what the sequential stream asks for.
    if (end_offset > 0) av_dict_set(&options, "end_offset", std::to_string(end_offset).c_str(), 0);
    av_dict_set(&options, "multiple_requests", "0", 0);
    av_dict_set(&options, "seekable", "0", 0);
    // Microseconds, hence 30 seconds.
    av_dict_set(&options, "timeout", "30000000", 0);
    av_dict_set(&options, "buffer_size", buffer_size, 0);
    // Only whether retries is at least 1 matters here; the count itself is not passed on. The
    // delay limit is in seconds.
    if (r->retries >= 1) {
        av_dict_set(&options, "reconnect", "1", 0);
        av_dict_set(&options, "reconnect_streamed", "1", 0);
        av_dict_set(&options, "reconnect_delay_max", "5", 0);
    }
    apply_safety_options(&options, r->url.c_str());
    return options;
}

// Uses up the options: avio_open2 leaves the entries it did not consume in the dictionary, and
// they are freed here on success and failure alike. The interrupt callback keeps `r` as its
// argument, so the reader must outlive the opened IO.
int open_request(SacdReader* r, AVIOContext** io, AVDictionary** options) {
    const AVIOInterruptCB interrupt{sacd_io_interrupt_cb, r};
    const int ret = avio_open2(io, r->url.c_str(), AVIO_FLAG_READ, &interrupt, options);
    av_dict_free(options);
    return ret;
}

std::string error_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Fetches the window that holds `at`; false with *error set when nothing usable arrived.
bool fetch_window_locked(SacdReader* r, int64_t at, int* error) {
    // The caller must hold range_lock. Rounding down can put the start before the track's first
    // byte; only the end is clipped to the track.
    const int64_t start = at / kWindowAlign * kWindowAlign;
    const int64_t end =
        std::min<int64_t>(start + static_cast<int64_t>(r->window.size()), r->track_start + r->track_bytes);
    // Invalidated before the buffer is overwritten, so a failed fetch cannot leave the old range
    // describing new bytes.
    r->window_length = 0;
    if (start >= end) {
        *error = AVERROR_EOF;
        return false;
    }
    AVDictionary* options = request_options(r, start, end, "1048576");
    AVIOContext* io = nullptr;
    if (const int ret = open_request(r, &io, &options); ret < 0) {
        OVRA_LOG(kWarning, kTagSacd, "sacd(http): open range [%lld, %lld) failed: %s (%d)",
                 static_cast<long long>(start), static_cast<long long>(end), error_text(ret).c_str(), ret);
        *error = ret;
        return false;
    }
    const int want = static_cast<int>(end - start);
    int filled = 0;
    // avio_read may deliver less than asked, so it is repeated until the window is full or the
    // stream ends or fails.
    while (filled < want) {
        const int got = avio_read(io, r->window.data() + filled, want - filled);
        if (got <= 0) {
            if (got < 0 && got != AVERROR_EOF) {
                OVRA_LOG(kWarning, kTagSacd, "sacd(http): read range [%lld, %lld) failed after %d bytes: %d",
                         static_cast<long long>(start), static_cast<long long>(end), filled, got);
            }
            break;
        }
        filled += got;
    }
    avio_closep(&io);
    // With no bytes at all the stop reason picks the code: a player abort or seek interrupt gives
    // AVERROR_EXIT, another stop a timeout, and no stop end of file.
    if (filled == 0) {
        const StopReason stop = sacd_dst_prescan_check_stop(r);
        *error = stop == kPlayerAbort || stop == kSeekInterrupt ? AVERROR_EXIT
                 : stop != kNoStop                              ? AVERROR(ETIMEDOUT)
                                                                : AVERROR_EOF;
        return false;
    }
    if (filled < want) {
        OVRA_LOG(kWarning, kTagSacd, "sacd(http): short range read at %lld, requested=%d got=%d",
                 static_cast<long long>(start), want, filled);
    }
    // The length is what arrived, not what was requested, so a short window is served only as far
    // as it is filled.
    r->window_start = start;
    r->window_length = filled;
    return true;
}

}  // namespace

// Returns the bytes read, possibly fewer than `size`, and a negative code only when there are
// none.
int sacd_read_at(SacdReader* r, int64_t offset, uint8_t* out, int size) {
    if (!r->range_mode) {
        if (!r->io || avio_seek(r->io, offset, SEEK_SET) < 0) return AVERROR(EIO);
        int filled = 0;
        while (filled < size) {
            const int got = avio_read(r->io, out + filled, size - filled);
            if (got <= 0) break;
            filled += got;
        }
        // A read that touched the end must not leave the flag set for the next user of this IO.
        r->io->eof_reached = 0;
        return filled > 0 ? filled : AVERROR_EOF;
    }
    // Held during the fetch as well, since the window must not change between filling and copying;
    // other readers wait for the request.
    std::lock_guard<std::mutex> lock(r->range_lock);
    int copied = 0;
    while (copied < size) {
        const int64_t at = offset + copied;
        // A read may cross windows: 4096 bytes at 8,386,560 with [0, 8,388,608) loaded copies
        // 2048, then the next pass fetches the window at 8,388,608 for the other 2048.
        if (r->window_length > 0 && at >= r->window_start && at < r->window_start + r->window_length) {
            const int n = static_cast<int>(std::min<int64_t>(size - copied, r->window_start + r->window_length - at));
            std::memcpy(out + copied, r->window.data() + (at - r->window_start), static_cast<size_t>(n));
            copied += n;
            continue;
        }
        int error = 0;
        if (!fetch_window_locked(r, at, &error)) return copied > 0 ? copied : error;
    }
    return copied;
}

// Returns 0 also when there is nothing to switch. A reader with an allocated window buffer goes to
// range mode and opens no connection here; one without gets a fresh seekable IO.
int sacd_reopen_http_io(SacdReader* r) {
    if (!r->http) return 0;
    if (!r->window.empty() && !r->url.empty()) {
        std::lock_guard<std::mutex> lock(r->range_lock);
        // Range reads never touch r->io, so the shared connection is closed, and avio_closep nulls
        // the pointer.
        r->window_length = 0;
        if (r->io) avio_closep(&r->io);
        r->range_mode = true;
        OVRA_LOG(kInfo, kTagSacd, "sacd: switched to explicit HTTP range mode after prescan");
        return 0;
    }
    if (r->url.empty() || !r->io) return 0;
    AVDictionary* options = nullptr;
    // The config only borrows the reader's strings, which stay alive for the whole call.
    FfiCoreConfig config{};
    config.user_agent = r->user_agent.c_str();
    config.cookies = r->cookies.c_str();
    config.http_headers = r->headers.c_str();
    config.reconnect_retries = r->retries;
    // Unlike the range requests, this IO must seek, because sacd_read_at calls avio_seek before
    // each read outside range mode.
    config.seekable = 1;
    ovra_build_format_options(&options, &config);
    apply_safety_options(&options, r->url.c_str());
    AVIOContext* io = nullptr;
    const int ret = open_request(r, &io, &options);
    // The old IO is closed only after the new one has opened, so on failure r->io is still the
    // previous connection.
    if (ret < 0 || !io) {
        const int code = ret < 0 ? ret : AVERROR(EIO);
        OVRA_LOG(kWarning, kTagSacd, "sacd: reopen HTTP IO failed after prescan: %s (%d)", error_text(code).c_str(),
                 code);
        return code;
    }
    avio_closep(&r->io);
    r->io = io;
    OVRA_LOG(kInfo, kTagSacd, "sacd: reopened HTTP IO after prescan");
    return 0;
}

// Opens at the track start with no end bound. The caller owns the returned context and must close
// it; null means the open failed.
AVIOContext* sacd_open_sequential_stream(SacdReader* r) {
    AVDictionary* options = request_options(r, r->track_start, 0, "8388608");
    AVIOContext* io = nullptr;
    if (const int ret = open_request(r, &io, &options); ret < 0) {
        OVRA_LOG(kWarning, kTagSacd, "sacd: sequential HTTP prescan open failed: %s (%d)", error_text(ret).c_str(),
                 ret);
        return nullptr;
    }
    OVRA_LOG(kInfo, kTagSacd, "sacd: prescan using sequential HTTP scan stream");
    return io;
}

}  // namespace ovra::media::sacd
