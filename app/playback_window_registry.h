// PlaybackWindowRegistry: which player window shows which medium.
//
// At most three player windows exist, labelled "player-1" .. "player-3"; "main" is never held.
// reserve() decides where a new medium goes: into the one music window when it is music and that
// window exists, else into a window already showing the same medium (same media key), else into
// the lowest free label; it then holds the medium under that label. A failed reservation changes
// nothing. remove() forgets a label (its window was destroyed, or a caller reserves again).
//
// Errors (CommandError): playback_window_media_empty (nothing to play, false),
// playback_window_registry_unavailable (lock poisoned, true), playback_window_limit_reached
// (three windows in use, true). Both operations run wholly under the registry's lock; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/playback_window_media.h"
#include "common/error/command_error.h"
#include "common/runtime/poisonable.h"

namespace ovidra::app {

struct PlaybackWindowEntry {
  PlaybackWindowMedia media;
};

struct WindowReservation {
  std::string label;
  bool reused = false;
  bool operator==(const WindowReservation&) const = default;
};

// The number of a player window's label, 1 .. 3; 0 for any other label.
int player_window_number(std::string_view label);

class PlaybackWindowRegistry {
 public:
  std::variant<WindowReservation, CommandError> reserve(PlaybackWindowMedia media);
  void remove(std::string_view label);

  // The medium shown under `label`; nothing when there is none or the lock is poisoned.
  std::optional<PlaybackWindowMedia> media(std::string_view label);
  // The same, telling a poisoned lock (playback_window_registry_unavailable) from a label without
  // an entry (playback_window_media_missing).
  std::variant<PlaybackWindowMedia, CommandError> entry_media(std::string_view label);
  // Puts `media` under a label that has an entry; the errors of entry_media.
  std::optional<CommandError> replace(std::string_view label, PlaybackWindowMedia media);

  void poison_for_testing() { entries_.poison_for_testing(); }

 private:
  runtime::Poisonable<std::map<std::string, PlaybackWindowEntry, std::less<>>> entries_;
};

}  // namespace ovidra::app
