// The disc context's life (creation, the libbluray handle, freeing) and the block reader.
#include "core/media/bluray/bluray_context.h"

#include <libbluray/bluray.h>
#include <libbluray/player_settings.h>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/time.h>
}

#include <algorithm>
#include <new>

#include "core/media/bluray/block_reader.h"
#include "core/media/bluray/range_cache.h"
#include "core/media/log.h"
#include "core/media/probe_io.h"

namespace ovra::media::bluray {

using ovra::log::kTagBluray;
namespace {

// 32 blocks are 65536 bytes. Working in steps lets a failure late in a large request keep the
// steps already finished.
constexpr int kLocalStepBlocks = 32;

const char* text_or_empty(const char* text) { return text ? text : ""; }

int64_t elapsed_ms(int64_t started_us) { return (av_gettime_relative() - started_us) / 1000; }

// One step of at most 32 blocks at `first_block`: the whole blocks read, -1 when the seek or the
// first read failed.
int read_local_step(AVIOContext* io, uint8_t* buffer, int64_t first_block, int blocks) {
    // The block number is 64-bit, so the byte offset is too: block 2000000 starts at byte
    // 4096000000, which would not fit in an int.
    if (avio_seek(io, first_block * kBlockBytes, SEEK_SET) < 0) return -1;
    const int want = blocks * kBlockBytes;
    int got = 0;
    while (got < want) {
        // avio_read may return fewer bytes than asked for, so it is repeated until the step is
        // full or the stream ends.
        const int ret = avio_read(io, buffer + got, want - got);
        if (ret < 1) {
            // Only an error before the first byte fails the step. The end of the file, or an error
            // after some bytes, keeps what has arrived.
            if (ret < 0 && ret != AVERROR_EOF && got == 0) return -1;
            break;
        }
        got += ret;
    }
    // The division drops a trailing partial block: 5000 bytes count as 2 blocks.
    return got / kBlockBytes;
}

}  // namespace

int bluray_local_read_blocks(BlurayStreamContext* ctx, uint8_t* buffer, int64_t first_block, int count) {
    if (!ctx->local_source) return -1;
    // A block count of 0 means the size is unknown, and then the request is not limited. Otherwise
    // it is cut at the image end: on a disc of 1000 blocks, 32 blocks from block 990 become 10.
    if (ctx->disc_blocks > 0) {
        if (first_block >= ctx->disc_blocks) return 0;
        count = static_cast<int>(std::min<int64_t>(count, ctx->disc_blocks - first_block));
    }
    int delivered = 0;
    while (delivered < count) {
        const int step = std::min(kLocalStepBlocks, count - delivered);
        const int got = read_local_step(ctx->local_source, buffer + static_cast<int64_t>(delivered) * kBlockBytes,
                                        first_block + delivered, step);
        if (got < 0) return delivered > 0 ? delivered : -1;
        delivered += got;
        // A short step means the data ended there, so a further step would leave a gap in the
        // buffer.
        if (got < step) break;
    }
    return delivered;
}

// libbluray passes back the context given to bd_open_stream as handle. Arguments are checked here
// once, before the request goes to the local stream or to the range cache.
int bluray_http_read_blocks(void* handle, void* buffer, int first_block, int count) {
    auto* ctx = static_cast<BlurayStreamContext*>(handle);
    if (!ctx || !buffer || first_block < 0 || count < 1) return -1;
    auto* out = static_cast<uint8_t*>(buffer);
    if (!ctx->http) return bluray_local_read_blocks(ctx, out, first_block, count);
    return bluray_range_cache_read_blocks(ctx, out, first_block, count);
}

BlurayStreamContext* bluray_create_stream_context(AVIOContext* source, const char* url, const FfiCoreConfig* config,
                                                  OvraDemuxerContext* demuxer,
                                                  const std::atomic<uint8_t>* external_abort) {
    if (!source) return nullptr;
    auto* ctx = new (std::nothrow) BlurayStreamContext;
    if (!ctx) return nullptr;
    ctx->demuxer = demuxer;
    ctx->external_abort = external_abort;
    // avio_size returns a negative error code when the size is not known; it is stored as 0, which
    // turns off the end check in the local reader.
    ctx->disc_size = std::max<int64_t>(avio_size(source), 0);
    ctx->disc_blocks = static_cast<uint32_t>(ctx->disc_size / kBlockBytes);
    ctx->http = url && ovra_is_http_url(url) ? 1 : 0;
    // A negative retry count has to become 0 before the cast, or it would turn into a huge
    // unsigned number.
    ctx->reconnect_retries = config ? static_cast<uint32_t>(std::max(config->reconnect_retries, 0)) : 0;
    if (!ctx->http) {
        ctx->local_source = source;
        return ctx;
    }
    ctx->url = url;
    if (config) {
        ctx->user_agent = text_or_empty(config->user_agent);
        ctx->cookies = text_or_empty(config->cookies);
        ctx->headers = text_or_empty(config->http_headers);
    }
    // The probe stream is closed only after the cache has opened, so on this failure path the
    // source is still intact for the caller.
    if (!bluray_range_cache_open(ctx)) {
        delete ctx;
        return nullptr;
    }
    // Every remote read goes through the cache's own range requests from here on.
    close_probe_io(&source);
    return ctx;
}

BLURAY* bluray_open_disc_handle(BlurayStreamContext* ctx) {
    if (!ctx) return nullptr;
    BLURAY* bd = bd_init();
    if (!bd) return nullptr;
    // The player settings go in before bd_open_stream, so that they already hold when libbluray
    // opens the disc.
    bd_set_player_setting(bd, BLURAY_PLAYER_SETTING_PERSISTENT_STORAGE, 0);
    bd_set_player_setting_str(bd, BLURAY_PLAYER_JAVA_HOME, "");
    if (!bd_open_stream(bd, ctx, bluray_http_read_blocks)) {
        OVRA_LOG(kWarning, kTagBluray, "libbluray(stream): bd_open_stream failed http=%d disc_size=%lld", ctx->http,
                 static_cast<long long>(ctx->disc_size));
        // The handle is stored in the context only after a successful open, so closing it here
        // cannot lead to a second close in bluray_ctx_free.
        bd_close(bd);
        return nullptr;
    }
    ctx->disc = bd;
    return bd;
}

// Does nothing for a null slot or an already freed context. The disc handle goes first because
// libbluray holds this context as its read handle, and a read during bd_close would still need the
// byte stream or the range cache.
void bluray_ctx_free(BlurayStreamContext** slot) {
    if (!slot || !*slot) return;
    BlurayStreamContext* ctx = *slot;
    OVRA_LOG(kInfo, kTagBluray, "libbluray(ctx): free begin http=%d prefetch_started=%d abort=%d", ctx->http,
             ctx->cache ? bluray_range_cache_prefetch_started(ctx) : 0,
             ctx->cache ? bluray_range_cache_abort_requested(ctx) : 0);
    if (ctx->disc) {
        OVRA_LOG(kInfo, kTagBluray, "libbluray(ctx): bd_close begin");
        const int64_t started = av_gettime_relative();
        bd_close(ctx->disc);
        ctx->disc = nullptr;
        OVRA_LOG(kInfo, kTagBluray, "libbluray(ctx): bd_close done (%lld ms)",
                 static_cast<long long>(elapsed_ms(started)));
    }
    if (ctx->local_source) {
        OVRA_LOG(kInfo, kTagBluray, "libbluray(ctx): avio_close begin");
        const int64_t started = av_gettime_relative();
        close_probe_io(&ctx->local_source);
        OVRA_LOG(kInfo, kTagBluray, "libbluray(ctx): avio_close done (%lld ms)",
                 static_cast<long long>(elapsed_ms(started)));
    }
    bluray_range_cache_close(ctx);
    delete ctx;
    *slot = nullptr;
    OVRA_LOG(kInfo, kTagBluray, "libbluray(ctx): free complete");
}

}  // namespace ovra::media::bluray
