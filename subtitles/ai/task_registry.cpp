/*
 * Running tasks are held in one map from request id to cancel flag, entered by register_task and
 * taken out by unregister. Cancelling sets the flag stored there, which the task watches through
 * the flag it registered. Each method takes the lock itself and looks at poisoned() before it
 * touches the map, so callers need no locking of their own.
 */
#include "subtitles/ai/task_registry.h"

#include <algorithm>

namespace ovidra::ai_subtitles {
namespace {

constexpr std::size_t kMaxRequestIdLength = 128;

CommandError state_unavailable() {
  return ai_subtitle_error("ai_subtitle_state_unavailable", "AI 字幕任务状态不可用", true);
}

bool is_id_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

}  // namespace

std::optional<CommandError> validate_request_id(std::string_view id) {
  // The empty test must come before id.front(), which has no defined result on an empty view. ".a"
  // is refused, "a.b" passes.
  const bool usable = !id.empty() && id.size() <= kMaxRequestIdLength && id.front() != '.' &&
                      std::all_of(id.begin(), id.end(), is_id_character);
  if (usable) return std::nullopt;
  return ai_subtitle_error("ai_subtitle_request_invalid", "AI 字幕请求标识无效", false);
}

std::optional<CommandError> AiTaskRegistry::register_task(std::string_view id, const runtime::SharedFlag& cancel) {
  if (auto invalid = validate_request_id(id)) return invalid;
  auto tasks = tasks_.lock();
  if (tasks.poisoned()) return state_unavailable();
  // Lookup and insertion share one lock, so two callers with the same id cannot both get in.
  if (tasks->contains(id)) return ai_subtitle_error("ai_subtitle_request_duplicate", "AI 字幕任务已在运行", false);
  tasks->emplace(std::string(id), cancel);
  return std::nullopt;
}

void AiTaskRegistry::unregister(std::string_view id) {
  auto tasks = tasks_.lock();
  if (tasks.poisoned()) return;
  const auto found = tasks->find(id);
  if (found != tasks->end()) tasks->erase(found);
}

std::optional<CommandError> AiTaskRegistry::cancel(std::string_view id) {
  auto tasks = tasks_.lock();
  if (tasks.poisoned()) return state_unavailable();
  const auto found = tasks->find(id);
  // An id that is not in the map is no error, since the task may have ended just before the cancel
  // arrived.
  if (found != tasks->end()) found->second.set();
  return std::nullopt;
}

std::optional<bool> AiTaskRegistry::is_registered(std::string_view id) {
  auto tasks = tasks_.lock();
  if (tasks.poisoned()) return std::nullopt;
  return tasks->contains(id);
}

bool AiTaskRegistry::blocks_clearing() const {
  auto tasks = tasks_.lock();
  return tasks.poisoned() || !tasks->empty();
}

AiTaskRegistry& active_tasks() {
  static AiTaskRegistry* const registry = new AiTaskRegistry();  // tasks may outlive static teardown
  return *registry;
}

}  // namespace ovidra::ai_subtitles
