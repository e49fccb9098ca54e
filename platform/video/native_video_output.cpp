/*
 * The C entry points through which a player drives a video view. Each handle owns one shared
 * reference to its view, and the calls pass their arguments on to it; queues, locking and checks
 * of the values are the view's business. Every call that takes a handle accepts null and then does
 * nothing or returns its failure value. A handle lives from make_output_handle to the destroy
 * call, and no other call may use it during or after that.
 */
#include "platform/video/native_video_output.h"

#include <cstdlib>
#include <cstring>

namespace ovidra::video {

ovra_native_video_output* make_output_handle(std::shared_ptr<NativeVideoView> view) {
  return new ovra_native_video_output{std::move(view)};
}

}  // namespace ovidra::video

using ovidra::video::PixelBuffer;

extern "C" {

void ovra_native_video_output_destroy(ovra_native_video_output* output) {
  if (!output) return;
  // Dropping the reference alone would not stop a view that others still hold. The view's queued
  // teardown keeps its own reference, so the handle can go at once.
  output->view->shutdown();
  delete output;
}

int32_t ovra_native_video_output_accept_frame(ovra_native_video_output* output, void* player,
                                              const FfiVideoFrame* frame) {
  if (!output) return 0;
  return output->view->accept_frame(frame, player);
}

int32_t ovra_native_video_output_accept_compressed_packet(ovra_native_video_output* output, void* player,
                                                          const FfiCompressedVideoPacket* packet) {
  // Not 0, which the view returns for a packet skipped while it waits for a keyframe.
  if (!output) return -1;
  return output->view->accept_compressed_packet(packet, player);
}

void ovra_native_video_output_attach_clock(ovra_native_video_output* output, ovra_native_clock_fn clock, void* player,
                                           ovra_native_player_fn presented, ovra_native_frontier_fn frontier,
                                           ovra_native_player_fn color_resolved,
                                           ovra_native_player_fn color_unresolved) {
  if (output) output->view->attach_clock(clock, player, presented, frontier, color_resolved, color_unresolved);
}

void ovra_native_video_output_detach_clock(ovra_native_video_output* output) {
  // Waits for the render queue, where the clock's ticks run too, so no later tick calls the
  // detached player's clock.
  if (output) output->view->detach_clock();
}

int32_t ovra_native_video_output_get_stats(ovra_native_video_output* output, ovra_native_video_stats* stats) {
  if (!output) return 0;
  return output->view->copy_stats(stats) ? 1 : 0;
}

char* ovra_native_video_output_copy_current_frame(ovra_native_video_output* output) {
  if (!output) return nullptr;
  std::optional<std::string> url = output->view->copy_current_frame_data_url();
  if (!url) return nullptr;
  // The copy outlives the view's string and belongs to the caller; it comes from malloc because
  // ovra_native_video_output_free_string hands it to free. The extra byte holds the terminator.
  char* text = static_cast<char*>(std::malloc(url->size() + 1));
  if (!text) return nullptr;
  std::memcpy(text, url->c_str(), url->size() + 1);
  return text;
}

void ovra_native_video_output_free_string(char* text) { std::free(text); }

void ovra_native_video_output_prepare_for_seek(ovra_native_video_output* output) {
  if (output) output->view->prepare_for_seek();
}

void ovra_native_video_output_prepare_for_media_transition(ovra_native_video_output* output) {
  if (output) output->view->prepare_for_media_transition();
}

void ovra_native_video_output_begin_seek_admission(ovra_native_video_output* output) {
  // Counted, so each begin needs its end: while the count is above zero a producer facing a full
  // queue drops its frame instead of waiting for room.
  if (output) output->view->begin_seek_admission();
}

void ovra_native_video_output_end_seek_admission(ovra_native_video_output* output) {
  if (output) output->view->end_seek_admission();
}

void ovra_native_video_output_hold(ovra_native_video_output* output) {
  if (output) output->view->hold_presentation();
}

void ovra_native_video_output_resume(ovra_native_video_output* output, double time) {
  // A negative or non-finite time still resumes, from where the timebase stands.
  if (output) output->view->resume_presentation_at(time);
}

void ovra_native_video_output_set_visible(ovra_native_video_output* output, bool visible) {
  if (output) output->view->set_native_visible(visible);
}

void ovra_native_video_output_set_gravity(ovra_native_video_output* output, int32_t mode) {
  if (output) output->view->set_video_gravity_mode(mode);
}

void ovra_native_video_output_set_rate(ovra_native_video_output* output, double rate) {
  // The view limits the rate to 0.5..4 and takes a non-finite one as 1.
  if (output) output->view->set_playback_rate(rate);
}

void ovra_native_video_output_set_color_adjustments(ovra_native_video_output* output, double brightness,
                                                    double contrast, double saturation, double hue_degrees) {
  if (output) output->view->set_color_adjustments(brightness, contrast, saturation, hue_degrees);
}

int32_t ovra_native_video_h264_hardware_supported(void) { return 1; }
int32_t ovra_native_video_hevc_hardware_supported(void) { return 1; }

void ovra_native_pixel_buffer_retain(ovra_native_pixel_buffer* buffer) {
  // The opaque pointer is the PixelBuffer itself, so each retain needs one matching release.
  if (buffer) reinterpret_cast<PixelBuffer*>(buffer)->retain();
}

void ovra_native_pixel_buffer_release(ovra_native_pixel_buffer* buffer) {
  if (buffer) reinterpret_cast<PixelBuffer*>(buffer)->release();
}

}  // extern "C"
