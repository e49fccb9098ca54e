// Putting a medium into a window's player and taking it out again: the blocking halves of
// open_playback_core_media, stop_playback_core and close_playback_core. Each runs on the blocking
// pool (it binds the library, opens, stops or destroys players) and answers the window's snapshot
// or a CommandError.
//
// Opens of one window run one after another under the window's open coordinator; a newer open
// request or a close makes an open in flight end with playback_core_open_cancelled and leave the
// newer state alone. CoreInner is never held across a core open or a session teardown; stop
// holds it across ovra_stop, so the window's other commands wait for the core to stop. A stop and
// a session's end each ask for the freed heap to be handed back (allocation_burst_ended).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "common/error/command_error.h"
#include "common/runtime/clock.h"
#include "host/cloud_lease.h"
#include "host/cloud_open_context.h"
#include "host/playback_state.h"

namespace ovidra::coreovra {

using SnapshotOrError = std::variant<PlaybackCoreSnapshot, CommandError>;

struct OpenRequest {
  std::string path;  // trimmed
  runtime::MonotonicTime started_at;
  std::optional<std::uint64_t> source_resolve_ms;
  std::uint64_t id = 0;  // from PlaybackCoreState::begin_open_request
  double start_position = 0.0;
  // A cloud open: the core is opened with this context, and the lease refreshed through `lease`.
  std::optional<CloudOpenContext> cloud;
  LeaseRefresh lease;
};

// The buffer profile of an open without a cloud context: 255 for a local path, 0 for http(s).
std::uint8_t open_buffer_profile(std::string_view path);
std::uint8_t open_buffer_profile(const OpenRequest& request);

SnapshotOrError open_media_blocking(const CoreHostEnvironment& environment, const PlaybackCoreState& state,
                                    const OpenRequest& request);
// Ends an open that failed or was cancelled: when `session` is still the window's, its snapshot
// becomes "unavailable" with `message` and the core's code of the failure; the session shuts down.
void fail_open_session(const PlaybackCoreState& state, const std::shared_ptr<CoreSession>& session,
                       std::optional<std::string> message, std::optional<std::int32_t> core_error_code);
SnapshotOrError stop_playback_core_blocking(const PlaybackCoreState& state);
SnapshotOrError close_playback_core_blocking(runtime::Poisonable<CoreInner>& inner);

}  // namespace ovidra::coreovra
