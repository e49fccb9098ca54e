// AlsaAudioDevice: output queues on an ALSA PCM device ("default" in the program), for machines
// where no sound server runs.
//
// Each queue opens its own PCM stream in the queue's format and plays it through
// StreamAudioQueue (delay from snd_pcm_delay, pause at once, a lost device reopened). open()
// answers null when the device cannot be opened at all, which the program takes as "no sound
// card". Threads: as AudioQueue.
#pragma once

#include <memory>
#include <string>

#include "platform/audio/audio_queue.h"

namespace ovidra::audio {

class AlsaAudioDevice final : public AudioDevice {
 public:
  // Null when the device does not open for a 48 kHz stereo probe.
  static std::unique_ptr<AlsaAudioDevice> open(std::string device_name);

  std::unique_ptr<AudioQueue> new_output(const PcmFormat& format, OutputCallback callback, void* user_data) override;

 private:
  explicit AlsaAudioDevice(std::string device_name) : device_name_(std::move(device_name)) {}
  const std::string device_name_;
};

}  // namespace ovidra::audio
