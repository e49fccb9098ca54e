// AudioPlayout: the host's audio output reduced to its clock, the way a real host feeds it back.
//
// The audio-frame callback hands each frame's time and duration to accept(). The first frame
// of a queue starts the output: the core is told that the external clock is in force and the
// output is active. Each "played" buffer then moves the play-out clock and reports it
// (ovra_update_audio_clock, then the realign observation; the first one also notes the first
// audible output). The clock follows the buffers: it snaps to a buffer's end time when that lies
// within max(duration / 2, 10 ms) of clock + duration, else it only moves on by the duration.
//
// Modes:
//   none       no feedback at all; the core keeps its own decode clock.
//   immediate  every buffer counts as played the moment it arrives; accept() never blocks.
//   follow_video  the output "plays" exactly as fast as pictures are shown: note_video() moves
//              the clock to each shown frame's time; accept() only starts the output at the first
//              sound and otherwise ignores the audio. Nothing
//              blocks and the core's clock never runs ahead of the video, so the decoders run as
//              fast as they can without frames turning late.
//   real_time  a play-out thread plays the queue at `speed` times wall-clock time while running
//              (the host's Playing or Buffering state); accept() holds the producer while
//              `queue_seconds` of audio wait, at most one wall second per frame, as a real output
//              queue with a few buffers would.
//
// reset() forgets queue and clock and tells the core the output stopped; shutdown() ends the
// play-out thread and lets a held producer go, after which no call reaches the core. Thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "testing/host/core_feedback.h"

namespace ovidra::testing {

enum class AudioClockMode { kNone, kImmediate, kFollowVideo, kRealTime };

class AudioPlayout {
 public:
  struct Options {
    AudioClockMode mode = AudioClockMode::kRealTime;
    double speed = 1.0;
    double queue_seconds = 0.3;
  };

  AudioPlayout(CoreFeedback& feedback, Options options);
  ~AudioPlayout();
  AudioPlayout(const AudioPlayout&) = delete;
  AudioPlayout& operator=(const AudioPlayout&) = delete;

  void accept(OvraPlayer* player, double pts, double duration);
  void note_video(OvraPlayer* player, double pts);
  void set_running(bool running);
  void reset();
  void shutdown();

  // The play-out clock; empty until the first buffer was played.
  std::optional<double> clock() const;

 private:
  struct Buffer {
    double end;
    double duration;
  };
  struct Report {
    OvraPlayer* player = nullptr;
    double clock = 0.0;
    bool first_audible = false;
    uint64_t generation = 0;
  };

  void start_following(OvraPlayer* player);
  bool start_locked(OvraPlayer* player);
  void notify_started(OvraPlayer* player);
  Report play_locked(const Buffer& buffer);
  void send(const Report& report);
  double queued_seconds_locked() const;
  void run();

  CoreFeedback& feedback_;
  const Options options_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Buffer> queue_;
  std::optional<double> clock_;
  OvraPlayer* player_ = nullptr;
  bool started_ = false;
  bool first_audible_reported_ = false;
  bool running_ = false;
  bool shutdown_ = false;
  uint64_t generation_ = 0;  // bumped by reset; reports of an older generation are dropped

  std::mutex feedback_mutex_;  // serialises reports against reset's stop notes
  std::thread thread_;
};

}  // namespace ovidra::testing
