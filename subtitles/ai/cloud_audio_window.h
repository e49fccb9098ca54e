// One attempt at a cloud video's AI audio window, over the cloud drive.
//
// extract_cloud_audio_window takes the video's open-platform sources (renewing the token once
// when they are refused as unauthorised), picks the smallest transcoded stream (never the origin
// file), follows its playlists to a media playlist (at most three fetches, the lowest-bandwidth
// variant of a master playlist), has the cloud-drive client copy the window's segments into the
// attempt's folder and cuts the WAV from that local window with FFmpeg. An FFmpeg failure carries
// the local window's statistics in its message. Retrying and keeping diagnostics are the
// pipeline's (window_pipeline.h).
//
// Blocking; the request's task thread. The cloud-drive state's lock is held only to take its
// HTTP client.
#pragma once

#include <optional>

#include "cloud/cloud_state.h"
#include "cloud/playback_sources.h"
#include "common/error/command_error.h"
#include "subtitles/ai/cloud_audio_attempt.h"

namespace ovidra::ai_subtitles {

// The transcoded source with the smallest non-zero area (a 0x0 one only when nothing else is
// left), the first of equals; origin files never. Null when there is none.
const cloud115::ResolvedVideoSource* smallest_transcoded_source(const cloud115::VideoSources& sources);

std::optional<CommandError> extract_cloud_audio_window(cloud115::Cloud115State& state, const CloudAudioInputs& inputs);

// The attempt over `state`, for the pipeline's services.
CloudAudioAttempt cloud_audio_attempt(cloud115::Cloud115State& state);

}  // namespace ovidra::ai_subtitles
