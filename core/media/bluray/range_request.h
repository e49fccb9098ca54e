// One HTTP range request of the cache that its reader can leave at once.
//
// FFmpeg asks an interrupt callback only between its network polls, 100 ms apart: a reader
// blocked in avio_open2 or avio_read stays that long after an abort. So the request runs on a
// helper thread of its own while the reader waits, looking at the fetch's interrupt reason
// (bluray_http_fetch_interrupt_reason) every 2 ms. When one is set the reader leaves: from then
// on the helper writes nothing more into the reader's buffer (it reads through a chunk of its own
// and copies each chunk under the lock the reader takes to leave), its FFmpeg callback answers
// "interrupted" without touching the cache again, and it closes its request and ends by itself
// at FFmpeg's next poll. The library stays mapped for such a helper.
//
// Threads: any thread that fetches for the cache (a reader, a segment worker, the prefetch
// worker); the helper is the request's own. Without a helper thread the request runs inline.
#pragma once

#include <cstdint>

#include "core/media/bluray/range_cache_state.h"

struct AVDictionary;

namespace ovra::media::bluray {

struct RangeRequestOutcome {
    bool opened = false;     // avio_open2 gave a byte stream
    int32_t open_ret = 0;    // avio_open2's return
    int32_t got = 0;         // bytes written into the buffer
    int32_t read_error = 0;  // the failing avio_read's return, 0 when none failed
    uint32_t interrupt = 0;  // the interrupt reason that ended the request, 0 none
    bool left = false;       // the reader left the request behind
};

// Requests `length` bytes of the cache's URL into `buffer` with `options` (consumed; they name the
// range). Reading stops at the length, at an empty read, at a read error or at an interrupt reason.
RangeRequestOutcome run_range_request(BlurayRangeCache* cache, const RangePrecacheRuntimeSnapshot& entry,
                                      uint8_t* buffer, int32_t length, AVDictionary* options);

}  // namespace ovra::media::bluray
