// SoundServer: a private PulseAudio daemon for one test, playing to a null sink (48 kHz, stereo,
// signed 16-bit; no sound card needed) in a runtime folder of its own, so tests of the real sound
// path run on a clean machine beside each other. The sink never rewinds: what its monitor records
// is what a listener would have heard (a rewound sink records sound it then replaced).
//
// The constructor starts the daemon and waits until it answers; it points this process at it
// (PULSE_SERVER, and a client configuration that never starts a daemon by itself), and puts the
// environment back when destroyed. kill() ends the daemon at once, as a crash would; start()
// brings it back on the same socket. record() captures the null sink's monitor (what the listener
// would hear) to a raw file with parec until stop_recording(). ready() is false when the daemon
// cannot be run here (the test should skip). One thread owns it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "testing/support/child_process.h"
#include "testing/support/environment.h"
#include "testing/support/temp_folder.h"

namespace ovidra::testing {

class SoundServer {
 public:
  SoundServer();
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  bool ready() const { return ready_; }
  void kill();
  bool start();  // true once the daemon answers
  // Runs a command of the server's tools (pactl, parec, …) against it; its standard output.
  std::string tool(const std::string& command) const;
  void record(const std::filesystem::path& raw);
  void stop_recording();

 private:
  bool answers() const;

  TempFolder folder_{"ovidra-pulse"};
  SavedEnvironment saved_{"PULSE_SERVER", "PULSE_CLIENTCONFIG", "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH"};
  std::unique_ptr<ChildProcess> daemon_;
  std::unique_ptr<ChildProcess> recorder_;
  bool ready_ = false;
};

}  // namespace ovidra::testing
