/*
 * Checks settings, finds the external programs for AI subtitles, and runs them with their errors
 * turned into CommandError values. Tools come from the resource folder, an environment variable or
 * PATH; keys come from the environment or the secret store and reach the child process through its
 * environment. A run goes through run_process_blocking, which covers failures to start or wait,
 * and then ensure_process_success, which judges the exit code and builds the error text.
 * extract_audio_window joins both steps for ffmpeg. The probe functions use the same lookups to
 * report what is missing, without starting a program.
 */
#include "subtitles/ai/ai_tools.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

#include "common/runtime/task_pool.h"
#include "common/text/integer_text.h"
#include "common/text/letter_case.h"
#include "common/text/utf8.h"
#include "common/text/white_space.h"
#include "common/url/web_url.h"
#include "platform/keychain/secret_store.h"

namespace ovidra::ai_subtitles {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDefaultTranslationModel = "deepseek-ai/DeepSeek-V3";
constexpr std::string_view kSiliconCloudBase = "https://api.siliconflow.cn/v1";
constexpr std::string_view kSiliconCloudDomain = "siliconflow.cn";
constexpr std::string_view kDefaultWhisperBase = "https://api.openai.com/v1";
constexpr std::string_view kLlmAccount = "ai-subtitles-siliconcloud-api-key";
constexpr std::string_view kWhisperAccount = "ai-subtitles-whisper-api-key";
// Applied through text::take_scalars, so it counts characters rather than bytes and can't cut a
// UTF-8 sequence in half.
constexpr std::size_t kDetailLimit = 1600;

// Trims and lowers the value before comparing, so " ZH-CN " gives "zh-cn". The options must
// themselves be in lower case, or nothing could match them.
template <std::size_t N>
std::variant<std::string, CommandError> normalized(std::string_view value,
                                                   const std::array<std::string_view, N>& allowed,
                                                   std::string_view code, std::string_view message) {
  const std::string lowered = text::ascii_lower(text::trim(value));
  for (const std::string_view option : allowed) {
    if (lowered == option) return lowered;
  }
  return ai_subtitle_error(code, message, false);
}

// A path that can't be examined counts as missing, and a directory that happens to bear the
// program's name isn't taken for it.
bool is_existing_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// No store, a read error, no entry and a blank entry all give nothing, so callers simply go on to
// their next source for the key.
std::optional<std::string> secret(keychain::SecretStore* secrets, std::string_view account) {
  if (secrets == nullptr) return std::nullopt;
  const keychain::SecretRead read = secrets->read(account);
  if (read.error || !read.value) return std::nullopt;
  std::string value(text::trim(text::lossy_utf8(*read.value)));
  if (value.empty()) return std::nullopt;
  return value;
}

// Derives a display label by searching the address for the domain; any other address gets the
// general label.
std::string provider_of(std::string_view base_url) {
  return base_url.find(kSiliconCloudDomain) != std::string_view::npos ? "SiliconCloud" : "OpenAI 兼容接口";
}

// Fixed notation with three decimals, that is whole milliseconds: 12.5 gives "12.500".
std::string three_decimals(double seconds) {
  std::array<char, 64> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%.3f", seconds);
  return buffer.data();
}

// Finds a part anywhere inside the word and respects letter case; a caller that wants to ignore
// case lowers the text first.
bool has_any(std::string_view word, std::initializer_list<std::string_view> parts) {
  for (const std::string_view part : parts) {
    if (word.find(part) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

// A name added here also belongs in the engine list of ai_cache.cpp, since loading probes just the
// folders named there. The same holds for the three functions below.
std::variant<std::string, CommandError> normalize_engine(std::string_view value) {
  static constexpr std::array<std::string_view, 4> kAllowed{"whisper-api", "whisper-cpp", "jianying", "bijian"};
  return normalized(value, kAllowed, "ai_subtitle_engine_invalid", "不支持所选 AI 字幕引擎");
}

std::variant<std::string, CommandError> normalize_language(std::string_view value) {
  static constexpr std::array<std::string_view, 5> kAllowed{"auto", "zh", "en", "ja", "ko"};
  return normalized(value, kAllowed, "ai_subtitle_language_invalid", "不支持所选识别语言");
}

std::variant<std::string, CommandError> normalize_subtitle_language(std::string_view value) {
  static constexpr std::array<std::string_view, 3> kAllowed{"zh-cn", "bilingual", "original"};
  return normalized(value, kAllowed, "ai_subtitle_output_invalid", "不支持所选字幕语言");
}

std::variant<std::string, CommandError> normalize_translator(std::string_view value) {
  static constexpr std::array<std::string_view, 2> kAllowed{"bing", "llm"};
  return normalized(value, kAllowed, "ai_subtitle_translator_invalid", "不支持所选翻译方式");
}

// An unset, blank or non-UTF-8 variable gives nothing, so the callers' defaults apply to an empty
// setting as well. The text is copied, because getenv's storage may change when the environment
// does.
std::optional<std::string> env_text(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr || !text::is_valid_utf8(raw)) return std::nullopt;
  const std::string_view trimmed = text::trim(raw);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The first hit wins, in this order: the resource folder, the file named by the variable, then
// PATH. Bundled tools thus come before whatever the user has installed.
std::optional<fs::path> resolve_tool(const std::optional<fs::path>& resource_base, const char* variable,
                                     std::string_view program) {
  if (resource_base) {
    for (const char* folder : {"resources/ai-runtime/bin", "ai-runtime/bin"}) {
      const fs::path candidate = *resource_base / folder / program;
      if (is_existing_file(candidate)) return candidate;
    }
  }
  // A variable that names no existing file isn't an error; the search goes on through PATH.
  if (const char* raw = std::getenv(variable); raw != nullptr && is_existing_file(raw)) return fs::absolute(raw);
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view entries(path);
  while (true) {
    const std::size_t colon = entries.find(':');
    const std::string_view entry = entries.substr(0, colon);
    // An empty PATH entry means the current folder, by long-standing convention: "/usr/bin::/bin"
    // searches /usr/bin, the current folder and /bin.
    const fs::path candidate = entry.empty() ? fs::path(program) : fs::path(entry) / program;
    // Only absolute programs are run; a relative hit is made absolute here.
    if (is_existing_file(candidate)) return fs::absolute(candidate);
    // Must come before remove_prefix: after the last entry colon is npos, npos + 1 is 0, nothing
    // would be removed and the loop would never end.
    if (colon == std::string_view::npos) return std::nullopt;
    entries.remove_prefix(colon + 1);
  }
}

std::optional<fs::path> resolve_ffmpeg(const std::optional<fs::path>& resource_base) {
  return resolve_tool(resource_base, "OVIDRA_FFMPEG_BIN", "ffmpeg");
}

// The first search already covers the variable and the whole of PATH. The second therefore only
// adds the other program name, in the resource folder and in PATH.
std::optional<fs::path> resolve_videocaptioner(const std::optional<fs::path>& resource_base) {
  if (auto found = resolve_tool(resource_base, "OVIDRA_VIDEOCAPTIONER_BIN", "ovidra-videocaptioner")) return found;
  return resolve_tool(resource_base, "OVIDRA_VIDEOCAPTIONER_BIN", "videocaptioner");
}

// Unset or unreadable text gives 3; a number is held within 1 to 5, so "0" gives 1 and "99" gives
// 5. Saturating lets a number too large for unsigned end at 5 as well, instead of failing to parse
// and giving 3.
unsigned translation_thread_count() {
  std::optional<std::string> value = env_text("OVIDRA_TRANSLATION_THREADS");
  if (!value) return 3;
  const std::optional<unsigned> count = text::parse_integer<unsigned>(*value, {.plus_sign = true, .saturate = true});
  if (!count) return 3;
  return std::clamp(*count, 1u, 5u);
}

// Chooses key and address as a pair. The program's own key, from the environment or the store,
// goes with the program's own address; the OPENAI variables count only when both are set, so that
// key is never sent to the default address. Without a usable key the result is empty.
std::optional<LlmSettings> llm_settings(keychain::SecretStore* secrets) {
  LlmSettings settings;
  settings.model = env_text("OVIDRA_TRANSLATION_MODEL").value_or(std::string(kDefaultTranslationModel));
  settings.threads = translation_thread_count();
  const std::string own_base = env_text("OVIDRA_TRANSLATION_API_BASE").value_or(std::string(kSiliconCloudBase));
  if (auto key = env_text("OVIDRA_TRANSLATION_API_KEY")) {
    settings.api_key = std::move(*key);
    settings.base_url = own_base;
  } else if (auto stored = secret(secrets, kLlmAccount)) {
    settings.api_key = std::move(*stored);
    settings.base_url = own_base;
  } else {
    auto openai_key = env_text("OPENAI_API_KEY");
    auto openai_base = env_text("OPENAI_BASE_URL");
    if (!openai_key || !openai_base) return std::nullopt;
    settings.api_key = std::move(*openai_key);
    settings.base_url = std::move(*openai_base);
  }
  // Set last, because the label follows from whichever address the branches above chose.
  settings.provider = provider_of(settings.base_url);
  return settings;
}

// Whatever source the key came from, the child finds it under the OPENAI names. When nothing is
// configured the command stays unchanged, and the caller must not go on to run it.
std::optional<CommandError> configure_ai_llm_command(process::ProcessCommand& command, keychain::SecretStore* secrets) {
  const std::optional<LlmSettings> settings = llm_settings(secrets);
  if (!settings) {
    return ai_subtitle_error("ai_subtitle_llm_not_configured", "LLM 翻译尚未配置，请先设置 SiliconCloud API Key",
                             false);
  }
  command.environment.emplace_back("OPENAI_API_KEY", settings->api_key);
  command.environment.emplace_back("OPENAI_BASE_URL", settings->base_url);
  command.environment.emplace_back("OVIDRA_TRANSLATION_MODEL", settings->model);
  command.environment.emplace_back("OVIDRA_TRANSLATION_THREADS", std::to_string(settings->threads));
  return std::nullopt;
}

// The key is taken from the program's own variable, then the store, then OPENAI_API_KEY. Unlike in
// llm_settings, the address is chosen separately from the key and has a default, so only a missing
// key is an error.
std::optional<CommandError> configure_ai_whisper_command(process::ProcessCommand& command,
                                                         keychain::SecretStore* secrets) {
  std::optional<std::string> key = env_text("OVIDRA_WHISPER_API_KEY");
  if (!key) key = secret(secrets, kWhisperAccount);
  if (!key) key = env_text("OPENAI_API_KEY");
  if (!key) return ai_subtitle_error("ai_subtitle_whisper_not_configured", "Whisper API Key 尚未配置", false);
  std::optional<std::string> base = env_text("OVIDRA_WHISPER_API_BASE");
  if (!base) base = env_text("OPENAI_BASE_URL");
  command.environment.emplace_back("OVIDRA_WHISPER_API_KEY", *key);
  command.environment.emplace_back("OVIDRA_WHISPER_API_BASE", base.value_or(std::string(kDefaultWhisperBase)));
  command.environment.emplace_back("OVIDRA_WHISPER_API_MODEL", env_text("OVIDRA_WHISPER_API_MODEL").value_or("medium"));
  return std::nullopt;
}

// For use between steps. It doesn't stop a running program; run_process_blocking hands the flag to
// the process runner for that.
std::optional<CommandError> ensure_not_cancelled(const runtime::SharedFlag& cancel) {
  if (!cancel.is_set()) return std::nullopt;
  return ai_subtitle_error("ai_subtitle_cancelled", "AI 字幕生成已取消", false);
}

// Tells apart a program that couldn't be run to its end from one that ended. A non-zero exit still
// arrives as output, so callers pass the result on to ensure_process_success.
std::variant<process::ProcessOutput, CommandError> run_process_blocking(const process::ProcessCommand& command,
                                                                        const runtime::SharedFlag& cancel) {
  auto result = process::run_process(command, &cancel);
  if (auto* output = std::get_if<process::ProcessOutput>(&result)) return std::move(*output);
  switch (std::get<process::RunFailure>(result)) {
    case process::RunFailure::kNotStarted:
      return ai_subtitle_error("ai_subtitle_process_failed", "无法启动 AI 字幕处理组件", false);
    case process::RunFailure::kCancelled:
      return ai_subtitle_error("ai_subtitle_cancelled", "AI 字幕生成已取消", false);
    // Leaves the switch for the general error below, which thus serves as the fallback too.
    case process::RunFailure::kWaitFailed:
      break;
  }
  return ai_subtitle_error("ai_subtitle_process_failed", "AI 字幕处理组件状态异常", true);
}

// Prepares one line of a program's output for display. Words are rejoined with single spaces, so
// the original spacing is lost.
std::string clean_output_line(std::string_view line) {
  const std::string lowered = text::ascii_lower(line);
  // The whole line is replaced, because a header's value can run over several words. Header names
  // may come in any letter case, hence the lowered copy.
  if (has_any(lowered, {"authorization:", "cookie:"})) return "<redacted-header>";
  std::string out;
  for (const std::string_view word : text::split_white_space(line)) {
    if (!out.empty()) out += ' ';
    if (has_any(word, {"http://", "https://", "file://"})) {
      out += "<redacted-url>";
    } else if (has_any(word, {"/Users/", "/private/", "/var/folders/", "/home/", "/tmp/"})) {
      out += "<redacted-path>";
    } else {
      out += word;
    }
  }
  return out;
}

// Gives nothing on exit code 0. Otherwise it joins the non-empty lines of standard error with " |
// " and adds them to the message with the code and the exit status.
std::optional<CommandError> ensure_process_success(const process::ProcessOutput& output, std::string_view code,
                                                   std::string_view message) {
  if (output.exit_code == 0) return std::nullopt;
  // A missing exit code means that a signal ended the process; it also compares unequal to 0
  // above, so it counts as a failure.
  const std::string exit_text = output.exit_code ? std::to_string(*output.exit_code) : "signal";
  std::string error_text = text::lossy_utf8(output.standard_error);
  // Progress output overwrites its line with a carriage return; turning these into line ends
  // separates the updates.
  std::replace(error_text.begin(), error_text.end(), '\r', '\n');
  std::string detail;
  std::size_t at = 0;
  // `at` may equal the size, where substr still gives an empty view. After the last line `at`
  // becomes size + 1, which ends the loop.
  while (at <= error_text.size()) {
    std::size_t end = error_text.find('\n', at);
    if (end == std::string::npos) end = error_text.size();
    const std::string_view line = text::trim(std::string_view(error_text).substr(at, end - at));
    if (!line.empty()) {
      if (!detail.empty()) detail += " | ";
      detail += clean_output_line(line);
    }
    at = end + 1;
  }
  if (detail.empty()) detail = message;
  // Cut after the replacements, since cutting first could leave a fragment that the patterns no
  // longer recognise.
  detail = std::string(text::take_scalars(detail, kDetailLimit));
  return ai_subtitle_error(
      code,
      std::string(message) + " [code=" + std::string(code) + "; process_exit=" + exit_text + "]。stderr：" + detail,
      true);
}

// The order matters to ffmpeg: options apply to the next file named, so everything for the input
// stands before "-i". With "-ss" there, ffmpeg seeks in the input instead of decoding and
// discarding all that precedes the window.
std::vector<std::string> audio_window_arguments(std::string_view location, std::string_view header_text,
                                                const fs::path& output, double start_seconds, double duration_seconds) {
  const bool remote = url::is_web_url(location);
  std::vector<std::string> args{"-hide_banner",
                                "-loglevel",
                                "error",
                                "-ss",
                                three_decimals(start_seconds),
                                "-t",
                                three_decimals(duration_seconds)};
  // These options belong to ffmpeg's HTTP protocol, so they are added for web addresses only.
  if (remote) args.insert(args.end(), {"-reconnect", "1", "-reconnect_streamed", "1", "-reconnect_delay_max", "2"});
  // A local playlist can name further sources. The list restricts them to local files, decryption
  // and inline data, so that opening it fetches nothing over the network.
  if (!remote && text::ascii_lower(location).ends_with(".m3u8")) {
    args.insert(args.end(), {"-protocol_whitelist", "file,crypto,data"});
  }
  if (!header_text.empty()) args.insert(args.end(), {"-headers", std::string(header_text)});
  // Takes the first audio stream, without video, as mono 16-bit PCM at 16000 Hz. "-y" overwrites
  // an existing output file; without it ffmpeg would ask or refuse.
  args.insert(args.end(), {"-i", std::string(location), "-map", "0:a:0", "-vn", "-ac", "1", "-ar", "16000", "-c:a",
                           "pcm_s16le", "-y", output.string()});
  return args;
}

// Runs ffmpeg on the blocking pool and waits for it, so the calling thread is held until the
// window is extracted, cancelled or failed. Success says only that ffmpeg exited with 0; the
// output file isn't inspected.
std::optional<CommandError> extract_audio_window(const fs::path& ffmpeg, std::string_view location,
                                                 std::string_view header_text, const fs::path& output,
                                                 double start_seconds, double duration_seconds,
                                                 const runtime::SharedFlag& cancel) {
  const process::ProcessCommand command{
      ffmpeg, audio_window_arguments(location, header_text, output, start_seconds, duration_seconds), {}};
  // Starts out as the error for a task that ended abnormally, so the empty catch below leaves the
  // right result in place.
  std::variant<process::ProcessOutput, CommandError> result =
      ai_subtitle_error("ai_subtitle_process_failed", "AI 字幕后台任务异常退出", true);
  try {
    result = runtime::blocking_pool().spawn([command, cancel] { return run_process_blocking(command, cancel); }).get();
  } catch (const runtime::TaskEndedAbnormally&) {}
  if (auto* error = std::get_if<CommandError>(&result)) return *error;
  return ensure_process_success(std::get<process::ProcessOutput>(result), "ai_subtitle_audio_extract_failed",
                                "音频片段提取失败");
}

// Goes up two levels from the running program: /opt/app/bin/program gives /opt/app/Resources. If
// the link can't be read the result is empty, and resolve_tool skips the resource folder.
std::optional<fs::path> program_resource_base() {
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return executable.parent_path().parent_path() / "Resources";
}

std::unique_ptr<keychain::SecretStore> open_ai_secret_store(const fs::path& data_folder) {
  return keychain::open_secret_store(OVIDRA_APP_ID, data_folder);
}

// The store is owned here and lent to probe_runtime as a plain pointer, which may be null; it
// needs to last only for that call, since the result holds its own strings.
AiSubtitleCapability probe_program_runtime(const fs::path& data_folder) {
  const std::unique_ptr<keychain::SecretStore> secrets = open_ai_secret_store(data_folder);
  return probe_runtime(program_resource_base(), secrets.get());
}

// `available` depends on the two programs alone. A missing LLM key is reported separately, because
// it rules out just one of the two translators.
AiSubtitleCapability probe_runtime(const std::optional<fs::path>& resource_base, keychain::SecretStore* secrets) {
  AiSubtitleCapability capability;
  capability.ffmpeg_available = resolve_ffmpeg(resource_base).has_value();
  capability.videocaptioner_available = resolve_videocaptioner(resource_base).has_value();
  capability.available = capability.ffmpeg_available && capability.videocaptioner_available;
  const std::optional<LlmSettings> settings = llm_settings(secrets);
  capability.llm_configured = settings.has_value();
  capability.llm_provider = settings ? settings->provider : "SiliconCloud";
  // Without a key, the model and thread count still come from the same variables and defaults as
  // in llm_settings, so the report shows what would apply once a key is set.
  capability.llm_model =
      settings ? settings->model : env_text("OVIDRA_TRANSLATION_MODEL").value_or(std::string(kDefaultTranslationModel));
  capability.llm_thread_num = settings ? settings->threads : translation_thread_count();
  if (!capability.ffmpeg_available && !capability.videocaptioner_available) {
    capability.message = "缺少 FFmpeg 和 VideoCaptioner 命令行组件";
  } else if (!capability.ffmpeg_available) {
    capability.message = "缺少 FFmpeg，无法提取识别音频";
  } else if (!capability.videocaptioner_available) {
    capability.message = "缺少 VideoCaptioner，可安装后重试或通过 OVIDRA_VIDEOCAPTIONER_BIN 指定路径";
  } else {
    capability.message = "AI 字幕组件已就绪";
  }
  return capability;
}

// A field added to the capability reaches the JSON only when it gets a line here.
json::Value to_json(const AiSubtitleCapability& capability) {
  json::Value value = json::Value::object();
  value["available"] = capability.available;
  value["ffmpegAvailable"] = capability.ffmpeg_available;
  value["videocaptionerAvailable"] = capability.videocaptioner_available;
  value["llmConfigured"] = capability.llm_configured;
  value["llmProvider"] = capability.llm_provider;
  value["llmModel"] = capability.llm_model;
  value["llmThreadNum"] = capability.llm_thread_num;
  value["message"] = capability.message;
  return value;
}

}  // namespace ovidra::ai_subtitles
