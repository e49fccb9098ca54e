/*
 * Tests colour adjustments for neutrality and implements the presenter that draws nothing and
 * keeps what it is given. Calls from the render queue and the main thread write one shared record
 * under one mutex. record() returns a copy made under that lock, so a reader gets a consistent
 * snapshot while calls go on.
 */
#include "platform/video/presenter.h"

#include <cmath>

namespace ovidra::video {

bool ColorAdjustments::is_neutral() const {
  // The comparisons are strict, so a NaN setting is not neutral. A contrast of 1.00005 passes and
  // 1.001 does not.
  constexpr double kEpsilon = 0.0001;
  return std::fabs(brightness) < kEpsilon && std::fabs(contrast - 1) < kEpsilon &&
         std::fabs(saturation - 1) < kEpsilon && std::fabs(hue_degrees) < kEpsilon;
}

void HeadlessPresenter::show(const Ref<PixelBuffer>& picture) {
  std::lock_guard lock(mutex_);
  // This reference keeps the picture alive after remove_image(), which clears only on_screen.
  record_.shown.push_back(picture);
  record_.on_screen = picture;
}

void HeadlessPresenter::remove_image() {
  std::lock_guard lock(mutex_);
  record_.on_screen = {};
}

void HeadlessPresenter::record_compressed_sample(const SampleBuffer& sample) {
  // The bytes are hashed before the lock is taken, so other callers do not wait for the loop.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (std::uint8_t b : sample.data_buffer()) h = (h ^ b) * 0x100000001b3ULL;
  const CompressedSampleRecord r{sample.data_buffer().size(),      h,
                                 sample.attachments().keyframe,    sample.timing().presentation.seconds(),
                                 sample.timing().decode.seconds(), sample.attachments().configuration_generation};
  std::lock_guard lock(mutex_);
  record_.compressed.push_back(r);
}

void HeadlessPresenter::set_gravity(VideoGravity gravity) {
  std::lock_guard lock(mutex_);
  record_.gravity = gravity;
}

void HeadlessPresenter::set_color_adjustments(const ColorAdjustments& adjustments) {
  std::lock_guard lock(mutex_);
  record_.adjustments = adjustments;
}

void HeadlessPresenter::set_visible(bool visible) {
  std::lock_guard lock(mutex_);
  record_.visible = visible;
}

void HeadlessPresenter::set_frame(const Rect& frame) {
  std::lock_guard lock(mutex_);
  record_.frame = frame;
}

void HeadlessPresenter::unmount() {
  std::lock_guard lock(mutex_);
  record_.unmounted = true;
}

HeadlessPresenter::Record HeadlessPresenter::record() const {
  std::lock_guard lock(mutex_);
  return record_;
}

}  // namespace ovidra::video
