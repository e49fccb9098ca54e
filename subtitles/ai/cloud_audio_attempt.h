// One attempt at a cloud medium's audio window, as the window pipeline sees it: the inputs, and
// the function that makes the attempt (cloud_audio_window.h gives the one over the cloud drive).
//
// The attempt downloads the window's HLS segments into `folder` and cuts `wav` from them; it never
// deletes what it downloaded. The pipeline retries once and keeps `folder` as a diagnostic folder
// when both attempts fail. Blocking; the request's task thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/error/command_error.h"
#include "common/runtime/shared_flag.h"

namespace ovidra::ai_subtitles {

struct CloudAudioInputs {
  std::filesystem::path ffmpeg;
  std::string pick_code;
  std::filesystem::path folder;
  std::filesystem::path wav;
  double start = 0;
  double length = 0;
  runtime::SharedFlag cancel;
};

using CloudAudioAttempt = std::function<std::optional<CommandError>(const CloudAudioInputs&)>;

}  // namespace ovidra::ai_subtitles
