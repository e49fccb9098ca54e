// The page's native video commands: installing the calling window's view below its web view,
// placing, showing and adjusting it, capturing the picture on screen, and shaping the player window
// (aspect and minimum size, its window buttons).
//
// initialize_native_video and set_native_video_frame run as tasks: their step runs on the main
// thread and the command answers within 2 s and 1 s however long the step takes, so they must
// never run on the main thread themselves. A step that comes too late is dropped: a late install
// leaves no view, a late frame is not placed. The setters do nothing while no view is
// installed; every argument is checked before any native call. capture_native_video_frame runs
// its capture on the blocking pool (the capture waits for the view's render queue). Without the
// desktop layer (`desktop` null, as in tests) the window steps answer their "unavailable" errors.
// `cores` (the windows' playback states) and `desktop` must outlive the bodies. Bind once at start-up.
#pragma once

#include "common/command/command_body.h"
#include "host/playback_state.h"

namespace ovidra::webview {
class Application;
}

namespace ovidra::coreovra {

void register_native_video_commands(command::CommandBodies& bodies, PlaybackCoreRegistry& cores,
                                    webview::Application* desktop);

}  // namespace ovidra::coreovra
