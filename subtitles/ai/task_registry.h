// The AI subtitle task registry: every AI window being generated, by the request id the page
// chose, with its cancel flag.
//
// One process-wide registry (active_tasks()) behind one poisonable lock, held only for a single
// lookup, insertion, removal or flag store. A request id names files of its task, so register
// accepts only ids of ASCII letters, digits, ".", "_" and "-", at most 128 characters, not
// starting with "." (validate_request_id). A broken lock refuses registering and cancelling with
// ai_subtitle_state_unavailable, counts as busy for cache clearing, and leaves unregister a
// no-op. The cancel flag only goes from false to true. Any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "cache/ai_task_registry.h"
#include "common/error/command_error.h"
#include "common/runtime/poisonable.h"
#include "common/runtime/shared_flag.h"

namespace ovidra::ai_subtitles {

// Nothing for a usable (already trimmed) id; ai_subtitle_request_invalid otherwise.
std::optional<CommandError> validate_request_id(std::string_view id);

class AiTaskRegistry final : public cache::AiTaskRegistryView {
 public:
  std::optional<CommandError> register_task(std::string_view id, const runtime::SharedFlag& cancel);
  void unregister(std::string_view id);
  // Sets the task's cancel flag when it is registered; fails only on a broken lock.
  std::optional<CommandError> cancel(std::string_view id);
  // Nothing when the lock is broken.
  std::optional<bool> is_registered(std::string_view id);
  bool blocks_clearing() const override;

  void poison_for_testing() { tasks_.poison_for_testing(); }

 private:
  mutable runtime::Poisonable<std::map<std::string, runtime::SharedFlag, std::less<>>> tasks_;
};

AiTaskRegistry& active_tasks();

// Registers on construction and unregisters on destruction, whatever the task's outcome.
class RegisteredTask {
 public:
  RegisteredTask(AiTaskRegistry& registry, std::string id) : registry_(registry), id_(std::move(id)) {}
  ~RegisteredTask() { registry_.unregister(id_); }
  RegisteredTask(const RegisteredTask&) = delete;
  RegisteredTask& operator=(const RegisteredTask&) = delete;

 private:
  AiTaskRegistry& registry_;
  std::string id_;
};

}  // namespace ovidra::ai_subtitles
