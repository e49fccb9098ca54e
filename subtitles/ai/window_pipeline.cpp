/*
 * Turns one request into a stretch of subtitles by handing files from step to step: audio in
 * temp.wav, recognised text in temp.original, displayed text in temp.target, then cues in the
 * cache folder. generate_ai_subtitle_window settles the id, settings and window, registers the id
 * and runs Pipeline, whose steps answer nothing on success or the error that ends the run. The
 * cancel flag is looked at between steps and passed to the tools. Three cache files per window
 * record how far earlier runs got, so a later run can skip finished work.
 */
#include "subtitles/ai/window_pipeline.h"

#include <cmath>
#include <limits>
#include <thread>

#include "common/command/json_fields.h"
#include "common/files/read_file.h"
#include "common/json/members.h"
#include "common/text/utf8.h"
#include "common/text/white_space.h"
#include "subtitles/ai/ai_cache.h"
#include "subtitles/ai/ai_tools.h"
#include "subtitles/ai/cloud_hls_diagnostics.h"

namespace ovidra::ai_subtitles {
namespace {

namespace fs = std::filesystem;

// Besides being shown to the user, this text is the mark by which generate_window sees that
// translate left the message alone.
constexpr std::string_view kContinues = "当前片段已生成，播放时会自动续段";
constexpr std::string_view kPartlyOriginal = "部分片段的中文翻译暂不可用，当前显示原文；可稍后重试翻译";

// Both values are seconds on the medium's own timeline.
struct Window {
  double start = 0;
  double length = kDefaultWindowSeconds;
  double end() const { return start + length; }
};

// Brings page input into range: a start of 905.7 becomes 905, and a negative or NaN start becomes
// 0. Whole seconds let requests that begin within the same second meet in the same cache file.
Window normalized_window(const AiSubtitleRequest& request) {
  Window window;
  const double start = std::floor(request.start_seconds);
  window.start = std::isnan(start) || start < 0 ? 0 : start;
  const double length = request.window_seconds.value_or(kDefaultWindowSeconds);
  // The finite test comes first because clamp would pass NaN through. A length of 30 becomes 60
  // and 5000 becomes 1200; NaN, infinity or no length at all gives the default.
  window.length = std::isfinite(length) ? std::clamp(length, 60.0, 1200.0) : kDefaultWindowSeconds;
  return window;
}

// Filled with the normalised values, not the request's raw strings, because they choose the cache
// folder and go on the tools' command lines.
struct PipelineSettings {
  std::string engine, language, subtitle_language, translator;
};

// The window bounds go out with every report, so a listener can match a report to its stretch of
// the film as well as to its request.
void report_progress(events::EventEmitter& events, const std::string& id, std::string_view state,
                     std::string_view message, Window window) {
  json::Value payload = json::Value::object();
  payload["requestId"] = id;
  payload["state"] = std::string(state);
  payload["message"] = std::string(message);
  payload["windowStart"] = window.start;
  payload["windowEnd"] = window.end();
  events.emit_all("ai-subtitle-progress", payload);
}

// The request's progress reports, bound to its identifier and window.
class ProgressReporter {
 public:
  // Keeps its own copy of the id but only a reference to the emitter, which must outlive the
  // reporter.
  ProgressReporter(events::EventEmitter& events, std::string id, Window window)
      : events_(events), id_(std::move(id)), window_(window) {}
  void operator()(std::string_view state, std::string_view message) const {
    report_progress(events_, id_, state, message, window_);
  }

 private:
  events::EventEmitter& events_;
  std::string id_;
  Window window_;
};

// Removes the request's temporary files however the pipeline ends.
class AiTempArtifacts {
 public:
  // For the id "a1" the names are "a1.wav", "a1-original.srt", "a1.srt" and "a1-hls". The id must
  // already have passed register_task, which limits its characters and refuses a second running
  // task that would share these files.
  AiTempArtifacts(const fs::path& folder, const std::string& id)
      : wav(folder / (id + ".wav")),
        original(folder / (id + "-original.srt")),
        target(folder / (id + ".srt")),
        hls(folder / (id + "-hls")) {}
  // The error_code overloads keep file system errors from throwing out of the destructor. A path
  // that was never created counts as removed.
  ~AiTempArtifacts() {
    std::error_code error;
    for (const fs::path& path : {wav, original, target}) fs::remove_all(path, error);
    if (!keep_hls) fs::remove_all(hls, error);
  }
  AiTempArtifacts(const AiTempArtifacts&) = delete;
  AiTempArtifacts& operator=(const AiTempArtifacts&) = delete;

