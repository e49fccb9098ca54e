#include "platform/video/sample_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ovidra::video {
namespace {

// Refreshes without a compressed sample before the decoder's held pictures are let out.
constexpr int kDrainAfterRefreshes = 3;

double presentation_seconds(const Ref<SampleBuffer>& sample) { return sample->timing().presentation.seconds(); }

}  // namespace

std::shared_ptr<QueuedSampleRenderer> QueuedSampleRenderer::make(std::shared_ptr<SerialQueue> queue,
                                                                 std::shared_ptr<Timebase> timebase,
                                                                 std::shared_ptr<Presenter> presenter,
                                                                 std::size_t capacity) {
  std::shared_ptr<QueuedSampleRenderer> renderer(
      new QueuedSampleRenderer(queue, std::move(timebase), std::move(presenter), capacity));
  constexpr QueueDuration kRefresh = std::chrono::milliseconds(16);
  std::weak_ptr<QueuedSampleRenderer> weak = renderer;
  renderer->refresh_timer_ = queue->start_timer(kRefresh, kRefresh, std::chrono::milliseconds(3), [weak] {
    if (auto self = weak.lock()) self->refresh();
  });
  return renderer;
}

QueuedSampleRenderer::QueuedSampleRenderer(std::shared_ptr<SerialQueue> queue, std::shared_ptr<Timebase> timebase,
                                           std::shared_ptr<Presenter> presenter, std::size_t capacity)
    : queue_(std::move(queue)), timebase_(std::move(timebase)), presenter_(std::move(presenter)), capacity_(capacity) {}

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
  return queued_.size() < capacity_;
}

void QueuedSampleRenderer::enqueue(Ref<SampleBuffer> sample) {
  if (!sample) return;
  if (sample->is_compressed()) {
    enqueue_compressed(*sample);
    return;
  }
  std::lock_guard lock(mutex_);
  if (status_ == RendererStatus::kFailed) return;
  status_ = RendererStatus::kRendering;
  queued_.push_back(std::move(sample));
}

void QueuedSampleRenderer::enqueue_compressed(const SampleBuffer& sample) {
  if (status() == RendererStatus::kFailed) return;
  if (presenter_) presenter_->record_compressed_sample(sample);
  if (!decoder_) decoder_ = std::make_unique<HevcSampleDecoder>();
  refreshes_since_compressed_ = 0;
  HevcSampleDecoder::Output out = decoder_->decode(sample);
  queue_pictures(std::move(out.pictures));
  if (!out.failure.empty()) {
    fail(out.failure);
  } else {
    std::lock_guard lock(mutex_);
    status_ = RendererStatus::kRendering;
  }
}

void QueuedSampleRenderer::queue_pictures(std::vector<Ref<SampleBuffer>> pictures) {
  std::lock_guard lock(mutex_);
  if (status_ == RendererStatus::kFailed) return;
  for (Ref<SampleBuffer>& picture : pictures) {
    const double at = presentation_seconds(picture);
    auto place = std::find_if(queued_.begin(), queued_.end(),
                              [at](const Ref<SampleBuffer>& queued) { return presentation_seconds(queued) > at; });
    queued_.insert(place, std::move(picture));
  }
}

void QueuedSampleRenderer::fail(std::string description) {
  std::fprintf(stderr, "[OVRANativeVideo] compressed sample decode failed: %s\n", description.c_str());
  std::lock_guard lock(mutex_);
  status_ = RendererStatus::kFailed;
  error_ = std::move(description);
}

void QueuedSampleRenderer::flush() {
  if (decoder_) decoder_->flush();
  std::lock_guard lock(mutex_);
  queued_.clear();
  if (status_ == RendererStatus::kFailed) {
    status_ = RendererStatus::kUnknown;
    error_.clear();
  }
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
  request_ = nullptr;
}

void QueuedSampleRenderer::refresh() {
  const double now = timebase_ ? timebase_->time() : std::nan("");
  Ref<PixelBuffer> due;
  {
    std::lock_guard lock(mutex_);
    while (!queued_.empty() && std::isfinite(now) && queued_.front()->timing().presentation.seconds() <= now) {
      due = queued_.front()->image_buffer();
      queued_.pop_front();
    }
    if (due) displayed_ = due;
  }
  if (due && presenter_) presenter_->show(due);
  bool idle = false;
  {
    std::lock_guard lock(mutex_);
    idle = queued_.empty() && status_ != RendererStatus::kFailed;
  }
  ++refreshes_since_compressed_;
  const std::optional<double> held = decoder_ ? decoder_->earliest_held() : std::nullopt;
  if (idle && held && std::isfinite(now) && *held <= now && refreshes_since_compressed_ >= kDrainAfterRefreshes) {
    HevcSampleDecoder::Output out = decoder_->drain();
    queue_pictures(std::move(out.pictures));
    if (!out.failure.empty()) fail(out.failure);
  }
  offer_request();
}

void QueuedSampleRenderer::fail_for_testing(std::string description) {
  std::lock_guard lock(mutex_);
  status_ = RendererStatus::kFailed;
  error_ = std::move(description);
}

// The request block runs as its own task, as a display layer calls it back, never inside the
// caller's frame.
void QueuedSampleRenderer::offer_request() {
  if (!request_ || !is_ready_for_more_media_data()) return;
  std::weak_ptr<QueuedSampleRenderer> weak = weak_from_this();
  queue_->async([weak] {
    auto self = weak.lock();
    if (!self || !self->request_ || !self->is_ready_for_more_media_data()) return;
    std::function<void()> request = self->request_;
    request();
  });
}

}  // namespace ovidra::video
