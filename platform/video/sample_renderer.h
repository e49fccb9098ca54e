// QueuedSampleRenderer: takes ready sample buffers in presentation order and shows each on its
// Presenter once the control timebase reaches its presentation time (checked every 16 ms on the
// render queue, the display's refresh). Pictures whose time has passed together are skipped to the
// newest. It asks for more data through a request block that it runs on the render queue while it
// has room.
//
// Compressed samples (the Dolby Vision lane's HEVC access units) are handed to the presenter's
// record and decoded at once, in the order enqueued (decode order), by an HevcSampleDecoder; their
// pictures join the queue in presentation order. Pictures the decoder holds for reordering are
// drained when one of them is due, nothing else is queued and no compressed sample came for three
// refreshes (the end of the data, or a producer far behind); decoding then resumes at a keyframe. A sample that cannot be decoded puts the
// renderer in the failed state with the decoder's text, as a failed display would, and writes one
// "[OVRANativeVideo]" line.
//
// Threads: every method on the render queue, except status() and copy_displayed_pixel_buffer(),
// which any thread may call. Lifetime: made with make(); its refresh timer holds it weakly and ends
// at stop().
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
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
  // Room for `capacity` samples not yet shown.
  static std::shared_ptr<QueuedSampleRenderer> make(std::shared_ptr<SerialQueue> queue,
                                                    std::shared_ptr<Timebase> timebase,
                                                    std::shared_ptr<Presenter> presenter, std::size_t capacity = 16);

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
  // Puts the renderer in the failed state, as a failed decode or display would.
  void fail_for_testing(std::string description);

 private:
  QueuedSampleRenderer(std::shared_ptr<SerialQueue> queue, std::shared_ptr<Timebase> timebase,
                       std::shared_ptr<Presenter> presenter, std::size_t capacity);
  void offer_request();
  void enqueue_compressed(const SampleBuffer& sample);
  // Queues decoded pictures by presentation time; ignored while failed.
  void queue_pictures(std::vector<Ref<SampleBuffer>> pictures);
  void fail(std::string description);

  std::shared_ptr<SerialQueue> queue_;
  std::shared_ptr<Timebase> timebase_;
  std::shared_ptr<Presenter> presenter_;
  std::size_t capacity_;
  std::unique_ptr<QueueTimer> refresh_timer_;
  std::function<void()> request_;
  std::unique_ptr<HevcSampleDecoder> decoder_;  // made at the first compressed sample
  int refreshes_since_compressed_ = 0;

  mutable std::mutex mutex_;  // what other threads read
  std::deque<Ref<SampleBuffer>> queued_;
  Ref<PixelBuffer> displayed_;
  RendererStatus status_ = RendererStatus::kUnknown;
  std::string error_;
};

}  // namespace ovidra::video
