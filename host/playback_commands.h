// The playback host's page commands, bound to the command table: opening, stopping and closing
// media; seeks to a position or a chapter; status, projection, media information and subtitle
// cues; pause, play, volume, rate and track selection; sound modes, equaliser and spectrum; the
// hardware-decode switch.
//
// Every body works on the calling window's state in `cores`, which must outlive the bodies. Synchronous
// bodies run on the main thread under the window's CoreInner lock; the open, stop and close
// bodies run as tasks and put their blocking work on the blocking pool, answering
// playback_core_worker_failed when that work ends abnormally. Bind once at start-up.
#pragma once

#include "common/command/command_body.h"
#include "host/playback_state.h"

namespace ovidra::coreovra {

void register_playback_commands(command::CommandBodies& bodies, PlaybackCoreRegistry& cores);

}  // namespace ovidra::coreovra