  fs::path wav, original, target, hls;
  bool keep_hls = false;  // a cloud window that failed twice stays for diagnosis
};

// False as well for a folder, a missing path or one that cannot be examined.
bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// Overwrites the destination, so a file left under the same name does not make the copy fail.
bool copied(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
  return !error;
}

CommandError output_invalid(std::string_view message) {
  return ai_subtitle_error("ai_subtitle_output_invalid", message, true);
}

// Rounds to the nearest second, so 1499.6 gives "1500".
std::string whole_seconds(double seconds) { return std::to_string(static_cast<long long>(std::llround(seconds))); }

// Only the message is rewritten; code and retryable stay as they were, so callers can still branch
// on them. A window from 900 lasting 600 seconds reads "window=900-1500s". Cancellation is passed
// through untouched because it is not a failure to diagnose.
CommandError contextualize_ai_error(const CommandError& error, const std::string& id, std::string_view source,
                                    std::string_view engine, Window window) {
  if (error.code == "ai_subtitle_cancelled") return error;
  CommandError out = error;
  out.message = "诊断：code=" + error.code + "; request=" + id + "; source=" + std::string(source) +
                "; engine=" + std::string(engine) + "; window=" + whole_seconds(window.start) + "-" +
                whole_seconds(window.end()) + "s; retryable=" + (error.retryable ? "true" : "false") + "\n原因：" +
                error.message;
  return out;
}

std::string engine_label(std::string_view engine) {
  if (engine == "whisper-api") return "Whisper";
  if (engine == "whisper-cpp") return "本地识别";
  if (engine == "jianying") return "剪映云";
  if (engine == "bijian") return "必剪云";
  return "AI 引擎";
}

// The path and cues describe the merged file, so they can cover more than this window, while
// windowStart and windowEnd describe this window alone. fallbackStart is null when no window is
// waiting for its translation.
json::Value window_result(const std::string& id, const fs::path& merged_file, Window window, bool cached, bool degraded,
                          std::optional<double> fallback, std::string message, const std::vector<SrtCue>& cues) {
  json::Value result = json::Value::object();
  result["requestId"] = id;
  result["path"] = text::lossy_utf8(merged_file.string());
  result["windowStart"] = window.start;
  result["windowEnd"] = window.end();
  result["cached"] = cached;
  result["degraded"] = degraded;
  result["fallbackStart"] = json::or_null(fallback);
  result["message"] = std::move(message);
  result["cues"] = cues_to_json(cues);
  return result;
}

// A tool run: process errors and cancellation come back as they are, a failed exit as `code`.
std::optional<CommandError> run_tool(const process::ProcessCommand& command, const runtime::SharedFlag& cancel,
                                     std::string_view code, std::string_view message) {
  auto result = run_process_blocking(command, cancel);
  if (auto* error = std::get_if<CommandError>(&result)) return *error;
  return ensure_process_success(std::get<process::ProcessOutput>(result), code, message);
}

// Holds references to the caller's objects, so it must not outlive the call that builds it.
struct Pipeline {
  const PipelineServices& services;
  const AiSubtitleRequest& request;
  const std::string& id;
  const PipelineSettings& settings;
  Window window;
  const runtime::SharedFlag& cancel;
  const ProgressReporter& report;

