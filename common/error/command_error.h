// CommandError: the one rejection value of every command the page can call.
//
// `code` is snake_case with the raising module's prefix (cloud_, library_, music_, local_, cache_,
// subtitle_, ai_subtitle_, playback_core_, native_video_, playback_window_); `message` is for the
// user, in Simplified Chinese; `retryable` says whether the same call may succeed later (busy or
// unavailable resource, network failure) rather than failing for bad input or a permanent reason.
// Towards the page it is exactly {"code", "message", "retryable"}, in that order.
#pragma once

#include <string>
#include <string_view>

#include "common/json/value.h"

namespace ovidra {

struct CommandError {
  std::string code;
  std::string message;
  bool retryable = false;

  json::Value to_json() const;
  bool operator==(const CommandError&) const = default;
};

// One small constructor per module, so that a code always carries its module's prefix.
CommandError cloud_error(std::string_view code, std::string_view message, bool retryable);
CommandError library_error(std::string_view code, std::string_view message, bool retryable);
CommandError music_error(std::string_view code, std::string_view message, bool retryable);
CommandError local_error(std::string_view code, std::string_view message, bool retryable);
CommandError cache_error(std::string_view code, std::string_view message, bool retryable);
CommandError subtitle_error(std::string_view code, std::string_view message, bool retryable);
CommandError ai_subtitle_error(std::string_view code, std::string_view message, bool retryable);
CommandError playback_core_error(std::string_view code, std::string_view message, bool retryable);
CommandError native_video_error(std::string_view code, std::string_view message, bool retryable);
CommandError playback_window_error(std::string_view code, std::string_view message, bool retryable);
// The shell's own codes carry no module word (clock_unavailable, runtime_state_unavailable).
CommandError shell_error(std::string_view code, std::string_view message, bool retryable);

}  // namespace ovidra
