// The AI subtitle window pipeline: one window of a medium, served from the cache or cut with
// FFmpeg, recognised and translated by VideoCaptioner, shifted to medium time, stored and merged.
//
// generate_ai_subtitle_window validates and registers the request (task_registry.h), reports
// "ai-subtitle-progress" events for each phase and always unregisters and removes its temporary
// files. Both tools must be present before the cache is looked at; a cached window then runs
// neither of them. A cloud window's audio comes from the services' cloud_audio attempt
// (cloud_audio_attempt.h), tried twice; when both fail the attempt's folder is kept as a
// diagnostic folder under cache/ai-subtitles. Without that attempt, a cloud window not cached yet
// is refused with subtitle_not_available. Blocking: run as a task. Any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "common/error/command_error.h"
#include "common/events/event_emitter.h"
#include "common/json/value.h"
#include "subtitles/ai/cloud_audio_attempt.h"
#include "subtitles/ai/task_registry.h"

namespace ovidra::keychain {
class SecretStore;
}

namespace ovidra::ai_subtitles {

struct AiSubtitleRequest {
  std::string request_id;
  std::optional<std::string> media_path;
  std::optional<std::string> cloud_pick_code;
  std::string engine;
  std::string language;
  std::string subtitle_language;
  std::string translator;
  double start_seconds = 0;
  std::optional<double> window_seconds;
};

// Reads the page's `request` object; throws command::FieldError for a missing or mistyped key.
AiSubtitleRequest read_ai_subtitle_request(const json::Value& value);

struct PipelineServices {
  std::filesystem::path data_folder;
  events::EventEmitter& events;
  AiTaskRegistry& registry;
  keychain::SecretStore* secrets = nullptr;
  std::optional<std::filesystem::path> resource_base;
  CloudAudioAttempt cloud_audio;
};

std::variant<json::Value, CommandError> generate_ai_subtitle_window(const PipelineServices& services,
                                                                    const AiSubtitleRequest& request);

}  // namespace ovidra::ai_subtitles
