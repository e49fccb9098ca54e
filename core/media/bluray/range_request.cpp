/*
 * Runs one range request on two threads that share a reference-counted Request. run_range_request
 * starts serve on a helper and wakes every 2 ms to test the interrupt reason, while serve opens
 * the URL, reads chunk by chunk and copies each chunk into the buffer under the lock. Whoever
 * takes the lock first settles the end: serve by setting done, after which the helper is joined,
 * or the reader through leave, after which it is detached.
 */
#include "core/media/bluray/range_request.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/media/interruptible_io.h"

namespace ovra::media::bluray {
namespace {

constexpr int32_t kChunk = 256 * 1024;
constexpr auto kInterruptPoll = std::chrono::milliseconds(2);

// Shared by the reader and the helper; the helper keeps it alive after the reader left.
struct Request {
    BlurayRangeCache* cache = nullptr;
    RangePrecacheRuntimeSnapshot stamp{};
    int32_t length = 0;
    AVDictionary* options = nullptr;

    std::mutex lock;  // guards the fields below and every write into `target`
    std::condition_variable finished;
    uint8_t* target = nullptr;
    RangeRequestOutcome outcome;
    bool done = false;

    std::atomic<bool> left{false};
    std::atomic<int> readers{0};  // helper calls reading the cache right now

    ~Request() { av_dict_free(&options); }

    // The helper's view of the interrupt reason: the cache is read only while the reader waits.
    uint32_t reason() {
        const auto aborted = static_cast<uint32_t>(FetchFailure::kAborted);
        if (left.load()) return aborted;
        // The count goes up before `left` is tested a second time. Since leave sets `left` first
        // and then waits for zero, either this call sees it or leave waits for this call;
        // otherwise the cache could be read after leave returned.
        readers.fetch_add(1);
        const uint32_t r = left.load() ? aborted : bluray_http_fetch_interrupt_reason(cache, stamp);
        readers.fetch_sub(1);
        return r;
    }

    // false when the request finished first.
    bool leave(uint32_t why) {
        {
            std::lock_guard guard(lock);
            if (done) return false;
            left.store(true);
            outcome.interrupt = why;
            outcome.left = true;
        }
        while (readers.load() != 0) std::this_thread::yield();  // a reader holds it for a few loads
        return true;
    }
};

// FFmpeg's interrupt callback of the request.
int bluray_http_interrupt_cb(void* opaque) { return static_cast<Request*>(opaque)->reason() != 0; }

void serve(const std::shared_ptr<Request>& r, const char* url) {
    const AVIOInterruptCB callback{&bluray_http_interrupt_cb, r.get()};
    AVIOContext* io = nullptr;
    const int open = avio_open2(&io, url, AVIO_FLAG_READ, &callback, &r->options);
    {
        std::lock_guard guard(r->lock);
        r->outcome.open_ret = open;
        r->outcome.opened = open >= 0 && io;
    }
    std::vector<uint8_t> chunk;
    if (open >= 0 && io) chunk.resize(static_cast<size_t>(std::min(r->length, kChunk)));
    int32_t got = 0;
    while (open >= 0 && io && got < r->length) {
        if (const uint32_t why = r->reason(); why != 0) {
            std::lock_guard guard(r->lock);
            if (!r->outcome.left) r->outcome.interrupt = why;
            break;
        }
        // The last request is cut to what remains: a length of 600 KiB is asked for as 256, 256
        // and 88 KiB. The network read stays outside the lock, so leave does not wait for it.
        const int n = avio_read(io, chunk.data(), std::min(r->length - got, kChunk));
        if (n == 0 || n == AVERROR_EOF) break;
        std::lock_guard guard(r->lock);
        // Tested under the lock in which leave sets it, so no copy starts once the reader has
        // taken its buffer back.
        if (r->left.load()) break;
        if (n < 0) {
            r->outcome.read_error = n;
            r->outcome.interrupt = r->reason();
            break;
        }
        std::copy_n(chunk.data(), n, r->target + got);
        got += n;
        r->outcome.got = got;
    }
    avio_closep(&io);
    std::lock_guard guard(r->lock);
    r->done = true;
    r->finished.notify_all();
}

}  // namespace

RangeRequestOutcome run_range_request(BlurayRangeCache* cache, const RangePrecacheRuntimeSnapshot& entry,
                                      uint8_t* buffer, int32_t length, AVDictionary* options) {
    auto r = std::make_shared<Request>();
    r->cache = cache;
    r->stamp = entry;
    r->length = length;
    // The request owns the options from here; what avio_open2 leaves in them is freed with the
    // last reference.
    r->options = options;
    r->target = buffer;
    // Copied because a detached helper may outlive the cache that holds the URL.
    const std::string url = cache->source.url;
    std::thread helper;
    try {
        helper = std::thread([r, url] { serve(r, url.c_str()); });
    } catch (const std::system_error&) {
        serve(r, url.c_str());
        return r->outcome;
    }
    std::unique_lock lock(r->lock);
    while (!r->finished.wait_for(lock, kInterruptPoll, [&] { return r->done; })) {
        lock.unlock();
        const uint32_t why = bluray_http_fetch_interrupt_reason(cache, entry);
        // When leave returns false the helper finished in the meantime: the next wait_for returns
        // at once and the complete outcome is used.
        if (why != 0 && r->leave(why)) {
            lock.lock();
            const RangeRequestOutcome outcome = r->outcome;
            lock.unlock();
            keep_library_mapped();
            helper.detach();
            return outcome;
        }
        lock.lock();
    }
    const RangeRequestOutcome outcome = r->outcome;
    lock.unlock();
    helper.join();
    return outcome;
}

}  // namespace ovra::media::bluray
