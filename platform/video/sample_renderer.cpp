/*
 * Passes samples from a feeder to a presenter, timed by a timebase. Uncompressed samples join the
 * queue directly, while compressed ones go through on_decoder() to the decode queue and return as
 * pictures in finish_decoding(). The refresh timer and a one-shot due timer both end in
 * show_due_picture(), which empties the queue from the front. State shared between threads sits
 * under mutex_, and the flush epoch lets work begun before a flush be recognised and dropped.
 * Timers, the request and the refresh counter have no lock and rely on the render queue.
 */
#include "platform/video/sample_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ovidra::video {
namespace {

// Both the refresh period and the limit in wait_for_next_due(): a picture due this far ahead or
// later is left to the next refresh.
constexpr QueueDuration kRefresh = std::chrono::milliseconds(16);

double presentation_seconds(const Ref<SampleBuffer>& sample) { return sample->timing().presentation.seconds(); }

}  // namespace

std::shared_ptr<QueuedSampleRenderer> QueuedSampleRenderer::make(std::shared_ptr<SerialQueue> queue,
                                                                 std::shared_ptr<Timebase> timebase,
                                                                 std::shared_ptr<Presenter> presenter,
                                                                 std::size_t capacity,
                                                                 std::shared_ptr<SerialQueue> decode_queue) {
  std::shared_ptr<QueuedSampleRenderer> renderer(
      new QueuedSampleRenderer(queue, std::move(timebase), std::move(presenter), capacity, std::move(decode_queue)));
  // The timer holds a weak pointer because the renderer owns the timer; a strong one would form a
  // cycle and keep both alive.
  std::weak_ptr<QueuedSampleRenderer> weak = renderer;
  renderer->refresh_timer_ = queue->start_timer(kRefresh, kRefresh, std::chrono::milliseconds(3), [weak] {
    if (auto self = weak.lock()) self->refresh();
  });
  return renderer;
}

QueuedSampleRenderer::QueuedSampleRenderer(std::shared_ptr<SerialQueue> queue, std::shared_ptr<Timebase> timebase,
                                           std::shared_ptr<Presenter> presenter, std::size_t capacity,
                                           std::shared_ptr<SerialQueue> decode_queue)
    : queue_(std::move(queue)),
      decode_queue_(decode_queue ? std::move(decode_queue) : queue_),
      timebase_(std::move(timebase)),
      presenter_(std::move(presenter)),
      capacity_(capacity) {}

RendererStatus QueuedSampleRenderer::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::string QueuedSampleRenderer::error_description() const {
  std::lock_guard lock(mutex_);
  return error_;
}

bool QueuedSampleRenderer::requires_flush_to_resume_decoding() const { return status() == RendererStatus::kFailed; }

bool QueuedSampleRenderer::is_ready_for_more_media_data() const {
  std::lock_guard lock(mutex_);
  // With a capacity of 16, 10 queued and 5 decoding leave room for one more; 10 and 6 do not.
  return queued_.size() + decoding_ < capacity_;
}

void QueuedSampleRenderer::enqueue(Ref<SampleBuffer> sample) {
  if (!sample) return;
  if (sample->is_compressed()) {
    enqueue_compressed(std::move(sample));
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (status_ == RendererStatus::kFailed) return;
    status_ = RendererStatus::kRendering;
    queued_.push_back(std::move(sample));
  }
  // The new sample may be the first in the queue and fall due before the next refresh.
  arm_due_timer();
}

template <typename Work>
void QueuedSampleRenderer::on_decoder(std::uint64_t epoch, Work work) {
  std::weak_ptr<QueuedSampleRenderer> weak = weak_from_this();
  decode_queue_->async([weak, epoch, work = std::move(work)] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->mutex_);
      // A stale step leaves decoding_ alone, since flush() has already set it to zero. The lock
      // ends before the decoding, so status readers do not wait for a slow picture.
      if (epoch != self->flush_epoch_) return;
    }
    if (!self->decoder_) self->decoder_ = std::make_unique<HevcSampleDecoder>();
    self->finish_decoding(epoch, work(*self->decoder_));
  });
}

