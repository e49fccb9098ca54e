// VideoDeinterlacer: the video lane's libavfilter graph that turns interlaced pictures into
// progressive ones (bwdif, one output frame per input frame, the field order of the frame).
//
// Only frames the decoder flags as interlaced go in; progressive frames bypass it. The graph is
// built for the first interlaced frame and rebuilt when the recorded input description (width,
// height, field parity, pixel format) no longer matches the frame. bwdif holds one frame back to
// look ahead: flush() hands out what it still holds (before a progressive frame and at the end of
// the medium); reset() drops it with the graph (seek flush, decoder reopen, thread exit, or the
// exported reset from any thread).
//
// A frame the graph cannot take (a hardware surface, a format bwdif does not know, a graph that
// fails) goes out as it is decoded; the failure is logged once per input description.
//
// Threads: push/pull/flush run on the video decode thread; reset() from any thread. One leaf
// lock guards the graph; it is never held across a host callback.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/rational.h>
}

#include "core/engine/lock_order.h"
#include "core/engine/thread_annotations.h"

struct AVFilterGraph;
struct AVFilterContext;

namespace ovra::decoding {

// The input a graph was built for. The reset state is all 0 with the pixel format -1 (none).
struct DeinterlaceInput {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bottom_field_first = 0;
    int32_t pixel_format = -1;
    bool operator==(const DeinterlaceInput&) const = default;
};

class VideoDeinterlacer {
  public:
    VideoDeinterlacer() = default;
    ~VideoDeinterlacer() { reset(); }
    VideoDeinterlacer(const VideoDeinterlacer&) = delete;
    VideoDeinterlacer& operator=(const VideoDeinterlacer&) = delete;

    // Whether a decoded frame goes through the graph at all.
    static bool wants(const AVFrame* frame);

    // A graph holds frames of another input description than this frame's: flush and pull them
    // before the push, which builds a new graph.
    bool holds_other_input(const AVFrame* frame) const EXCLUDES(lock_);
    // Takes an interlaced frame (its references move into the graph; `frame` is left empty).
    // false: the graph could not take it; `frame` is untouched and goes out as it is.
    bool push(AVFrame* frame, AVRational time_base) EXCLUDES(lock_);
    // The next progressive frame into `out` (empty on entry), timed in the pushed frames' time
    // base. false: none ready.
    bool pull(AVFrame* out) EXCLUDES(lock_);
    // Ends the graph's input: the frames it holds become pullable, and the next push builds
    // a new graph.
    void flush() EXCLUDES(lock_);
    // Frees the graph and what it holds; the next interlaced frame builds a new one.
    void reset() EXCLUDES(lock_);

    DeinterlaceInput input() const EXCLUDES(lock_);
    bool needs_rebuild() const EXCLUDES(lock_);

  private:
    void free_graph_locked() REQUIRES(lock_);
    bool build_locked(const DeinterlaceInput& input, const AVFrame* frame, AVRational time_base) REQUIRES(lock_);

    mutable ovra::engine::RankedMutex lock_{ovra::engine::LockRank::kLeaf};
    AVFilterGraph* graph_ GUARDED_BY(lock_) = nullptr;
    AVFilterContext* source_ GUARDED_BY(lock_) = nullptr;
    AVFilterContext* sink_ GUARDED_BY(lock_) = nullptr;
    AVRational time_base_ GUARDED_BY(lock_){0, 1};
    DeinterlaceInput input_ GUARDED_BY(lock_);
    bool rebuild_ GUARDED_BY(lock_) = true;
    // The graph's input has ended (flushed): what it holds may still be pulled.
    bool ended_ GUARDED_BY(lock_) = false;
    // The input description whose graph failed (logged once); frames of it bypass the graph.
    DeinterlaceInput failed_ GUARDED_BY(lock_);
    bool has_failed_ GUARDED_BY(lock_) = false;
};

}  // namespace ovra::decoding
