// The page's picture commands: the fallback frame of the calling window (JSON and binary forms;
// taking it lets the next one be converted, and tells the core a frame was shown), the first
// picture of a local file, and the seek-bar thumbnail of what the window plays.
//
// The fallback commands answer synchronously; the preview commands run as tasks with their work on
// the blocking pool (media_preview_worker_failed / playback_thumbnail_worker_failed when it ends
// abnormally). Frames travel as their JSON text (fallback_frame.h) with the JSON content type.
// The bodies work on the windows' states in `cores`, which must outlive them. Bind once at start-up.
#pragma once

#include "common/command/command_body.h"
#include "host/playback_state.h"

namespace ovidra::coreovra {

void register_video_frame_commands(command::CommandBodies& bodies, PlaybackCoreRegistry& cores);

}  // namespace ovidra::coreovra