void QueuedSampleRenderer::enqueue_compressed(Ref<SampleBuffer> sample) {
  std::uint64_t epoch = 0;
  {
    std::lock_guard lock(mutex_);
    if (status_ == RendererStatus::kFailed) return;
    // Epoch and count are taken under one lock, so the step is counted in the epoch it carries.
    epoch = flush_epoch_;
    ++decoding_;
  }
  if (presenter_) presenter_->record_compressed_sample(*sample);
  refreshes_since_compressed_ = 0;
  on_decoder(epoch, [sample = std::move(sample)](HevcSampleDecoder& decoder) { return decoder.decode(*sample); });
}

void QueuedSampleRenderer::finish_decoding(std::uint64_t epoch, HevcSampleDecoder::Output out) {
  // Read before locking: the decoder belongs to this queue and needs no mutex.
  const std::optional<double> held = decoder_->earliest_held();
  bool failed = false;
  {
    std::lock_guard lock(mutex_);
    // Checked again because a flush may have come while the decoder was working.
    if (epoch != flush_epoch_) return;
    if (decoding_ > 0) --decoding_;
    earliest_held_ = held;
    // The count has already gone down, so a failed renderer still regains room; only the pictures
    // are discarded.
    if (status_ == RendererStatus::kFailed) return;
    for (Ref<SampleBuffer>& picture : out.pictures) {
      const double at = presentation_seconds(picture);
      // Goes before the first later picture: 1.04 lands between 1.00 and 1.08, and a second 1.04
      // would follow the first.
      auto place = std::find_if(queued_.begin(), queued_.end(),
                                [at](const Ref<SampleBuffer>& queued) { return presentation_seconds(queued) > at; });
      queued_.insert(place, std::move(picture));
    }
    if (out.failure.empty()) {
      status_ = RendererStatus::kRendering;
    } else {
      failed = true;
      fail_locked(out.failure);
    }
  }
  if (failed) std::fprintf(stderr, "[OVRANativeVideo] compressed sample decode failed: %s\n", out.failure.c_str());
}

// The caller holds mutex_, which is not recursive, so this must not lock it.
void QueuedSampleRenderer::fail_locked(std::string description) {
  status_ = RendererStatus::kFailed;
  error_ = std::move(description);
}

void QueuedSampleRenderer::flush() {
  std::uint64_t epoch = 0;
  {
    std::lock_guard lock(mutex_);
    queued_.clear();
    epoch = ++flush_epoch_;
    decoding_ = 0;
    earliest_held_.reset();
    if (status_ == RendererStatus::kFailed) {
      status_ = RendererStatus::kUnknown;
      error_.clear();
    }
  }
  // After the steps already handed over, which see the new epoch and do nothing.
  std::weak_ptr<QueuedSampleRenderer> weak = weak_from_this();
  decode_queue_->async([weak, epoch] {
    auto self = weak.lock();
    if (!self || !self->decoder_) return;
    {
      std::lock_guard lock(self->mutex_);
      // A newer flush has posted its own decoder flush, and steps of the epochs between do not
      // reach the decoder.
      if (epoch != self->flush_epoch_) return;
    }
    self->decoder_->flush();
  });
}

void QueuedSampleRenderer::flush_and_remove_displayed_image() {
  flush();
  {
    std::lock_guard lock(mutex_);
    displayed_ = {};
  }
  if (presenter_) presenter_->remove_image();
}

void QueuedSampleRenderer::request_media_data_when_ready(std::function<void()> request) {
  request_ = std::move(request);
  offer_request();
}

void QueuedSampleRenderer::stop_requesting_media_data() { request_ = nullptr; }

Ref<PixelBuffer> QueuedSampleRenderer::copy_displayed_pixel_buffer() const {
  std::lock_guard lock(mutex_);
  return displayed_;
}

void QueuedSampleRenderer::stop() {
  refresh_timer_.reset();
  due_timer_.reset();
  request_ = nullptr;
}