  std::variant<json::Value, CommandError> generate_window() const {
    if (auto cancelled = ensure_not_cancelled(cancel)) return *cancelled;
    const std::string pick = request.cloud_pick_code ? std::string(text::trim(*request.cloud_pick_code)) : "";
    const std::string path = request.media_path ? std::string(text::trim(*request.media_path)) : "";
    std::string identity;
    // A pick code wins when both sources are given. The prefixes keep a cloud code and a local
    // path with the same text from sharing a cache folder.
    if (!pick.empty()) {
      identity = "cloud:" + pick;
    } else if (!path.empty()) {
      if (!is_file(path)) return ai_subtitle_error("ai_subtitle_media_unavailable", "当前本地媒体文件不可读取", false);
      identity = "local:" + path;
    } else {
      return ai_subtitle_error("ai_subtitle_media_missing", "当前媒体没有可用于 AI 字幕的本地路径或云端标识", false);
    }
    if (auto cancelled = ensure_not_cancelled(cancel)) return *cancelled;
    const std::optional<fs::path> ffmpeg = resolve_ffmpeg(services.resource_base);
    if (!ffmpeg) return ai_subtitle_error("ai_subtitle_ffmpeg_missing", "缺少 FFmpeg，无法提取识别音频", false);
    const std::optional<fs::path> captioner = resolve_videocaptioner(services.resource_base);
    if (!captioner) return ai_subtitle_error("ai_subtitle_engine_missing", "缺少 VideoCaptioner 命令行组件", false);

    // Every setting that changes the text is part of the folder choice, and so is the window
    // length. Windows made with other settings therefore stay out of this folder's merge.
    const fs::path folder =
        window_length_directory(ai_cache_directory(services.data_folder, identity, settings.engine, settings.language,
                                                   settings.subtitle_language, settings.translator),
                                window.length);
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return ai_subtitle_error("ai_subtitle_cache_failed", "无法创建 AI 字幕缓存目录", false);
    // Window starts are in seconds and cue times in milliseconds: 900 becomes 900000.
    const auto start_ms = static_cast<std::uint64_t>(std::llround(window.start * 1000.0));
    // These three names hold the window's state: window_file is the finished text, fallback_file
    // the original text shown after a failed translation, original_file the recognised text kept
    // for another translation attempt.
    const fs::path window_file = folder / window_file_name("window-", window.start);
    const fs::path fallback_file = folder / window_file_name("fallback-window-", window.start);
    const fs::path original_file = folder / window_file_name("original-window-", window.start);
    const fs::path merged_file = folder / "merged.srt";

    if (is_file(window_file)) {
      // A finished window replaces its fallback, which would otherwise still be found by the
      // search for untranslated windows below.
      fs::remove(fallback_file, error);
      auto merged = merge_cached_windows(folder, merged_file);
      if (auto* merge_error = std::get_if<CommandError>(&merged)) return *merge_error;
      // The search covers the whole folder, so a cached window can still be answered as degraded
      // because another one lacks its translation.
      const std::optional<double> fallback = earliest_fallback_window_start(folder);
      return window_result(id, merged_file, window, true, fallback.has_value(), fallback,
                           fallback ? std::string(kPartlyOriginal) : "已加载缓存字幕，播放时会自动续段",
                           std::get<std::vector<SrtCue>>(merged));
    }
    if (!pick.empty() && !services.cloud_audio)
      return CommandError{"subtitle_not_available", "云端影片的 AI 字幕暂不可用", false};

    const fs::path temporary = services.data_folder / "cache" / "ai-subtitles";
    fs::create_directories(temporary, error);
    if (error) return ai_subtitle_error("ai_subtitle_cache_failed", "无法创建 AI 字幕临时目录", false);
    // From here on every return, early or not, removes the temporary files through this object's
    // destructor.
    AiTempArtifacts temp(temporary, id);

    // Recognised text from an earlier run saves extraction and recognition. This is the usual path
    // after a degraded run, which leaves original_file but no window_file.
    if (is_file(original_file)) {
      if (!copied(original_file, temp.original)) return output_invalid("无法读取已识别的原文字幕");
      report("transcribing", "已复用原文识别结果，正在重试翻译");
    } else if (auto failure = recognise(path, pick, *ffmpeg, *captioner, temp, original_file)) {
      return *failure;
    }

    bool degraded = false;
    std::string message(kContinues);
    if (auto failure = translate(*captioner, temp, degraded, message)) return *failure;

    // A successful exit does not prove that the tool wrote its output, so the file itself is
    // checked.
    if (!is_file(temp.target)) {
      return ai_subtitle_error("ai_subtitle_output_missing", "VideoCaptioner 未生成目标字幕文件", true);
    }
    report("merging", "正在合并 AI 字幕时间轴");
    std::error_code read_error;
    const std::optional<std::string> translated = files::read_file(temp.target, read_error);
    if (!translated) return output_invalid("无法读取 AI 字幕结果");
    std::vector<SrtCue> cues = parse_srt(text::lossy_utf8(*translated));
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // The tool saw audio that began at zero, so its times are moved to medium time: a cue at 1500
    // ms in a window starting at 900 s lands at 901500 ms. Comparing with kMax - start_ms before
    // adding avoids wrap-around; a time too large is held at the maximum.
    for (SrtCue& cue : cues) {
      cue.start = cue.start > kMax - start_ms ? kMax : cue.start + start_ms;
      cue.end = cue.end > kMax - start_ms ? kMax : cue.end + start_ms;
    }
    // Checked before the write, because an empty window file would be taken for a finished window
    // by later requests.
    if (cues.empty()) return ai_subtitle_error("ai_subtitle_output_empty", "当前音频片段没有识别到可显示的对白", true);
    // A degraded result goes under the fallback name, so the next request finds no window_file and
    // tries the translation again.
    if (auto write_error = write_new_ai_cache_file_atomic(degraded ? fallback_file : window_file, format_srt(cues),
                                                          "无法保存 AI 字幕缓存")) {
      return *write_error;
    }
    // Removed only after the finished window is stored; if that write fails, the fallback is still
    // there to show.
    if (!degraded) fs::remove(fallback_file, error);
    auto merged = merge_cached_windows(folder, merged_file);
    if (auto* merge_error = std::get_if<CommandError>(&merged)) return *merge_error;
    const std::optional<double> fallback = earliest_fallback_window_start(folder);
    degraded = degraded || fallback.has_value();
    // A message set by translate says more about this window and is kept. The default one would be
    // misleading when some window still shows the original text.
    if (degraded && message.starts_with(kContinues)) message = kPartlyOriginal;
    return window_result(id, merged_file, window, false, degraded, fallback, message,
                         std::get<std::vector<SrtCue>>(merged));
  }

