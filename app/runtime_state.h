// RuntimeState: the one shared record of the running program.
//
// The subsystems' own records live in SubsystemStates, built once by the shell at start-up; each is
// handed to its subsystem's register_*_commands, which keep it for the life of the bodies:
//   library  the library's scrape-cancel flag and the sets of sources being scanned or scraped;
//   music  the music library's job-cancel and scan-running flags;
//   playback_cores  each window's playback state (core session, snapshot), by window label;
//   cloud115  the cloud-drive client's state, made at start-up once the data folder is known,
//       after the commands are bound and before any can run (null in builds and tests that make none).
// RuntimeState holds the shell's own things and references to those records; it is built once,
// before any window exists, alive until the process ends, never copied or replaced. The shell's own
// members:
//   last_migration_report_at  the last get_migration_status time, Unix seconds;
//   pending_open_arguments  paths and URLs handed to the program that the page has not taken yet;
//   playback_windows  which player window shows which medium.
// Each locked member carries a sticky poisoned mark (common/runtime/poisonable.h); each user
// reacts to it in its own fixed way. No shell code holds two of these locks at once. Any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/playback_window_registry.h"
#include "cloud/cloud_state.h"
#include "common/runtime/poisonable.h"
#include "host/playback_state.h"
#include "library/commands/library_state.h"
#include "music/commands/music_state.h"

namespace ovidra::app {

struct SubsystemStates {
  library::LibraryState library;
  music::MusicState music;
  std::shared_ptr<cloud115::Cloud115State> cloud115;
  coreovra::PlaybackCoreRegistry playback_cores;
};

struct RuntimeState {
  explicit RuntimeState(SubsystemStates& subsystems)
      : library(subsystems.library),
        music(subsystems.music),
        cloud115(subsystems.cloud115),
        playback_cores(subsystems.playback_cores) {}
  RuntimeState(const RuntimeState&) = delete;
  RuntimeState& operator=(const RuntimeState&) = delete;

  runtime::Poisonable<std::optional<std::uint64_t>> last_migration_report_at;
  runtime::Poisonable<std::vector<std::string>> pending_open_arguments;
  PlaybackWindowRegistry playback_windows;
  library::LibraryState& library;
  music::MusicState& music;
  std::shared_ptr<cloud115::Cloud115State>& cloud115;
  coreovra::PlaybackCoreRegistry& playback_cores;
};

}  // namespace ovidra::app
