// The page's commands that play a cloud file in the calling window:
//   open_playback_core_cloud_media {pickCode, fileName, qualityId?, refreshSource?, startPosition?}
//   open_playback_core_music {pickCode, fileName, refreshSource?, startPosition?}
// Each answers the window's snapshot or a CommandError.
//
// Both resolve the source through the cloud-drive client (a transient resolution failure is
// retried once with the source cache dropped), check the window still wants the open, and open
// the core with a cloud context (open_cloud_media) on the blocking pool; a core open that fails
// is retried once with freshly resolved sources. The session they install refreshes its lease by
// resolving the same source again. When the resolution fails or the open is superseded before the
// core opened, the window's shut-down session is taken out and the snapshot shows the error, so
// no dead session stays installed. `cores` holds the windows' playback states; `cloud` is the
// shell's slot of the cloud-drive state, filled before any command runs (null: the opens answer
// cloud_state_unavailable). Both must outlive the bodies. Task threads.
#pragma once

#include <memory>

#include "common/command/command_body.h"
#include "cloud/cloud_state.h"
#include "host/cloud_open_context.h"
#include "host/media_open.h"

namespace ovidra::coreovra {

struct CloudOpenRequest {
  std::string url;
  std::string headers;
  std::optional<cloud115::VideoQuality> quality;
  std::string pick_code;
  runtime::MonotonicTime started;
  PlaybackCoreState state;
  std::uint64_t source_resolve_ms = 0;
  double start_position = 0.0;
  std::uint64_t open_request_id = 0;
  bool music_direct_read = false;
};

// Makes the request's context (lease id, source kind, URL generation) and runs the blocking open
// on the blocking pool; playback_core_worker_failed when that task ends abnormally.
SnapshotOrError open_cloud_media(const CoreHostEnvironment& environment, CloudOpenRequest request, LeaseRefresh lease);

void register_cloud_media_commands(command::CommandBodies& bodies, PlaybackCoreRegistry& cores,
                                   const std::shared_ptr<cloud115::Cloud115State>& cloud);

}  // namespace ovidra::coreovra
