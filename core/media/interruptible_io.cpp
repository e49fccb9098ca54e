/*
 * Runs the blocking calls of an open on a helper thread and lets the opening thread walk away from
 * one that an abort has overtaken. run_interruptible queues a call; if the wait is cut, it queues
 * the cleanup and the release of the media IO behind that call, then detaches the gate. The queue
 * and the gate are shared objects, so they last until the helper is finished with them. The
 * pending-seek functions are a separate timer that tells a stalled read from a moving one.
 */
#include "core/media/interruptible_io.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/media/bluray/bluray_context.h"
#include "core/media/iso_router.h"
#include "core/media/sacd/sacd_reader.h"
#include "core/media/log.h"

namespace ovra::media {

using ovra::log::kTagDemuxer;

void InterruptGate::detach() {
    detached_.store(true);
    while (readers_.load() != 0) std::this_thread::yield();  // a reader holds it for a few loads
}

int InterruptGate::poll(void* opaque) {
    auto* gate = static_cast<InterruptGate*>(opaque);
    if (gate->detached_.load()) return 1;
    // Raised before the second look at detached_. If detach stores its flag after that look, it
    // sees this reader and waits; if before, the look sees the flag and the demuxer is not
    // touched.
    gate->readers_.fetch_add(1);
    const int interrupted = gate->detached_.load() ? 1 : ovra_demuxer_interrupt_cb(gate->demuxer_);
    gate->readers_.fetch_sub(1);
    return interrupted;
}

// Held jointly by the IoThread and the helper's lambda, so it survives a detached helper. queued
// and done are running totals: the third push gets ticket 3, finished once done reaches 3, because
// work runs in order.
struct IoThread::Queue {
    std::mutex mutex;
    std::condition_variable work_queued;
    std::condition_variable work_done;
    std::deque<std::function<void()>> work;
    uint64_t queued = 0;
    uint64_t done = 0;
    bool stopping = false;

    void serve() {
        std::unique_lock lock(mutex);
        for (;;) {
            work_queued.wait(lock, [&] { return !work.empty() || stopping; });
            // Stopping ends the loop only once the queue is empty, so cleanup posted after an
            // abandoned call still runs.
            if (work.empty()) return;
            std::function<void()> next = std::move(work.front());
            work.pop_front();
            // Unlocked while the work runs so the waiter can time out, poll for an abort and queue
            // more.
            lock.unlock();
            next();
            next = nullptr;  // what it captured goes here, off the lock
            lock.lock();
            ++done;
            work_done.notify_all();
        }
    }

    uint64_t push(std::function<void()> next) {
        std::lock_guard lock(mutex);
        work.push_back(std::move(next));
        work_queued.notify_one();
        return ++queued;
    }
};

IoThread::IoThread() : queue_(std::make_shared<Queue>()) {
    thread_ = std::thread([queue = queue_] { queue->serve(); });
}

void keep_library_mapped() {
    static std::once_flag once;
    std::call_once(once, [] {
        Dl_info self{};
        if (dladdr(reinterpret_cast<void*>(&keep_library_mapped), &self) == 0 || self.dli_fname == nullptr) return;
        // RTLD_NOLOAD adds the no-delete flag to the copy already loaded instead of loading
        // another.
        if (dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) == nullptr)
            OVRA_LOG(kWarning, kTagDemuxer, "library could not be kept mapped for an abandoned read");
    });
}

IoThread::~IoThread() {
    {
        std::lock_guard lock(queue_->mutex);
        queue_->stopping = true;
        queue_->work_queued.notify_one();
    }
    if (abandoned_) {
        // Must precede the detach: from then on nothing waits for the helper, which still runs
        // this library's code.
        keep_library_mapped();
        thread_.detach();  // it frees what the abandoned call used, then ends
    } else {
        thread_.join();
    }
}

bool IoThread::run(OvraDemuxerContext* demuxer, std::function<void()> call) {
    if (abandoned_) return false;
    constexpr auto kInterruptPoll = std::chrono::milliseconds(2);
    const uint64_t ticket = queue_->push(std::move(call));
    std::unique_lock lock(queue_->mutex);
    while (!queue_->work_done.wait_for(lock, kInterruptPoll, [&] { return queue_->done >= ticket; })) {
        // Released during the callback so the helper can finish and count meanwhile; hence done is
        // compared again before the call is given up.
        lock.unlock();
        const bool interrupted = ovra_demuxer_interrupt_cb(demuxer) != 0;
        lock.lock();
        if (interrupted && queue_->done < ticket) {
            abandoned_ = true;
            return false;
        }
    }
    return true;
}

