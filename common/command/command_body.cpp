/*
 * Keeps one body slot per command, at the command's index in the command table, and builds the two
 * errors used when a body is absent or ends abnormally. Both errors take their code prefix and
 * feature name from words, so kCloud yields "cloud_not_available" and "cloud_worker_failed".
 */
#include "common/command/command_body.h"

#include <stdexcept>

namespace ovidra::command {

namespace {

struct SubsystemWords {
  std::string_view prefix;
  std::string_view feature;  // how the page's user knows the feature
};

SubsystemWords words(Subsystem subsystem) {
  switch (subsystem) {
    case Subsystem::kShell:
      return {"runtime", "客户端"};
    case Subsystem::kPlaybackHost:
      return {"playback_core", "播放"};
    case Subsystem::kCloud:
      return {"cloud", "115 网盘"};
    case Subsystem::kLocal:
      return {"local", "本地媒体"};
    case Subsystem::kSubtitles:
      return {"subtitle", "字幕"};
    case Subsystem::kLibrary:
      return {"library", "影视库"};
    case Subsystem::kMusic:
      return {"music", "音乐库"};
  }
  // Reached only by a value outside the enumerators, which is then worded like kShell.
  return {"runtime", "客户端"};
}

}  // namespace

void CommandBodies::bind(std::string_view name, CommandBody body) {
  const std::optional<std::size_t> index = find_command(name);
  if (!index) throw std::logic_error("no such command: " + std::string(name));
  // An empty std::function marks a free slot, so binding an empty body leaves the command unbound.
  if (bodies_[*index]) throw std::logic_error("command bound twice: " + std::string(name));
  bodies_[*index] = std::move(body);
}

const CommandBody* CommandBodies::body(std::size_t index) const {
  // at() throws std::out_of_range for an index beyond the table, so the unchecked access after it
  // stays in range.
  return bodies_.at(index) ? &bodies_[index] : nullptr;
}

CommandError not_available(Subsystem provider) {
  const SubsystemWords w = words(provider);
  return CommandError{std::string(w.prefix) + "_not_available",
                      std::string(w.feature) + "功能尚未提供，当前版本暂不可用", false};
}

CommandError worker_failed(Subsystem owner) {
  const SubsystemWords w = words(owner);
  return CommandError{std::string(w.prefix) + "_worker_failed", std::string(w.feature) + "后台任务异常结束，请重试",
                      true};
}

}  // namespace ovidra::command
