// The disc context's door to its range cache: builds the cache from the context's source facts
// and forwards the block reader, the read phases, the seek warm-up and the abort to it.
#include <limits>

#include "core/media/bluray/prefetch.h"

namespace ovra::media::bluray {

// Connects a disc context to its range cache: it builds the cache from the context's source facts,
// owns it through the raw pointer ctx->cache and forwards calls to it. Open expects a context
// without a cache, because it overwrites the pointer. The forwarding calls accept a null context
// or a missing cache and then answer with a neutral value or, for block reads, -1.
bool bluray_range_cache_open(BlurayStreamContext* ctx) {
    if (!ctx) return false;
    BlurayRemoteSource source;
    source.demuxer = ctx->demuxer;
    source.external_abort = ctx->external_abort;
    source.url = ctx->url;
    source.user_agent = ctx->user_agent;
    source.cookies = ctx->cookies;
    source.headers = ctx->headers;
    source.reconnect_retries = ctx->reconnect_retries;
    source.disc_size = ctx->disc_size;
    ctx->cache = bluray_range_cache_create(std::move(source)).release();
    return ctx->cache != nullptr;
}

void bluray_range_cache_close(BlurayStreamContext* ctx) {
    if (!ctx || !ctx->cache) return;
    // Takes ownership back from the raw pointer and clears it before the cache is freed, so the
    // context no longer refers to a cache that is being torn down.
    std::unique_ptr<BlurayRangeCache> cache(ctx->cache);
    ctx->cache = nullptr;
    bluray_range_cache_free(&cache);
}

int32_t bluray_range_cache_prefetch_started(const BlurayStreamContext* ctx) {
    if (!ctx || !ctx->cache) return 0;
    // worker_started is read under the prefetch lock, whereas the abort flag below is atomic and
    // needs none.
    std::lock_guard lock(ctx->cache->prefetch_lock);
    return ctx->cache->worker_started ? 1 : 0;
}

int32_t bluray_range_cache_abort_requested(const BlurayStreamContext* ctx) {
    return ctx && ctx->cache && ctx->cache->abort.load() ? 1 : 0;
}

int bluray_range_cache_read_blocks(BlurayStreamContext* ctx, uint8_t* buffer, int64_t first_block, int block_count) {
    // The cache's reader takes 32-bit block numbers, so a larger one such as 2147483648 is refused
    // before the cast could change it.
    if (!ctx || !ctx->cache || first_block > std::numeric_limits<int32_t>::max()) return -1;
    const int got = bluray_http_read_blocks(ctx->cache, buffer, static_cast<int32_t>(first_block), block_count);
    // Checked after every read, successful or not, because a read can deliver some blocks and
    // still have met a stale source. The context's flag is set here but not cleared.
    if (bluray_consume_range_cache_stale(ctx->cache)) ctx->source_access_stale.store(1);
    return got;
}

ReadPhaseEntry bluray_range_cache_read_phase_entry(BlurayStreamContext* ctx) {
    return ctx && ctx->cache ? bluray_read_phase_snapshot(ctx->cache) : ReadPhaseEntry{};
}

void bluray_range_cache_note_title_data(BlurayStreamContext* ctx, const ReadPhaseEntry& entry, const char* source,
                                        bool log_deferral) {
    if (ctx && ctx->cache) bluray_note_title_read_success(ctx->cache, entry, source, log_deferral);
}

void bluray_range_cache_enter_seek_recovery(BlurayStreamContext* ctx, const char* source) {
    if (ctx && ctx->cache) bluray_enter_seek_recovery_phase(ctx->cache, source);
}

int bluray_range_cache_warm_seek(BlurayStreamContext* ctx, int64_t byte_position) {
    // Without a cache there is nothing to warm, so the result is 0, the same as success.
    return ctx && ctx->cache ? bluray_seek_warm_cache(ctx->cache, byte_position) : 0;
}

int32_t bluray_range_cache_capacity(const BlurayStreamContext* ctx) {
    return ctx && ctx->cache ? ctx->cache->policy.cache_capacity : 0;
}

void bluray_abort_prefetch(BlurayStreamContext* ctx) {
    if (ctx && ctx->cache) bluray_abort_prefetch_worker(ctx->cache);
}

}  // namespace ovra::media::bluray
