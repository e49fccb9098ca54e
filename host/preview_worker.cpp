#include "host/preview_worker.h"

#include <filesystem>
#include <variant>

#include "common/files/special_file.h"
#include "common/json/strict_reader.h"
#include "common/process/process_runner.h"
#include "host/core_api.h"
#include "platform/audio/virtual_device.h"

namespace ovidra::coreovra {

namespace {

// Exit codes of the worker besides 0 (a picture or none on standard output): its CommandError as
// JSON on standard output, or a wrong call.
constexpr int kWorkerError = 3;
constexpr int kWorkerUsage = 64;

CommandError cannot_start() {
  return CommandError{"media_preview_worker_failed", "Ovidra Core 封面提取进程无法启动", true};
}

// The worker's CommandError; no picture when its answer is not one.
PreviewResult worker_error(const std::string& answer) {
  const std::optional<json::Value> error = json::parse_strict(answer);
  if (!error || !error->is_object()) return std::optional<PlaybackCoreVideoFrame>();
  const auto code = error->find("code");
  const auto message = error->find("message");
  const auto retryable = error->find("retryable");
  if (code == error->end() || !code->is_string() || message == error->end() || !message->is_string() ||
      retryable == error->end() || !retryable->is_boolean())
    return std::optional<PlaybackCoreVideoFrame>();
  return CommandError{code->get<std::string>(), message->get<std::string>(), retryable->get<bool>()};
}

}  // namespace

PreviewResult extract_media_preview_frame_in_worker(const CoreHostEnvironment& environment, const std::string& path) {
  if (files::names_special_file(path)) return std::optional<PlaybackCoreVideoFrame>();
  if (path.find('\0') != std::string::npos) {
    return CommandError{"media_preview_path_invalid", "媒体封面路径包含无法读取的字符", false};
  }
  const std::optional<std::filesystem::path> worker = preview_worker_path(environment);
  if (!worker) return cannot_start();
  process::ProcessCommand command;
  command.program = *worker;
  command.arguments = {path};
  command.max_output_bytes = 64 * 1024 * 1024;
  command.deadline = kPreviewWorkerDeadline;
  const std::variant<process::ProcessOutput, process::RunFailure> ran = process::run_process(command);
  if (auto* failure = std::get_if<process::RunFailure>(&ran)) {
    if (*failure == process::RunFailure::kNotStarted) return cannot_start();
    return std::optional<PlaybackCoreVideoFrame>();
  }
  const process::ProcessOutput& output = std::get<process::ProcessOutput>(ran);
  if (output.exit_code == kWorkerError) return worker_error(output.standard_output);
  // A whole frame is the picture, however the worker ended after writing it.
  return from_binary(output.standard_output);
}

// The worker lies in the folder the core is loaded from.
std::optional<std::filesystem::path> preview_worker_path(const CoreHostEnvironment& environment) {
  const std::optional<std::filesystem::path> executable = environment.executable_path();
  if (!executable) return std::nullopt;
  for (const std::filesystem::path& library : core_library_candidates(*executable)) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(library, error)) continue;
    const std::filesystem::path worker = library.parent_path() / kPreviewWorkerName;
    if (std::filesystem::is_regular_file(worker, error)) return worker;
  }
  return std::nullopt;
}

int run_preview_worker(const std::string& path, std::FILE* out) {
  if (path.empty()) return kWorkerUsage;
  // The worker's sound is never heard: it plays into a device of its own, not the desktop's.
  audio::VirtualAudioDevice device(audio::VirtualAudioDevice::Options{});
  CoreHostEnvironment environment;
  environment.audio_device = &device;
  PreviewResult result = extract_media_preview_frame(environment, path);
  if (auto* error = std::get_if<CommandError>(&result)) {
    const std::string answer = error->to_json().dump();
    std::fwrite(answer.data(), 1, answer.size(), out);
    return kWorkerError;
  }
  if (const auto& frame = std::get<std::optional<PlaybackCoreVideoFrame>>(result)) {
    const std::vector<std::uint8_t> bytes = to_binary(*frame);
    if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) return kWorkerUsage;
  }
  return std::fflush(out) == 0 ? 0 : kWorkerUsage;
}

}  // namespace ovidra::coreovra
