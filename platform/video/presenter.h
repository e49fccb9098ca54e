// Presenter: what puts the native view's picture on a surface. The queued sample renderer calls
// show() and remove_image() on the render queue; the view calls the settings on the main thread.
// Two kinds: the GTK presenter under a player window's web view, and HeadlessPresenter, which
// records what it was given (tests, and machines without a display).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/video/pixel_buffer.h"
#include "platform/video/sample_buffer.h"

namespace ovidra::video {

enum class VideoGravity { kResizeAspect, kResizeAspectFill, kResize };

// Already clamped (brightness -1..1, contrast 0..2, saturation 0..2, hue -180..180 degrees).
struct ColorAdjustments {
  double brightness = 0;
  double contrast = 1;
  double saturation = 1;
  double hue_degrees = 0;
  bool operator==(const ColorAdjustments&) const = default;
  // Within 0.0001 of the neutral values: no filter at all.
  bool is_neutral() const;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;
};

class Presenter {
 public:
  virtual ~Presenter() = default;
  // Render queue.
  virtual void show(const Ref<PixelBuffer>& picture) = 0;
  virtual void remove_image() = 0;
  // A compressed sample the renderer takes (its pictures come through show()); only recorded.
  virtual void record_compressed_sample(const SampleBuffer&) {}
  // Seconds from show() until the picture is on screen, on average: the renderer shows a picture
  // that much before its time so that it is seen at its time. Any thread.
  virtual double display_latency() const { return 0.0; }
  // Main thread.
  virtual void set_gravity(VideoGravity gravity) = 0;
  virtual void set_color_adjustments(const ColorAdjustments& adjustments) = 0;
  virtual void set_visible(bool visible) = 0;
  virtual void set_frame(const Rect& frame) = 0;
  // Leaves the window for good.
  virtual void unmount() = 0;
};

struct CompressedSampleRecord {
  std::size_t size = 0;
  std::uint64_t checksum = 0;  // FNV-1a of the bytes
  bool keyframe = false;
  double pts = 0;  // NaN when invalid
  double dts = 0;  // NaN when invalid
  std::uint64_t configuration_generation = 0;
};

class HeadlessPresenter final : public Presenter {
 public:
  struct Record {
    std::vector<Ref<PixelBuffer>> shown;             // every picture given to show(), in order
    std::vector<CompressedSampleRecord> compressed;  // every compressed sample, in decode order
    Ref<PixelBuffer> on_screen;                      // null after remove_image()
    VideoGravity gravity = VideoGravity::kResizeAspect;
    ColorAdjustments adjustments;
    bool visible = false;
    Rect frame;
    bool unmounted = false;
  };

  // A display whose pictures reach the screen `display_latency` seconds after show().
  explicit HeadlessPresenter(double display_latency = 0) : display_latency_(display_latency) {}

  void show(const Ref<PixelBuffer>& picture) override;
  void remove_image() override;
  void record_compressed_sample(const SampleBuffer& sample) override;
  double display_latency() const override { return display_latency_; }
  void set_gravity(VideoGravity gravity) override;
  void set_color_adjustments(const ColorAdjustments& adjustments) override;
  void set_visible(bool visible) override;
  void set_frame(const Rect& frame) override;
  void unmount() override;

  Record record() const;

 private:
  const double display_latency_;
  mutable std::mutex mutex_;
  Record record_;
};

}  // namespace ovidra::video