double QueuedSampleRenderer::show_due_picture() {
  // Without a timebase the time is NaN, which fails the isfinite() checks, so nothing is shown or
  // drained.
  const double now = timebase_ ? timebase_->time() : std::nan("");
  // Shown ahead by the time the picture takes to reach the screen, so that it is seen on time.
  const double rate = timebase_ ? timebase_->rate() : 0.0;
  // Latency is in host seconds and is scaled to media time: 0.02 s at rate 2 looks 0.04 s ahead.
  // When paused there is no lead.
  const double seen = now + (presenter_ && rate > 0 ? presenter_->display_latency() * rate : 0.0);
  Ref<PixelBuffer> due;
  {
    std::lock_guard lock(mutex_);
    // At 1.05 with 1.00, 1.04 and 1.08 queued, the first two are removed, 1.04 is shown and 1.08
    // stays.
    while (!queued_.empty() && std::isfinite(seen) && queued_.front()->timing().presentation.seconds() <= seen) {
      due = queued_.front()->image_buffer();
      queued_.pop_front();
    }
    if (due) displayed_ = due;
  }
  if (due && presenter_) presenter_->show(due);
  return now;
}

void QueuedSampleRenderer::refresh() {
  const double now = show_due_picture();
  ++refreshes_since_compressed_;
  std::uint64_t drain_epoch = 0;
  bool drain = false;
  {
    std::lock_guard lock(mutex_);
    const bool idle = queued_.empty() && decoding_ == 0 && status_ != RendererStatus::kFailed;
    drain = idle && earliest_held_ && std::isfinite(now) && *earliest_held_ <= now &&
            refreshes_since_compressed_ >= kDrainAfterRefreshes;
    if (drain) {
      // The drain counts as a decode step, so later refreshes do not start a second one while it
      // is pending.
      ++decoding_;
      drain_epoch = flush_epoch_;
    }
  }
  if (drain) on_decoder(drain_epoch, [](HevcSampleDecoder& decoder) { return decoder.drain(); });
  arm_due_timer();
  offer_request();
}

void QueuedSampleRenderer::timebase_changed() {
  if (!refresh_timer_) return;
  show_due_picture();
  arm_due_timer();
}

std::optional<double> QueuedSampleRenderer::wait_for_next_due() const {
  const double rate = timebase_ ? timebase_->rate() : 0.0;
  // Written as a negation so that a NaN rate is refused too.
  if (!(rate > 0)) return std::nullopt;
  double next = 0;
  {
    std::lock_guard lock(mutex_);
    if (queued_.empty()) return std::nullopt;
    next = presentation_seconds(queued_.front());
  }
  const double lead = presenter_ ? presenter_->display_latency() * rate : 0.0;
  // Media distance divided by rate gives host time: next 10.05, lead 0.02, clock 10.01 and rate 2
  // give 0.01 s, which is under 16 ms, so the timer is armed.
  const double wait = (next - lead - timebase_->time()) / rate;
  if (!std::isfinite(wait) || wait >= std::chrono::duration<double>(kRefresh).count()) return std::nullopt;
  return std::max(wait, 0.0005);  // never at once: a rounding would fire it again and again
}

void QueuedSampleRenderer::arm_due_timer() {
  // Replaces an earlier timer, as a newly queued picture may be due sooner.
  due_timer_.reset();
  if (!refresh_timer_) return;  // stopped
  const std::optional<double> wait = wait_for_next_due();
  if (!wait) return;
  std::weak_ptr<QueuedSampleRenderer> weak = weak_from_this();
  const auto first = std::chrono::duration_cast<QueueDuration>(std::chrono::duration<double>(*wait));
  // The hour-long interval makes this a one-shot in practice, because the callback arms a new
  // timer or none.
  due_timer_ = queue_->start_timer(first, std::chrono::hours(1), std::chrono::milliseconds(1), [weak] {
    if (auto self = weak.lock()) {
      self->show_due_picture();
      self->arm_due_timer();
    }
  });
}

void QueuedSampleRenderer::fail_for_testing(std::string description) {
  std::lock_guard lock(mutex_);
  fail_locked(std::move(description));
}

// The request block runs as its own task, as a display layer calls it back, never inside the
// caller's frame.
void QueuedSampleRenderer::offer_request() {
  if (!request_ || !is_ready_for_more_media_data()) return;
  std::weak_ptr<QueuedSampleRenderer> weak = weak_from_this();
  queue_->async([weak] {
    auto self = weak.lock();
    // Checked again when the task runs: the request may have been withdrawn or the room filled
    // since it was posted.
    if (!self || !self->request_ || !self->is_ready_for_more_media_data()) return;
    // Runs a copy, because the request may call stop_requesting_media_data(), which would destroy
    // the function while it is executing.
    std::function<void()> request = self->request_;
    request();
  });
}

}  // namespace ovidra::video