  // Leaves the recognised text in two places: temp.original for the translation that follows, and
  // original_file for later runs.
  std::optional<CommandError> recognise(const std::string& path, const std::string& pick, const fs::path& ffmpeg,
                                        const fs::path& captioner, AiTempArtifacts& temp,
                                        const fs::path& original_file) const {
    if (pick.empty()) {
      report("extracting", "正在提取当前音频片段");
      if (auto error = extract_audio_window(ffmpeg, path, "", temp.wav, window.start, window.length, cancel)) {
        return error;
      }
    } else if (auto error = extract_cloud(pick, ffmpeg, temp)) {
      return error;
    }
    if (auto cancelled = ensure_not_cancelled(cancel)) return cancelled;
    report("transcribing", "正在通过 " + engine_label(settings.engine) + " 识别语音");
    // Asking for "original" keeps this step to recognition alone; translate runs as a command of
    // its own, so it can fail or be repeated separately.
    process::ProcessCommand command{
        captioner,
        {"transcribe", temp.wav.string(), "--asr", settings.engine, "--language", settings.language,
         "--subtitle-language", "original", "--format", "srt", "--output", temp.original.string(), "--quiet"},
        {}};
    // Among the engines, only this one has its command completed from the secret store.
    if (settings.engine == "whisper-api") {
      if (auto error = configure_ai_whisper_command(command, services.secrets)) return error;
    }
    if (auto error = run_tool(command, cancel, "ai_subtitle_transcribe_failed", "VideoCaptioner 识别失败"))
      return error;
    if (auto cancelled = ensure_not_cancelled(cancel)) return cancelled;
    if (!is_file(temp.original)) {
      return ai_subtitle_error("ai_subtitle_output_missing", "VideoCaptioner 未生成原声字幕文件", true);
    }
    std::error_code read_error;
    const std::optional<std::string> bytes = files::read_file(temp.original, read_error);
    if (!bytes) return output_invalid("无法读取 VideoCaptioner 原声字幕结果");
    // Stored before translation starts, so a translation that fails or is cancelled does not cost
    // the recognition again.
    return write_new_ai_cache_file_atomic(original_file, *bytes, "无法保存原文识别结果");
  }

