// Preview pictures made by the core itself: the first picture of a local file (a cover for the
// local media list) and the picture at a position of what a window plays (the seek-bar thumbnail).
//
// Each comes from a silent player instance of its own that lives only for the request: it is made
// with an empty NativeVideoState, so its frames take the fallback road (fallback_frame.h), and
// the first converted frame is the picture; an HDR or Dolby Vision frame is converted in the
// player window's colours (preview_frames_picture.h). A thumbnail's instance starts at the position through
// its configuration and holds its clock still (its sound is never played), so the first picture is
// the one at the position; a cloud file opens with the window's cloud context under a lease id of
// the thumbnail's own. At most one instance exists in the process: a request
// that finds another running (run_exclusive_preview) answers no picture at once. No picture also
// when the core refuses the source or no frame came in time (6 s, 7 s for a thumbnail). Errors are
// those of loading the library and making the instance, and a NUL byte in what names the source.
// Blocking; run on the blocking pool.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "common/error/command_error.h"
#include "host/core_session.h"
#include "host/fallback_frame.h"

namespace ovidra::coreovra {

using PreviewResult = std::variant<std::optional<PlaybackCoreVideoFrame>, CommandError>;

// Runs `extract` unless another preview runs now; then no picture.
PreviewResult run_exclusive_preview(const std::function<PreviewResult()>& extract);

PreviewResult extract_media_preview_frame(const CoreHostEnvironment& environment, const std::string& path);
PreviewResult extract_playback_thumbnail_frame(const CoreHostEnvironment& environment,
                                               const std::shared_ptr<CoreSession>& session, const SourceRecord& source,
                                               double position);

}  // namespace ovidra::coreovra
