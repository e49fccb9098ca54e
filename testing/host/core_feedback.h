// CoreFeedback: the entry points through which a host reports back to libOvidraCore what it did
// with the output it was given: how far its audio output has played, whether that output runs,
// and which video frames it has shown.
//
// RecordingHost calls these from the core's callback threads and from its own audio play-out
// thread. LibraryFeedback forwards each call to the library; a self-test substitutes its own
// implementation to watch the calls without a player. Implementations must be thread-safe.
#pragma once

#include <cstdint>

#include "core/include/ovidra_core.h"

namespace ovidra::testing {

class CoreFeedback {
 public:
  virtual ~CoreFeedback() = default;

  // Audio output.
  virtual void update_audio_clock(OvraPlayer* player, double seconds) = 0;
  virtual void note_audio_clock_realign_observed(OvraPlayer* player, double seconds) = 0;
  virtual void set_external_clock(OvraPlayer* player, bool enabled) = 0;
  virtual void set_audio_output_active(OvraPlayer* player, bool active) = 0;
  virtual void note_first_audible_audio_output(OvraPlayer* player) = 0;

  // Video output.
  virtual void note_video_output_presented(OvraPlayer* player) = 0;
  virtual void note_visible_video_frontier(OvraPlayer* player, int64_t seek_generation, double pts) = 0;
};

// Forwards every call to the ovra_* entry point of the same name.
class LibraryFeedback final : public CoreFeedback {
 public:
  void update_audio_clock(OvraPlayer* player, double seconds) override;
  void note_audio_clock_realign_observed(OvraPlayer* player, double seconds) override;
  void set_external_clock(OvraPlayer* player, bool enabled) override;
  void set_audio_output_active(OvraPlayer* player, bool active) override;
  void note_first_audible_audio_output(OvraPlayer* player) override;
  void note_video_output_presented(OvraPlayer* player) override;
  void note_visible_video_frontier(OvraPlayer* player, int64_t seek_generation, double pts) override;
};

}  // namespace ovidra::testing
