// Building a cache window in a buffer that still holds bytes of an earlier fetch: what of them
// the new window keeps, and the network fetches of the gaps around them. A byte the buffer holds
// is never asked for again.
extern "C" {
#include <libavutil/time.h>
}

#include <algorithm>
#include <cstring>

#include "core/media/bluray/range_cache_state.h"
#include "core/media/log.h"

namespace ovra::media::bluray {

using ovra::log::kTagBluray;

namespace {

// Adds a later gap's fetch to the result of the earlier ones.
void add_fetch(BlurayFetchResult* total, const BlurayFetchResult& gap, bool first) {
    if (first) {
        *total = gap;
        return;
    }
    // Byte counts add up over both gaps, while segments keeps the larger of the two and the
    // completion time is the later gap's.
    total->requested += gap.requested;
    total->fetched += gap.fetched;
    total->segments = std::max(total->segments, gap.segments);
    total->completed_at_us = gap.completed_at_us;
    // A gap without a failure leaves the error fields of an earlier one standing.
    if (gap.failure_reason != 0) {
        total->av_error = gap.av_error;
        total->error_number = gap.error_number;
        total->terminal_ret = gap.terminal_ret;
        total->failure_reason = gap.failure_reason;
    }
}

}  // namespace

WindowPlan bluray_plan_window(int64_t base, int64_t end, const HeldWindow& held, int32_t capacity) {
    WindowPlan plan;
    plan.base = base;
    plan.end = end;
    // A held window that starts exactly at end passes, because it can still extend the plan below.
    if (held.valid < 1 || held.end() <= base || held.base > end) return plan;
    // With base 100, end 200, held bytes 150 to 260 and capacity 200, the end grows to 260 (160
    // bytes fit), so only 100 to 150 is left to fetch.
    if (held.end() > end && held.end() - base <= capacity) plan.end = held.end();
    plan.keep_first = std::max(base, held.base);
    plan.keep_last = std::min(plan.end, held.end());
    if (plan.keep_last < plan.keep_first) plan.keep_last = plan.keep_first;
    return plan;
}

// Returns the bytes usable without a hole from plan.base on, or the front fetch's own result when
// that falls short.
int32_t bluray_assemble_window(BlurayRangeCache* c, uint8_t* buffer, const WindowPlan& plan, const HeldWindow& held,
                               const RangePrecacheRuntimeSnapshot& entry, BlurayFetchResult* result) {
    const int32_t kept = plan.kept();
    if (kept < 1) return bluray_http_fetch_range(c, plan.base, buffer, plan.length(), entry, result);
    // Must run before the front fetch, which overwrites the start of the buffer where held bytes
    // may still lie. Source and destination can overlap, hence memmove.
    std::memmove(buffer + (plan.keep_first - plan.base), buffer + (plan.keep_first - held.base),
                 static_cast<size_t>(kept));
    const auto front = static_cast<int32_t>(plan.keep_first - plan.base);
    const auto back = static_cast<int32_t>(plan.end - plan.keep_last);
    OVRA_LOG(kInfo, kTagBluray,
             "ovra_bluray_http_window_kept_held_bytes base=%lld end=%lld kept_offset=%lld kept_bytes=%d "
             "front_fetch_bytes=%d back_fetch_bytes=%d",
             static_cast<long long>(plan.base), static_cast<long long>(plan.end),
             static_cast<long long>(plan.keep_first), kept, front, back);
    *result = BlurayFetchResult{};
    // This stamp survives only when the kept bytes fill the whole window; otherwise the first
    // gap's result replaces it.
    result->completed_at_us = av_gettime_relative();
    bool first = true;
    if (front > 0) {
        BlurayFetchResult gap;
        const int32_t got = bluray_http_fetch_range(c, plan.base, buffer, front, entry, &gap);
        add_fetch(result, gap, first);
        first = false;
        // The kept bytes lie behind the hole, so they are not counted and the back gap is not
        // fetched.
        if (got < front) return got;
    }
    if (back > 0) {
        BlurayFetchResult gap;
        const int32_t got =
            bluray_http_fetch_range(c, plan.keep_last, buffer + (plan.keep_last - plan.base), back, entry, &gap);
        add_fetch(result, gap, first);
        // Front and kept bytes stay usable, so an error code counts as zero bytes here and shows
        // only in result.
        if (got < back) return front + kept + std::max(got, 0);
    }
    return plan.length();
}

}  // namespace ovra::media::bluray
