/*
 * Builds the error values of the modules and turns them into JSON. Each module's function hands
 * its fixed prefix to make, which puts it before the code unless it is already there. The shell's
 * function passes an empty prefix, so its codes stay as given.
 */
#include "common/error/command_error.h"

#include <cassert>

namespace ovidra {

json::Value CommandError::to_json() const {
  json::Value out = json::Value::object();
  // Keys are dumped in the order they are inserted here, so reordering these lines changes the
  // text the page receives.
  out["code"] = code;
  out["message"] = message;
  out["retryable"] = retryable;
  return out;
}

namespace {

// A module's constructor accepts a code already carrying its prefix, or adds the prefix.
CommandError make(std::string_view prefix, std::string_view code, std::string_view message, bool retryable) {
  std::string full(code);
  // With the prefix cloud_, timeout becomes cloud_timeout and cloud_timeout stays as it is. Only
  // the start of the code is compared, so subtitle_error turns ai_subtitle_x into
  // subtitle_ai_subtitle_x.
  if (!prefix.empty() && !code.starts_with(prefix)) full.insert(0, prefix);
  return CommandError{std::move(full), std::string(message), retryable};
}

}  // namespace

CommandError cloud_error(std::string_view c, std::string_view m, bool r) { return make("cloud_", c, m, r); }
CommandError library_error(std::string_view c, std::string_view m, bool r) { return make("library_", c, m, r); }
CommandError music_error(std::string_view c, std::string_view m, bool r) { return make("music_", c, m, r); }
CommandError local_error(std::string_view c, std::string_view m, bool r) { return make("local_", c, m, r); }
CommandError cache_error(std::string_view c, std::string_view m, bool r) { return make("cache_", c, m, r); }
CommandError subtitle_error(std::string_view c, std::string_view m, bool r) { return make("subtitle_", c, m, r); }
CommandError ai_subtitle_error(std::string_view c, std::string_view m, bool r) { return make("ai_subtitle_", c, m, r); }
CommandError playback_core_error(std::string_view c, std::string_view m, bool r) {
  return make("playback_core_", c, m, r);
}
CommandError native_video_error(std::string_view c, std::string_view m, bool r) {
  return make("native_video_", c, m, r);
}
CommandError playback_window_error(std::string_view c, std::string_view m, bool r) {
  return make("playback_window_", c, m, r);
}
CommandError shell_error(std::string_view c, std::string_view m, bool r) { return make("", c, m, r); }

}  // namespace ovidra
