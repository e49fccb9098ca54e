// PulseAudioDevice: output queues as streams of the desktop's sound server, through libpulse.
// libpulse speaks to PulseAudio and to PipeWire's PulseAudio service alike, so one client covers
// both desktops Debian ships; the server reports the stream's latency (the delay heard) and moves
// the stream when the user changes the output device.
//
// Each queue opens its own stream in the queue's format (on the server's default sink) and plays
// it through StreamAudioQueue. A server that goes away mid-play is reconnected to, never started
// by this program. open() answers null when no server answers. Threads: as AudioQueue.
#pragma once

#include <memory>
#include <string>

#include "platform/audio/audio_queue.h"

namespace ovidra::audio {

class PulseAudioDevice final : public AudioDevice {
 public:
  // Null when no sound server answers (or it refuses a 48 kHz stereo stream).
  static std::unique_ptr<PulseAudioDevice> open(std::string application_name);

  std::unique_ptr<AudioQueue> new_output(const PcmFormat& format, OutputCallback callback, void* user_data) override;

 private:
  explicit PulseAudioDevice(std::string application_name) : application_name_(std::move(application_name)) {}
  const std::string application_name_;
};

}  // namespace ovidra::audio