  // Two attempts at the cloud window; after two failures the attempt's folder is kept, compacted.
  std::optional<CommandError> extract_cloud(const std::string& pick, const fs::path& ffmpeg,
                                            AiTempArtifacts& temp) const {
    report("extracting", "正在读取当前云端音频片段");
    // Both attempts use the same folder and WAV path, which is why the folder is emptied between
    // them.
    const CloudAudioInputs inputs{ffmpeg, pick, temp.hls, temp.wav, window.start, window.length, cancel};
    const std::optional<CommandError> first = services.cloud_audio(inputs);
    if (!first) return std::nullopt;
    // A cancelled first attempt also comes back as an error; this check ends the run instead of
    // retrying it.
    if (auto cancelled = ensure_not_cancelled(cancel)) return cancelled;
    report("extracting", "云端音频地址暂时不可读，正在刷新后重试");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    std::error_code ignored;
    fs::remove_all(temp.hls, ignored);
    const std::optional<CommandError> second = services.cloud_audio(inputs);
    if (!second) return std::nullopt;
    compact_cloud_hls_diagnostics(temp.hls, temp.hls / "window.m3u8");
    // Set only after compacting, so if that throws, the destructor still removes the whole folder.
    temp.keep_hls = true;
    // Runs last and on the parent folder, so the diagnostics just written count towards the limit
    // together with the older ones.
    enforce_ai_diagnostic_limit(temp.hls.parent_path(), kAiDiagnosticLimitBytes);
    // Carries the code and message of both attempts, since the second may fail for another reason
    // than the first.
    return ai_subtitle_error("ai_subtitle_cloud_audio_extract_failed",
                             "云端音频读取失败 [code=ai_subtitle_cloud_audio_extract_failed; stage=extract; window=" +
                                 whole_seconds(window.start) + "-" + whole_seconds(window.end()) +
                                 "s; first_code=" + first->code + "; retry_code=" + second->code + "]。首次尝试：" +
                                 first->message + "；刷新流地址后重试：" + second->message,
                             true);
  }

