/*
 * Hands host feedback straight to the library's C functions. Each method makes one call with its
 * arguments in the same order, keeps no state and takes no lock, so the calling thread and any
 * ordering between calls carry through unchanged.
 */
#include "testing/host/core_feedback.h"

namespace ovidra::testing {

void LibraryFeedback::update_audio_clock(OvraPlayer* player, double seconds) {
  ovra_update_audio_clock(player, seconds);
}

void LibraryFeedback::note_audio_clock_realign_observed(OvraPlayer* player, double seconds) {
  ovra_note_audio_clock_realign_observed(player, seconds);
}

void LibraryFeedback::set_external_clock(OvraPlayer* player, bool enabled) {
  // The C entry point takes an integer flag, so true becomes 1 and false 0.
  ovra_set_external_clock(player, enabled ? 1 : 0);
}

void LibraryFeedback::set_audio_output_active(OvraPlayer* player, bool active) {
  ovra_set_audio_output_active(player, active ? 1 : 0);
}

void LibraryFeedback::note_first_audible_audio_output(OvraPlayer* player) {
  ovra_note_first_audible_audio_output(player);
}

void LibraryFeedback::note_video_output_presented(OvraPlayer* player) { ovra_note_video_output_presented(player); }

void LibraryFeedback::note_visible_video_frontier(OvraPlayer* player, int64_t seek_generation, double pts) {
  ovra_note_visible_video_frontier(player, seek_generation, pts);
}

}  // namespace ovidra::testing