void IoThread::post(std::function<void()> work) { queue_->push(std::move(work)); }

OpenIoScope::OpenIoScope(OvraDemuxerContext* demuxer) : demuxer_(demuxer) {
    demuxer_->interrupt_gate = std::make_shared<InterruptGate>(demuxer_);
    demuxer_->io_thread = &thread_;
}

// The body runs before thread_ is destroyed, so the demuxer no longer points at a helper that is
// ending. The gate stays, since FFmpeg objects made during the open hold its address.
OpenIoScope::~OpenIoScope() { demuxer_->io_thread = nullptr; }

bool pending_seek_interrupts(OvraDemuxerContext* demuxer, int64_t now_us) {
    // Longer than any read from a disk or an answering server takes between two of its chunks,
    // shorter than one network poll (100 ms), so a stalled read still ends at the next poll.
    constexpr int64_t kStalledUs = 50'000;
    DemuxerOpenState& s = demuxer->open;
    const int64_t pos = s.format && s.format->pb ? s.format->pb->pos : -1;
    // Zero stands for no watch running, hence the floor of 1 below. With the position unchanged
    // since a first look at 1,000,000, a look at 1,049,999 returns false and one at 1,050,000
    // returns true; a moved position starts over.
    const int64_t since = s.seek_watch_since_us.load(std::memory_order_relaxed);
    if (since == 0 || s.seek_watch_pos.load(std::memory_order_relaxed) != pos) {
        s.seek_watch_pos.store(pos, std::memory_order_relaxed);
        s.seek_watch_since_us.store(std::max<int64_t>(now_us, 1), std::memory_order_relaxed);
        return false;
    }
    return now_us - since >= kStalledUs;
}

void restart_pending_seek_watch(OvraDemuxerContext* demuxer) {
    demuxer->open.seek_watch_since_us.store(0, std::memory_order_relaxed);
}

AVIOInterruptCB demuxer_interrupt_callback(OvraDemuxerContext* demuxer) {
    if (demuxer->interrupt_gate) return demuxer->interrupt_gate->callback();
    return {[](void* opaque) { return static_cast<int>(ovra_demuxer_interrupt_cb(opaque)); }, demuxer};
}

bool run_interruptible(OvraDemuxerContext* demuxer, std::function<void()> call, std::function<void()> cleanup) {
    IoThread* thread = demuxer->io_thread;
    if (!thread) {
        call();
        return true;
    }
    if (thread->run(demuxer, std::move(call))) return true;
    if (cleanup) thread->post(std::move(cleanup));
    // The open has failed; what it made so far may be in the call's hands, so it all goes there.
    auto left = std::make_shared<DemuxerOpenState>();
    DemuxerOpenState& s = demuxer->open;
    // Exchanged rather than copied: the demuxer must find nothing left to free when it closes.
    left->format = std::exchange(s.format, nullptr);
    left->custom_avio = std::exchange(s.custom_avio, nullptr);
    left->custom_io_context = std::exchange(s.custom_io_context, nullptr);
    left->custom_io = std::exchange(s.custom_io, kNoCustomIo);
    // The captured gate stays alive until the format and its IO are closed, as their callbacks
    // hold its raw address.
    thread->post([left, gate = demuxer->interrupt_gate] {
        close_format(*left);
        free_custom_io(*left);
    });
    if (demuxer->interrupt_gate) demuxer->interrupt_gate->detach();
    OVRA_LOG(kInfo, kTagDemuxer, "open interrupted: blocking IO left to end on its own");
    return false;
}

bool open_abandoned(const OvraDemuxerContext* demuxer) { return demuxer->io_thread && demuxer->io_thread->abandoned(); }

void close_format(DemuxerOpenState& s) {
    if (!s.format) return;
    if (s.custom_avio) s.format->pb = nullptr;  // ours to free, not FFmpeg's
    avformat_close_input(&s.format);
}

void free_custom_io(DemuxerOpenState& s) {
    if (s.custom_io == kSacdReader) {
        sacd::sacd_ctx_free(&s.custom_io_context);
    } else if (s.custom_io == kBlurayReader) {
        auto* reader = static_cast<ovra::media::bluray::BlurayStreamContext*>(s.custom_io_context);
        ovra::media::bluray::bluray_ctx_free(&reader);
    } else {
        free_iso_slice(s.custom_io_context);
    }
    s.custom_io_context = nullptr;
    if (s.custom_avio) ovra_custom_avio_context_free(&s.custom_avio);
    s.custom_io = kNoCustomIo;
}

}  // namespace ovra::media
