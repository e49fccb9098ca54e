// The range cache's policy, chosen once at open from the source access's cache quota, and the
// cache's creation and freeing.
#include <sys/mman.h>

#include "core/media/bluray/prefetch.h"
#include "core/media/bluray/bluray_diagnostics.h"
#include "core/media/log.h"

namespace ovra::media::bluray {

using ovra::log::kTagBluray;

namespace {

// Decides how much memory the range cache may use and builds the cache accordingly. The quota from
// the demuxer's source-access snapshot goes through bluray_choose_range_cache_policy, which
// settles the window size and whether there is a second window with a worker.
// bluray_range_cache_create then maps the windows, reports the policy and starts the worker, in
// that order, so the worker finds its buffer and policy in place. The windows are owned by
// WindowBuffer, so a cache given up halfway unmaps what it had already mapped.
constexpr int32_t kDefaultCapacity = static_cast<int32_t>(64 * kMiB);
// Counts both windows together: at exactly 16 MiB each one gets 8 MiB.
constexpr int64_t kPrefetchMinTotalQuota = 16 * kMiB;
constexpr int32_t kDefaultTrigger = static_cast<int32_t>(8 * kMiB);

// The result must fit 32 bits; the callers pass less than 16 MiB or at most 64 MiB. 7 MiB becomes
// 6 MiB.
int32_t round_down_to_align(int64_t bytes) { return static_cast<int32_t>(bytes / kAlign * kAlign); }

RangeCachePolicy default_policy(const char* reason) {
    RangeCachePolicy p;
    p.source = "default";
    p.reason = reason;
    p.cache_capacity = kDefaultCapacity;
    p.prefetch = true;
    p.prefetch_capacity = kDefaultCapacity;
    p.effective_quota = 2LL * kDefaultCapacity;
    p.trigger = kDefaultTrigger;
    return p;
}

// cache is the size of each window, so with prefetching the effective quota is twice that. The
// trigger is capped at the window size: a 4 MiB window gets a 4 MiB trigger instead of 8 MiB.
RangeCachePolicy hinted_policy(const char* reason, int32_t cache, bool prefetch) {
    RangeCachePolicy p;
    p.source = "range_hint";
    p.reason = reason;
    p.cache_capacity = cache;
    p.prefetch = prefetch;
    p.prefetch_capacity = prefetch ? cache : 0;
    p.effective_quota = static_cast<int64_t>(cache) + p.prefetch_capacity;
    p.trigger = cache < kDefaultTrigger ? cache : kDefaultTrigger;
    return p;
}

void emit_policy_selected(const BlurayRangeCache& c) {
    OvraDemuxerContext* d = c.source.demuxer;
    if (!d || !d->owner) return;
    // A second snapshot, taken after the one that chose the policy: the generations and counts
    // describe the moment of the report, while the quota is the stored one the choice was based
    // on.
    const SourceAccessRuntimeSnapshot s = ovra_demuxer_source_access_runtime_snapshot(d);
    DiagFields f;
    bluray_diag_add_string(&f, "operation", "bluray_range_cache_policy_selected");
    bluray_diag_add_string(&f, "policy_source", c.policy.source);
    bluray_diag_add_string(&f, "policy_reason", c.policy.reason);
    bluray_diag_add_int64(&f, "input_cache_quota_bytes", c.input_quota);
    bluray_diag_add_int64(&f, "effective_cache_quota_bytes", c.policy.effective_quota);
    bluray_diag_add_int64(&f, "cache_capacity_bytes", c.policy.cache_capacity);
    bluray_diag_add_bool(&f, "prefetch_enabled", c.policy.prefetch);
    bluray_diag_add_int64(&f, "prefetch_capacity_bytes", c.policy.prefetch_capacity);
    bluray_diag_add_int64(&f, "prefetch_trigger_bytes", c.policy.trigger);
    bluray_diag_add_int64(&f, "default_cache_capacity_bytes", kDefaultCapacity);
    bluray_diag_add_int64(&f, "prefetch_min_total_quota_bytes", kPrefetchMinTotalQuota);
    bluray_diag_add_bool(&f, "source_access_has_context", s.bound != 0);
    bluray_diag_add_int64(&f, "url_generation", s.url_generation);
    bluray_diag_add_int64(&f, "range_hint_generation", s.range_hint_generation);
    bluray_diag_add_int64(&f, "startup_range_count", s.startup_ranges);
    bluray_diag_add_int64(&f, "seek_hint_count", s.seek_hints);
    bluray_diag_add_int64(&f, "snapshot_sequence", static_cast<int64_t>(s.sequence));
    bluray_diag_emit(d, "ovra_bluray_range_cache_policy_selected", f);
}

}  // namespace

void WindowUnmap::operator()(uint8_t* data) const {
    // munmap needs the mapped length, which is why the deleter carries it beside the pointer.
    if (data) munmap(data, bytes);
}

WindowBuffer map_window(int32_t bytes) {
    const auto size = static_cast<size_t>(bytes);
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure with MAP_FAILED, which is not null; it is turned into an empty
    // WindowBuffer so that callers can simply test the pointer.
    if (data == MAP_FAILED) return WindowBuffer(nullptr, WindowUnmap{0});
    // A window is written whole by its fetch: huge pages spare one page fault per 4 KiB (a hint;
    // refused where the kernel has none).
    madvise(data, size, MADV_HUGEPAGE);
    return WindowBuffer(static_cast<uint8_t*>(data), WindowUnmap{size});
}

// The tests run from the smallest quota up, each relying on the ones before. 1 MiB is raised to a
// single 2 MiB window, 7 MiB gives one of 6 MiB, 50 MiB gives two of 24 MiB, and 128 MiB or more
// gives two of 64 MiB.
RangeCachePolicy bluray_choose_range_cache_policy(int64_t quota, bool has_source_context) {
    // No quota does not mean no cache: it gives the full default of two 64 MiB windows, and the
    // reason tells whether a source context was bound.
    if (quota <= 0) return default_policy(has_source_context ? "range_hint_quota_absent" : "source_context_absent");
    if (quota < kAlign)
        return hinted_policy("range_hint_quota_clamped_to_minimum", static_cast<int32_t>(kAlign), false);
    if (quota < kPrefetchMinTotalQuota) {
        return hinted_policy("range_hint_quota_prefetch_suppressed", round_down_to_align(quota), false);
    }
    if (quota < 2LL * kDefaultCapacity) {
        const int64_t half = quota / 2 < kDefaultCapacity ? quota / 2 : kDefaultCapacity;
        return hinted_policy("range_hint_quota_window_clamped", round_down_to_align(half), true);
    }
    return hinted_policy("range_hint_quota_default_ceiling", kDefaultCapacity, true);
}

std::unique_ptr<BlurayRangeCache> bluray_range_cache_create(BlurayRemoteSource source) {
    if (source.url.empty()) return nullptr;
    auto cache = std::make_unique<BlurayRangeCache>();
    // Read before source is moved into the cache. Quota and bound flag come from this one
    // snapshot, so they belong together.
    const SourceAccessRuntimeSnapshot s = ovra_demuxer_source_access_runtime_snapshot(source.demuxer);
    cache->source = std::move(source);
    cache->input_quota = s.cache_quota_bytes;
    cache->policy = bluray_choose_range_cache_policy(s.cache_quota_bytes, s.bound != 0);
    cache->cache_buffer = map_window(cache->policy.cache_capacity);
    if (!cache->cache_buffer) return nullptr;
    if (cache->policy.prefetch) {
        cache->prefetch_buffer = map_window(cache->policy.prefetch_capacity);
        // Returning here destroys the unfinished cache, which unmaps the primary window as well.
        if (!cache->prefetch_buffer) return nullptr;
    }
    // Emitted before the worker starts, and with neither of the cache's locks held.
    emit_policy_selected(*cache);
    const RangeCachePolicy& p = cache->policy;
    if (!p.prefetch) {
        OVRA_LOG(kInfo, kTagBluray,
                 "libbluray(prefetch): disabled by range cache policy source=%s reason=%s primary=%dMB quota=%lldMB "
                 "input_quota=%lld",
                 p.source, p.reason, static_cast<int>(p.cache_capacity / kMiB),
                 static_cast<long long>(p.effective_quota / kMiB), static_cast<long long>(cache->input_quota));
    } else if (bluray_start_prefetch_worker(cache.get())) {
        OVRA_LOG(kDebug, kTagBluray,
                 "libbluray(prefetch): thread started, policy=%s reason=%s primary=%dMB prefetch=%dMB quota=%lldMB",
                 p.source, p.reason, static_cast<int>(p.cache_capacity / kMiB),
                 static_cast<int>(p.prefetch_capacity / kMiB), static_cast<long long>(p.effective_quota / kMiB));
    }
    return cache;
}

// The body runs before the members are destroyed, so the worker is joined while the windows, locks
// and source it uses still exist. It also runs for a cache whose worker never started.
BlurayRangeCache::~BlurayRangeCache() { bluray_stop_prefetch_worker(this); }

void bluray_range_cache_free(std::unique_ptr<BlurayRangeCache>* cache) {
    if (cache) cache->reset();
}

}  // namespace ovra::media::bluray
