/*
 * Picks the process's audio output on first use, trying the sound server, then ALSA, then a silent
 * virtual device, so callers always get a device.
 */
#include <iostream>
#include <memory>

#include "platform/audio/alsa_device.h"
#include "platform/audio/audio_queue.h"
#include "platform/audio/pulse_device.h"
#include "platform/audio/virtual_device.h"

namespace ovidra::audio {

namespace {

std::unique_ptr<AudioDevice> make_program_device() {
  if (std::unique_ptr<PulseAudioDevice> server = PulseAudioDevice::open("Ovidra")) return server;
  if (std::unique_ptr<AlsaAudioDevice> alsa = AlsaAudioDevice::open("default")) return alsa;
  std::cerr << "[ovidra] 未找到 ALSA 音频设备，改用虚拟音频输出（没有声音）\n";
  return std::make_unique<VirtualAudioDevice>(VirtualAudioDevice::Options{});
}

}  // namespace

AudioDevice& program_audio_device() {
  // Initialized once, even when threads race to the first call; a sound server that starts later
  // does not change the choice.
  static AudioDevice* const device = make_program_device().release();  // alive for the process
  return *device;
}

}  // namespace ovidra::audio
