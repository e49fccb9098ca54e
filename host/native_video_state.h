// NativeVideoState: a window's slot for its native video view (platform/video), shared by the
// window's playback state, its sessions and their callback contexts.
//
// The view is installed once (on the main thread) and stays until the last copy of the state is
// dropped; each call into the native layer goes through a cloned handle taken under the slot's
// lock and made after the lock is released, so a concurrent drop never frees the view during a
// call. The last handle reference destroys the view (ovra_native_video_output_destroy).
//
// The session's clock is remembered here as well as handed to the view, so a view installed
// after its session opened still gets that session's clock; releasing a player touches the view
// only while that player's clock (or none) is attached. Installation, attaching and detaching run under the lock, so they reach
// the view in the order they were asked. A poisoned lock reads as "no view": setters do nothing,
// installation answers false. Any thread unless noted.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/runtime/poisonable.h"
#include "platform/video/ovidra_native_video.h"

namespace ovidra::coreovra {

class NativeVideoOutputHandle {
 public:
  explicit NativeVideoOutputHandle(ovra_native_video_output* view) : view_(view) {}
  ~NativeVideoOutputHandle() { ovra_native_video_output_destroy(view_); }
  NativeVideoOutputHandle(const NativeVideoOutputHandle&) = delete;
  NativeVideoOutputHandle& operator=(const NativeVideoOutputHandle&) = delete;

  ovra_native_video_output* view() const { return view_; }

 private:
  ovra_native_video_output* view_;
};

// While it lives, the view's producer does not wait for room: the core admits a seek only once
// the frame callback in flight returned, and in a held (paused) view that callback would wait
// for room until playback resumed. Made around each seek admission; no view, no effect.
class SeekAdmissionScope {
 public:
  explicit SeekAdmissionScope(std::shared_ptr<NativeVideoOutputHandle> handle) : handle_(std::move(handle)) {
    if (handle_) ovra_native_video_output_begin_seek_admission(handle_->view());
  }
  ~SeekAdmissionScope() {
    if (handle_) ovra_native_video_output_end_seek_admission(handle_->view());
  }
  SeekAdmissionScope(const SeekAdmissionScope&) = delete;
  SeekAdmissionScope& operator=(const SeekAdmissionScope&) = delete;

 private:
  std::shared_ptr<NativeVideoOutputHandle> handle_;
};

// The core's clock and notes as the view calls them, with the player they belong to.
struct NativeClockBinding {
  ovra_native_clock_fn clock = nullptr;
  void* player = nullptr;
  ovra_native_player_fn presented = nullptr;
  ovra_native_frontier_fn frontier = nullptr;
  ovra_native_player_fn color_resolved = nullptr;
  ovra_native_player_fn color_unresolved = nullptr;
};

class NativeVideoState {
 public:
  bool is_available() const { return output_handle() != nullptr; }
  std::shared_ptr<NativeVideoOutputHandle> output_handle() const;

  // Main thread: mounts a view below `web_view` in `window` unless one is installed already. The new
  // view is kept only when `keep` (asked under the slot's lock, once the view exists) says so;
  // otherwise it is destroyed and the answer is false.
  bool install(void* window, void* web_view, const std::function<bool()>& keep);
  // Installs a view made elsewhere (a test's headless view); false when one is installed already.
  bool install_view_for_testing(ovra_native_video_output* view);

  void attach_clock(const NativeClockBinding& binding);
  // The player's session ends: the view is flushed (its picture dropped when `media_transition`)
  // and detached. Nothing when another player's clock is attached by now.
  void release_player(void* player, bool media_transition);

  void prepare_for_seek() const;
  void set_rate(float rate) const;
  std::optional<std::string> capture_frame_data_url() const;

  void poison_for_testing() { slot_->poison_for_testing(); }

 private:
  struct Slot {
    std::shared_ptr<NativeVideoOutputHandle> output;
    std::optional<NativeClockBinding> clock;
  };
  template <class Create>
  bool install_with(Create create, const std::function<bool()>& keep);

  std::shared_ptr<runtime::Poisonable<Slot>> slot_ = std::make_shared<runtime::Poisonable<Slot>>();
};

}  // namespace ovidra::coreovra
