// A program folder laid out the way the host searches for the core, with an injectable
// executable path, for placing the fake core (or garbage) at each of the three candidates; and
// the shell's dispatcher with the playback commands over a registry that uses it.
#pragma once

#include <filesystem>
#include <string>

#include "app/tests/shell_harness.h"
#include "host/playback_commands.h"
#include "host/playback_state.h"
#include "platform/audio/virtual_device.h"
#include "testing/fake_core/fake_core_process.h"
#include "testing/paths/build_paths.h"
#include "testing/support/temp_folder.h"
#include "testing/support/test_files.h"

namespace ovidra::coreovra::testing {

inline const std::filesystem::path kFakeCore = ovidra::testing::build_path(OVIDRA_FAKE_CORE);
inline const std::filesystem::path kFakeCoreWithoutLast = ovidra::testing::build_path(OVIDRA_FAKE_CORE_WITHOUT_LAST);

inline ovidra::testing::FakeCoreProcess& fake_core() { return *ovidra_fake_core_process(); }

class FakeCoreInstall {
 public:
  FakeCoreInstall() : folder_("ovidra-host") { std::filesystem::create_directories(executable().parent_path()); }

  std::filesystem::path executable() const { return folder_ / "Contents/MacOS/ovidra"; }
  // 1: Contents/Resources, 2: Contents/Resources/resources, 3: beside the executable.
  std::filesystem::path candidate(int number) const {
    switch (number) {
      case 1:
        return folder_ / "Contents/Resources/libOvidraCore.so";
      case 2:
        return folder_ / "Contents/Resources/resources/libOvidraCore.so";
      default:
        return folder_ / "Contents/MacOS/libOvidraCore.so";
    }
  }
  void place(int number, const std::filesystem::path& library = kFakeCore) const {
    std::filesystem::create_directories(candidate(number).parent_path());
    std::filesystem::copy_file(library, candidate(number), std::filesystem::copy_options::overwrite_existing);
  }
  void place_garbage(int number) const {
    std::filesystem::create_directories(candidate(number).parent_path());
    ovidra::testing::write_test_file(candidate(number), "not a shared object\n");
  }

  ExecutablePathProvider provider() const {
    return [path = executable()] { return std::optional<std::filesystem::path>(path); };
  }

 private:
  ovidra::testing::TempFolder folder_;
};

// The dispatcher with the playback commands, over the fake core at candidate 1 and a virtual
// audio device in manual time.
class PlaybackHarness {
 public:
  PlaybackHarness() : harness(bind) {
    fake_core().reset_script();
    install.place(1);
    harness.state.playback_cores = PlaybackCoreRegistry(CoreHostEnvironment{install.provider(), &device, nullptr});
  }

  static void bind(command::CommandBodies& bound, app::RuntimeState& state) {
    register_playback_commands(bound, state.playback_cores);
  }

  app::testing::Answer answer(std::string_view command, std::string_view payload = "{}",
                              std::string_view window = "player-1") {
    return harness.answer(command, payload, window);
  }
  json::Value json_of(std::string_view command, std::string_view payload = "{}", std::string_view window = "player-1") {
    app::testing::Answer result = answer(command, payload, window);
    if (auto* value = std::get_if<json::Value>(&result)) return *value;
    ADD_FAILURE() << command << " did not resolve";
    return nullptr;
  }
  CommandError error_of(std::string_view command, std::string_view payload = "{}",
                        std::string_view window = "player-1") {
    app::testing::Answer result = answer(command, payload, window);
    if (auto* error = std::get_if<CommandError>(&result)) return *error;
    ADD_FAILURE() << command << " did not reject with a CommandError";
    return {};
  }

  FakeCoreInstall install;
  audio::VirtualAudioDevice device{{audio::VirtualAudioDevice::Pace::kManual}};
  app::testing::ShellHarness harness;
};

}  // namespace ovidra::coreovra::testing
