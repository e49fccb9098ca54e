// The outside tools of the AI subtitles and everything around them: the request settings, where
// FFmpeg and VideoCaptioner are found, the speech and translation service settings handed to a
// child through its environment only, running a child cancellably, turning a failed run into an
// error with a cleaned excerpt of its error output, the FFmpeg audio-window cut, and the
// capability record of the page and the start-up probe.
//
// Service keys come from the environment or the secret store (read only, never written) and are
// never put on a command line, into a message or a file. Child output lines are cleaned of header
// lines, URLs and user paths before they enter a message. Blocking calls run on the blocking
// pool. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/error/command_error.h"
#include "common/json/value.h"
#include "common/process/process_runner.h"
#include "common/runtime/shared_flag.h"

namespace ovidra::keychain {
class SecretStore;
}

namespace ovidra::ai_subtitles {

std::variant<std::string, CommandError> normalize_engine(std::string_view value);
std::variant<std::string, CommandError> normalize_language(std::string_view value);
std::variant<std::string, CommandError> normalize_subtitle_language(std::string_view value);
std::variant<std::string, CommandError> normalize_translator(std::string_view value);

// The trimmed value of a variable; nothing when unset, not UTF-8 or blank.
std::optional<std::string> env_text(const char* name);

// The first existing regular file: under the resource folders of `resource_base` (when given),
// the raw path in `variable`, then each PATH entry joined with `program`.
std::optional<std::filesystem::path> resolve_tool(const std::optional<std::filesystem::path>& resource_base,
                                                  const char* variable, std::string_view program);
std::optional<std::filesystem::path> resolve_ffmpeg(const std::optional<std::filesystem::path>& resource_base);
std::optional<std::filesystem::path> resolve_videocaptioner(const std::optional<std::filesystem::path>& resource_base);

unsigned translation_thread_count();

struct LlmSettings {
  std::string api_key;
  std::string base_url;
  std::string provider;
  std::string model;
  unsigned threads = 3;
};

// `secrets` may be null (no secret store): its items then count as absent.
std::optional<LlmSettings> llm_settings(keychain::SecretStore* secrets);
std::optional<CommandError> configure_ai_llm_command(process::ProcessCommand& command, keychain::SecretStore* secrets);
std::optional<CommandError> configure_ai_whisper_command(process::ProcessCommand& command,
                                                         keychain::SecretStore* secrets);

std::optional<CommandError> ensure_not_cancelled(const runtime::SharedFlag& cancel);

std::variant<process::ProcessOutput, CommandError> run_process_blocking(const process::ProcessCommand& command,
                                                                        const runtime::SharedFlag& cancel);

// A line of child output with header lines, URLs and user paths replaced.
std::string clean_output_line(std::string_view line);
std::optional<CommandError> ensure_process_success(const process::ProcessOutput& output, std::string_view code,
                                                   std::string_view message);

// The FFmpeg arguments that cut [start, start + duration) of the first audio stream to 16 kHz mono WAV.
std::vector<std::string> audio_window_arguments(std::string_view location, std::string_view header_text,
                                                const std::filesystem::path& output, double start_seconds,
                                                double duration_seconds);
std::optional<CommandError> extract_audio_window(const std::filesystem::path& ffmpeg, std::string_view location,
                                                 std::string_view header_text, const std::filesystem::path& output,
                                                 double start_seconds, double duration_seconds,
                                                 const runtime::SharedFlag& cancel);

struct AiSubtitleCapability {
  bool available = false;
  bool ffmpeg_available = false;
  bool videocaptioner_available = false;
  bool llm_configured = false;
  std::string llm_provider;
  std::string llm_model;
  unsigned llm_thread_num = 3;
  std::string message;
};

// The folder beside the program that may hold shipped copies of the tools: two levels above the
// running executable, then "Resources"; nothing when the executable cannot be named.
std::optional<std::filesystem::path> program_resource_base();

AiSubtitleCapability probe_runtime(const std::optional<std::filesystem::path>& resource_base,
                                   keychain::SecretStore* secrets);
json::Value to_json(const AiSubtitleCapability& capability);

// The secret store that holds the AI service keys (read only here).
std::unique_ptr<keychain::SecretStore> open_ai_secret_store(const std::filesystem::path& data_folder);

// The probe over the program's resources and the secret store below `data_folder`.
AiSubtitleCapability probe_program_runtime(const std::filesystem::path& data_folder);

}  // namespace ovidra::ai_subtitles
