// The playback benchmarks' host: the command dispatcher as the page calls it, one player window's
// session on the real core (the program at OVIDRA_PROGRAM_PATH) and the virtual audio device in
// real time. `status` answers a command's value, or null when the command failed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/tests/shell_harness.h"
#include "host/playback_commands.h"
#include "platform/audio/virtual_device.h"
#include "testing/paths/build_paths.h"

namespace ovidra::coreovra {

class BenchPlayerHost {
 public:
  BenchPlayerHost()
      : harness_([](command::CommandBodies& bodies, app::RuntimeState& state) {
          register_playback_commands(bodies, state.playback_cores);
        }) {
    harness_.state.playback_cores = PlaybackCoreRegistry(CoreHostEnvironment{
        [] { return std::optional<std::filesystem::path>(ovidra::testing::build_path(OVIDRA_PROGRAM_PATH)); }, &device_,
        nullptr});
  }

  json::Value status(std::string_view command, std::string payload = "{}") {
    app::testing::Answer answer = harness_.answer(command, payload, "player-1");
    const auto* value = std::get_if<json::Value>(&answer);
    return value != nullptr ? *value : json::Value(nullptr);
  }

  audio::VirtualAudioDevice& device() { return device_; }

 private:
  // Declared first: the player session the harness holds plays into it until the harness goes.
  audio::VirtualAudioDevice device_{{audio::VirtualAudioDevice::Pace::kRealTime}};
  app::testing::ShellHarness harness_;
};

}  // namespace ovidra::coreovra