  // On success temp.target holds the text to display. When that is only the original standing in
  // for a failed translation, degraded and message are changed as well.
  std::optional<CommandError> translate(const fs::path& captioner, const AiTempArtifacts& temp, bool& degraded,
                                        std::string& message) const {
    // No translation is wanted, so the recognised text becomes the target and no tool runs.
    if (settings.subtitle_language == "original") {
      if (!copied(temp.original, temp.target)) return output_invalid("无法读取 VideoCaptioner 原声字幕结果");
      return std::nullopt;
    }
    const bool llm = settings.translator == "llm";
    report("translating", llm ? "正在通过 LLM 翻译为简体中文" : "正在通过免费翻译服务生成简体中文");
    process::ProcessCommand command{
        captioner,
        {"translate", temp.original.string(), "--subtitle-language", settings.subtitle_language, "--translator",
         settings.translator, "--output", temp.target.string(), "--quiet"},
        {}};
    if (llm) {
      if (auto error = configure_ai_llm_command(command, services.secrets)) return error;
    }
    // Does not use run_tool, because the two kinds of failure part here: a process error or
    // cancellation ends the run, while a failed exit may still fall back to the original text.
    auto result = run_process_blocking(command, cancel);
    if (auto* error = std::get_if<CommandError>(&result)) return *error;
    if (auto failed = ensure_process_success(std::get<process::ProcessOutput>(result), "ai_subtitle_translate_failed",
                                             "VideoCaptioner 翻译失败")) {
      // An LLM failure is reported to the user; only the other translators fall back to the
      // original text.
      if (llm) return failed;
      if (!copied(temp.original, temp.target)) return output_invalid("翻译失败后无法加载原文字幕");
      degraded = true;
      message = "免费翻译服务暂不可用，已显示原文；可稍后重试翻译";
    }
    return ensure_not_cancelled(cancel);
  }
};

}  // namespace

// Keys are read in the order written, so with several bad keys the first one here decides the
// error. Ranges and setting names are checked later, by generate_ai_subtitle_window.
AiSubtitleRequest read_ai_subtitle_request(const json::Value& value) {
  if (!value.is_object()) command::throw_invalid_type(value, "struct AiSubtitleRequest");
  AiSubtitleRequest request;
  request.request_id = command::read_required_key<std::string>(value, "requestId");
  request.media_path = command::read_optional_key<std::string>(value, "mediaPath");
  request.cloud_pick_code = command::read_optional_key<std::string>(value, "cloudPickCode");
  request.engine = command::read_required_key<std::string>(value, "engine");
  request.language = command::read_required_key<std::string>(value, "language");
  request.subtitle_language = command::read_required_key<std::string>(value, "subtitleLanguage");
  request.translator = command::read_required_key<std::string>(value, "translator");
  request.start_seconds = command::read_required_key<double>(value, "startSeconds");
  request.window_seconds = command::read_optional_key<double>(value, "windowSeconds");
  return request;
}

// Errors found before registration return at once, without progress events or the added context.
// After it, the run reports "resolving" first and closes with "completed", "cancelled" or
// "failed".
std::variant<json::Value, CommandError> generate_ai_subtitle_window(const PipelineServices& services,
                                                                    const AiSubtitleRequest& request) {
  const std::string id(text::trim(request.request_id));
  if (id.empty()) return ai_subtitle_error("ai_subtitle_request_invalid", "AI 字幕任务标识为空", false);
  PipelineSettings settings;
  // Each tuple pairs a destination with its normaliser and raw value. A braced list in a range-for
  // needs elements of one type, so a normaliser added here must have the same signature as the
  // others. The first refused value ends the call.
  for (auto [field, normalise, value] :
       {std::tuple{&settings.engine, &normalize_engine, request.engine},
        std::tuple{&settings.language, &normalize_language, request.language},
        std::tuple{&settings.subtitle_language, &normalize_subtitle_language, request.subtitle_language},
        std::tuple{&settings.translator, &normalize_translator, request.translator}}) {
    auto normalised = normalise(value);
    if (auto* error = std::get_if<CommandError>(&normalised)) return *error;
    *field = std::get<std::string>(normalised);
  }
  // The same rule as in generate_window, where a pick code that is not blank wins over the path,
  // so the source named in an error is the one used.
  const bool cloud = request.cloud_pick_code && !text::is_blank(*request.cloud_pick_code);
  const std::string_view source = cloud ? "cloud115" : "local";
  const Window window = normalized_window(request);
  // A new flag for each run. Cancelling reaches the pipeline because the flag stored in the
  // registry shares its state with this one.
  const runtime::SharedFlag cancel;
  if (auto refused = services.registry.register_task(id, cancel)) return *refused;

  const ProgressReporter report(services.events, id, window);
  report("resolving", "正在准备媒体音频流");
  // The lambda limits how long the id stays registered: task is destroyed when it returns, so the
  // id is free again before the closing report goes out, and a listener may reuse it at once.
  std::variant<json::Value, CommandError> outcome = [&]() -> std::variant<json::Value, CommandError> {
    const RegisteredTask task(services.registry, id);
    return Pipeline{services, request, id, settings, window, cancel, report}.generate_window();
  }();
  if (auto* error = std::get_if<CommandError>(&outcome)) {
    *error = contextualize_ai_error(*error, id, source, settings.engine, window);
    if (error->code == "ai_subtitle_cancelled") {
      report("cancelled", "AI 字幕生成已取消");
    } else {
      report("failed", error->message);
    }
    return outcome;
  }
  report("completed", std::get<json::Value>(outcome)["message"].get<std::string>());
  return outcome;
}

}  // namespace ovidra::ai_subtitles
