// QueuedSampleRenderer: takes ready sample buffers in presentation order and shows each on its
// Presenter once the control timebase reaches its presentation time, less the presenter's display
// latency (checked every 16 ms on the render queue, and at the moment the next picture falls due
// between two such refreshes, so that a picture is not shown up to a refresh late). Pictures whose
// time has passed together are skipped to the newest. It asks for more data through a request
// block that it runs on the render queue while it has room.
//
// Compressed samples (the Dolby Vision lane's HEVC access units) are handed to the presenter's
// record and decoded, in the order enqueued (decode order), by an HevcSampleDecoder on the decode
// queue, so that a slow picture never holds up the refresh; their pictures join the queue in
// presentation order. Samples still being decoded count against the room. A flush drops them. The
// pictures the decoder holds for reordering are drained when one of them is due, nothing else is
// queued or being decoded and no compressed sample came for kDrainAfterRefreshes refreshes (the
// end of the data); decoding then resumes at a keyframe. A sample that cannot be decoded puts the
// renderer in the failed state with the decoder's text, as a failed display would, and writes one
// "[OVRANativeVideo]" line.
//
// Threads: every method on the render queue, except status(), error_description() and
// copy_displayed_pixel_buffer(), which any thread may call. The decoder lives on the decode queue
// (the render queue itself when none is given). Lifetime: made with make(); its refresh timer and
// decode tasks hold it weakly; the timer ends at stop().
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/video/hevc_sample_decoder.h"
#include "platform/video/presenter.h"
#include "platform/video/sample_buffer.h"
#include "platform/video/serial_queue.h"
#include "platform/video/timebase.h"

namespace ovidra::video {

enum class RendererStatus : std::int64_t { kUnknown = 0, kRendering = 1, kFailed = 2 };

class QueuedSampleRenderer : public std::enable_shared_from_this<QueuedSampleRenderer> {
 public:
  // Refreshes without a compressed sample before the decoder's held pictures are let out.
  static constexpr int kDrainAfterRefreshes = 12;
  static constexpr std::size_t kDefaultCapacity = 16;

  // Room for `capacity` samples not yet shown. `decode_queue` null: compressed samples are decoded
  // on `queue`.
  static std::shared_ptr<QueuedSampleRenderer> make(std::shared_ptr<SerialQueue> queue,
                                                    std::shared_ptr<Timebase> timebase,
                                                    std::shared_ptr<Presenter> presenter,
                                                    std::size_t capacity = kDefaultCapacity,
                                                    std::shared_ptr<SerialQueue> decode_queue = nullptr);

  RendererStatus status() const;
  std::string error_description() const;  // empty unless failed
  bool requires_flush_to_resume_decoding() const;
  // Room for more; also while failed, so that the feeder comes back and flushes.
  bool is_ready_for_more_media_data() const;

  // Ignored while failed.
  void enqueue(Ref<SampleBuffer> sample);
  // Drops the samples not yet shown and clears a failure; the picture on screen stays.
  void flush();
  void flush_and_remove_displayed_image();
  void request_media_data_when_ready(std::function<void()> request);
  void stop_requesting_media_data();
  // The picture on screen (a new reference), or null.
  Ref<PixelBuffer> copy_displayed_pixel_buffer() const;
  // Ends the refresh and the request for good.
  void stop();

  // One refresh; the timer calls it every 16 ms.
  void refresh();
  // The timebase was set or started: what is due now is shown now, not at the next refresh.
  void timebase_changed();
  // Puts the renderer in the failed state, as a failed decode or display would.
  void fail_for_testing(std::string description);

 private:
  QueuedSampleRenderer(std::shared_ptr<SerialQueue> queue, std::shared_ptr<Timebase> timebase,
                       std::shared_ptr<Presenter> presenter, std::size_t capacity,
                       std::shared_ptr<SerialQueue> decode_queue);
  void offer_request();
  // Shows the newest picture due, if any; the timebase's time it went by.
  double show_due_picture();
  // Host seconds until the first queued picture falls due, when it does before the next refresh.
  std::optional<double> wait_for_next_due() const;
  void arm_due_timer();
  void enqueue_compressed(Ref<SampleBuffer> sample);
  // Runs `work` on the decoder (decode queue) unless a flush came after `epoch`; its pictures and
  // failure are taken under the same check.
  template <typename Work>
  void on_decoder(std::uint64_t epoch, Work work);
  // Decode queue: the decoder's output of one step of `epoch`.
  void finish_decoding(std::uint64_t epoch, HevcSampleDecoder::Output out);
  void fail_locked(std::string description);

  std::shared_ptr<SerialQueue> queue_;
  std::shared_ptr<SerialQueue> decode_queue_;
  std::shared_ptr<Timebase> timebase_;
  std::shared_ptr<Presenter> presenter_;
  std::size_t capacity_;
  std::unique_ptr<QueueTimer> refresh_timer_;
  std::unique_ptr<QueueTimer> due_timer_;  // one shot, at the next picture's time
  std::function<void()> request_;
  std::unique_ptr<HevcSampleDecoder> decoder_;  // decode queue only; made at the first compressed sample
  int refreshes_since_compressed_ = 0;

  mutable std::mutex mutex_;  // what other threads read, and the decode queue's hand-over
  std::deque<Ref<SampleBuffer>> queued_;
  Ref<PixelBuffer> displayed_;
  RendererStatus status_ = RendererStatus::kUnknown;
  std::string error_;
  std::uint64_t flush_epoch_ = 0;        // grows at every flush; decode steps of older epochs are dropped
  std::size_t decoding_ = 0;             // decode steps of this epoch handed over and not yet done
  std::optional<double> earliest_held_;  // the decoder's, after its last step of this epoch
};

}  // namespace ovidra::video
