// The player-window commands: open_playback_window (reserve a label, create the window on the
// player page or reuse the one that shows the medium, or the music window for music),
// get_playback_window_media (the calling window's medium) and replace_playback_window_media
// (another medium for an open window). Every change of a window's medium reaches that window's
// page as "ovidra:playback-window-media-updated" with the medium as payload.
//
// Window work goes through PlayerWindows, carried out by the window system on its main thread;
// the desktop's implementation is app/playback_window_desktop.h. Operations on a reused window and
// the event are best effort. A failed creation leaves no registry entry; a reused label whose
// window is gone is released and reserved again. The registry lock is never held during window work.
// open_playback_window runs as a task, the other two synchronously. `registry` (the shell's record of
// which window shows which medium) must outlive the bodies.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/command/command_body.h"
#include "app/playback_window_media.h"
#include "app/playback_window_registry.h"

namespace ovidra::app {

inline constexpr std::string_view kPlaybackWindowMediaUpdated = "ovidra:playback-window-media-updated";

struct PlayerWindowSize {
  int width = 0;
  int height = 0;
  bool operator==(const PlayerWindowSize&) const = default;
};

struct PlayerWindowGeometry {
  PlayerWindowSize initial;
  PlayerWindowSize minimum;
  bool operator==(const PlayerWindowGeometry&) const = default;
};

// 1120 x 680 down to 160 x 160 for music, 1120 x 630 down to 480 x 270 for everything else.
PlayerWindowGeometry player_window_geometry(std::string_view kind);

class PlayerWindows {
 public:
  virtual ~PlayerWindows() = default;
  virtual bool exists(std::string_view label) = 0;
  // Creates a shown window of `label` on `page`; the window system's error text on failure.
  virtual std::optional<std::string> create(std::string_view label, std::string_view page,
                                            const PlayerWindowGeometry& geometry) = 0;
  virtual void set_min_inner_size(std::string_view label, PlayerWindowSize size) = 0;
  // Un-minimises, shows and focuses.
  virtual void bring_forward(std::string_view label) = 0;
  virtual void hide(std::string_view label) = 0;
};

// The window system the commands of one call work on (the desktop's, or a test's).
using PlayerWindowsOf = std::function<std::shared_ptr<PlayerWindows>(const command::CommandCall& call)>;

void register_playback_window_commands(command::CommandBodies& bodies, PlaybackWindowRegistry& registry,
                                       MediaTypeTests types, PlayerWindowsOf windows);

}  // namespace ovidra::app
