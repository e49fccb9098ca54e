/*
 * Keeps one native view and one clock binding in a locked slot and joins them whichever comes
 * first: an install hands over the clock already remembered, an attach reaches the view already
 * installed. Changes to that pair run with the slot locked. Seek, rate and capture calls take a
 * counted handle out first and then work without the lock.
 */
#include "host/native_video_state.h"

#include <cstdlib>

#include "common/text/utf8.h"

namespace ovidra::coreovra {

namespace {

void attach(ovra_native_video_output* view, const NativeClockBinding& binding) {
  ovra_native_video_output_attach_clock(view, binding.clock, binding.player, binding.presented, binding.frontier,
                                        binding.color_resolved, binding.color_unresolved);
}

}  // namespace

std::shared_ptr<NativeVideoOutputHandle> NativeVideoState::output_handle() const {
  auto slot = slot_->lock();
  if (slot.poisoned()) return nullptr;
  return slot->output;
}

template <class Create>
bool NativeVideoState::install_with(Create create, const std::function<bool()>& keep) {
  // Has to be declared before the lock: locals die in reverse order, so the refused view's destroy
  // call then runs with the slot free.
  std::shared_ptr<NativeVideoOutputHandle> unwanted;  // destroyed after the lock is released
  auto slot = slot_->lock();
  if (slot.poisoned()) return false;
  if (slot->output) return true;
  ovra_native_video_output* view = create();
  if (view == nullptr) return false;
  // Asked only after the view exists, so a caller that gave up while it was being created is still
  // heard.
  if (!keep()) {
    unwanted = std::make_shared<NativeVideoOutputHandle>(view);
    return false;
  }
  slot->output = std::make_shared<NativeVideoOutputHandle>(view);
  if (slot->clock) attach(view, *slot->clock);
  return true;
}

bool NativeVideoState::install(void* window, void* web_view, const std::function<bool()>& keep) {
  return install_with([&] { return ovra_native_video_output_create(window, web_view, nullptr, nullptr); }, keep);
}

bool NativeVideoState::install_view_for_testing(ovra_native_video_output* view) {
  // install_with answers true for an occupied slot, so that case is turned into false here.
  if (is_available()) return false;
  return install_with([view] { return view; }, [] { return true; });
}

void NativeVideoState::attach_clock(const NativeClockBinding& binding) {
  auto slot = slot_->lock();
  if (slot.poisoned()) return;
  slot->clock = binding;
  if (slot->output) attach(slot->output->view(), binding);
}

void NativeVideoState::release_player(void* player, bool media_transition) {
  auto slot = slot_->lock();
  if (slot.poisoned()) return;
  // A session shut down late must not flush or detach the one that replaced it.
  if (slot->clock && slot->clock->player != player) return;
  // Forgotten even when no view is installed, or a later install would attach the clock of a
  // player that has ended.
  slot->clock.reset();
  if (!slot->output) return;
  ovra_native_video_output* view = slot->output->view();
  if (media_transition) {
    ovra_native_video_output_prepare_for_media_transition(view);
  } else {
    ovra_native_video_output_prepare_for_seek(view);
  }
  ovra_native_video_output_detach_clock(view);
}

void NativeVideoState::prepare_for_seek() const {
  // The handle declared in the condition lives to the end of the statement and so keeps the view
  // alive during the call.
  if (auto handle = output_handle()) ovra_native_video_output_prepare_for_seek(handle->view());
}

void NativeVideoState::set_rate(float rate) const {
  if (auto handle = output_handle()) ovra_native_video_output_set_rate(handle->view(), double(rate));
}

std::optional<std::string> NativeVideoState::capture_frame_data_url() const {
  const std::shared_ptr<NativeVideoOutputHandle> handle = output_handle();
  if (!handle) return std::nullopt;
  char* text = ovra_native_video_output_copy_current_frame(handle->view());
  if (text == nullptr) return std::nullopt;
  // The text is copied before the native string goes back to the function that frees it.
  std::string url = text::lossy_utf8(text);
  ovra_native_video_output_free_string(text);
  if (url.empty()) return std::nullopt;
  return url;
}

}  // namespace ovidra::coreovra
