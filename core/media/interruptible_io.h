// Blocking FFmpeg calls of an open that an abort can leave at once.
//
// FFmpeg asks an object's interrupt callback only between its network polls, which are 100 ms
// apart, and nowhere when no callback was installed; a thread inside avformat_open_input or
// avio_read may stay there that long after an abort. Two pieces bound the open:
//
// - InterruptGate is the interrupt callback's opaque for every FFmpeg object the demuxer makes.
//   While attached it answers ovra_demuxer_interrupt_cb for its demuxer. Once detached it
//   interrupts every call and never touches the demuxer again, so objects that outlive the
//   demuxer (a call an abort left behind) stay safe. One gate per open, kept by the demuxer.
// - IoThread runs the open's blocking calls one at a time on one helper thread while the opening
//   thread waits for each. The waiter looks at the demuxer's interrupt state every 2 ms: the abort
//   flag is a byte the engine stores without notifying anyone, so there is no condition to wait
//   on. When it fires the waiter leaves: the call goes on alone with everything it may use (its
//   own objects and all media IO the open made so far), frees it once FFmpeg gives up (at its next
//   poll, the gate being detached), and the helper ends by itself.
//
// Threads: an IoThread is driven by the one thread that runs the open; the gate's callback runs
// on whichever thread calls FFmpeg.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

extern "C" {
#include <libavformat/avio.h>
}

#include "core/media/demuxer_context.h"

namespace ovra::media {

class InterruptGate {
  public:
    explicit InterruptGate(OvraDemuxerContext* demuxer) : demuxer_(demuxer) {}
    InterruptGate(const InterruptGate&) = delete;
    InterruptGate& operator=(const InterruptGate&) = delete;

    AVIOInterruptCB callback() { return {&InterruptGate::poll, this}; }
    // From now on every call is interrupted; returns once no callback still reads the demuxer.
    void detach();

  private:
    static int poll(void* opaque);

    OvraDemuxerContext* const demuxer_;
    std::atomic<bool> detached_{false};
    std::atomic<int> readers_{0};
};

class IoThread {
  public:
    IoThread();
    // Joins the idle helper, or lets it finish alone after an abandoned call.
    ~IoThread();
    IoThread(const IoThread&) = delete;
    IoThread& operator=(const IoThread&) = delete;

    // Runs `call` on the helper and waits. false when `demuxer`'s interrupt fired first (or an
    // earlier call was abandoned): the caller must then leave alone whatever the call uses.
    bool run(OvraDemuxerContext* demuxer, std::function<void()> call);
    // Queues `work` behind the calls already queued, without waiting.
    void post(std::function<void()> work);
    bool abandoned() const { return abandoned_; }

  private:
    struct Queue;
    std::shared_ptr<Queue> queue_;
    std::thread thread_;
    bool abandoned_ = false;
};

// The demuxer's gate and IO thread for the length of one open (see ovra_demuxer_open).
class OpenIoScope {
  public:
    explicit OpenIoScope(OvraDemuxerContext* demuxer);
    ~OpenIoScope();
    OpenIoScope(const OpenIoScope&) = delete;
    OpenIoScope& operator=(const OpenIoScope&) = delete;

  private:
    OvraDemuxerContext* const demuxer_;
    IoThread thread_;
};

// Whether a pending seek ends the blocking call now. A read that is moving bytes is left to end
// by itself, which takes at most one packet: cut, it hands FFmpeg a truncated sample (an MP4
// sample read short comes back as a corrupt packet and the rest of it is gone). A read whose IO
// has stood still for a while is waiting on its input, and that wait the seek ends.
bool pending_seek_interrupts(OvraDemuxerContext* demuxer, int64_t now_us);
// A new read starts with no wait seen.
void restart_pending_seek_watch(OvraDemuxerContext* demuxer);

// The interrupt callback for an FFmpeg object of this demuxer: its gate when it has one, else
// ovra_demuxer_interrupt_cb itself.
AVIOInterruptCB demuxer_interrupt_callback(OvraDemuxerContext* demuxer);

// Runs a blocking FFmpeg call where an abort can leave it: on the open's IO thread, or inline
// when no open is running. false when it was left: `cleanup` (which frees the call's own
// objects) and the release of the demuxer's media IO then run on the helper after the call, and
// the gate is detached. The caller returns the failure its FFmpeg call would have given.
bool run_interruptible(OvraDemuxerContext* demuxer, std::function<void()> call, std::function<void()> cleanup = {});
// True once a call of this open was left.
bool open_abandoned(const OvraDemuxerContext* demuxer);
// A call that was left returns into this library whenever its read ends, perhaps long after the
// host has closed the library: from the first such call on it stays mapped for the process.
void keep_library_mapped();

// The two halves of freeing an open's media IO, in this order (close logs around each): the
// format context (its IO detached first when the IO is ours), then the custom IO and its reader.
void close_format(DemuxerOpenState& state);
void free_custom_io(DemuxerOpenState& state);

}  // namespace ovra::media
