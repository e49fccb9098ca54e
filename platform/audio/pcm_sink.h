// PcmSink: one open playback stream of a sound device or server, as StreamAudioQueue drives it.
// Interleaved signed 16-bit samples in the format it was opened with.
//
// Threads: one thread at a time (the queue's writer thread), except interrupt(), which any thread
// may call while the sink is alive. write blocks while the stream is full.
// Failures: write and delay_frames answer nullopt once the stream is gone for good (the
// device unplugged, the server stopped); the sink is then closed and a new one opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/audio/audio_queue.h"

namespace ovidra::audio {

class PcmSink {
 public:
  virtual ~PcmSink() = default;
  // Writes the frames, blocking while the stream is full: the frames written (fewer only when
  // interrupted), nullopt when the stream is gone.
  virtual std::optional<std::size_t> write(const std::int16_t* samples, std::size_t frames) = 0;
  // A write blocked on a full stream returns at once with what it wrote; when none is blocked,
  // the next write returns at once without writing. For a pause that must not wait for the
  // stream to take another slice.
  virtual void interrupt() = 0;
  // Frames written and not yet heard (the stream's delay); nullopt when the stream is gone.
  virtual std::optional<std::size_t> delay_frames() = 0;
  // Discards what was written and not yet heard; the next write starts play-out again.
  virtual void drop() = 0;
  // Nothing more is coming for now: plays what was written even if it is less than the stream
  // waits for before it starts (after an underrun, at the end of a medium).
  virtual void play_out() {}
  // Holds (true) or resumes (false) the play-out of what was written, keeping it; false when the
  // stream cannot, and the queue then drops the sound held and writes it again on resume.
  virtual bool hold(bool on) {
    (void)on;
    return false;
  }
};

// Opens a stream in the given format; null when the device or server cannot be reached.
using PcmSinkOpener = std::function<std::unique_ptr<PcmSink>(const PcmFormat&)>;

}  // namespace ovidra::audio
