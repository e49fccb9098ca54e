/*
 * Keeps command bodies by their index in the command table and builds the two standard errors for
 * commands that cannot run or that broke off. Names are resolved to an index when bound, so a
 * lookup by index needs no search.
 */
#include "app/command_body.h"

#include <stdexcept>

namespace ovidra::app {

namespace {

struct SubsystemWords {
  std::string_view prefix;
  std::string_view feature;  // how the page's user knows the feature
};

SubsystemWords words(command::Subsystem subsystem) {
  switch (subsystem) {
    case command::Subsystem::kShell:
      return {"runtime", "客户端"};
    case command::Subsystem::kPlaybackHost:
      return {"playback_core", "播放"};
    case command::Subsystem::kCloud:
      return {"cloud", "115 网盘"};
    case command::Subsystem::kLocal:
      return {"local", "本地媒体"};
    case command::Subsystem::kSubtitles:
      return {"subtitle", "字幕"};
    case command::Subsystem::kLibrary:
      return {"library", "影视库"};
    case command::Subsystem::kMusic:
      return {"music", "音乐库"};
  }
  // Reached only by a value outside the listed enumerators.
  return {"runtime", "客户端"};
}

}  // namespace

void CommandBodies::bind(std::string_view name, CommandBody body) {
  const std::optional<std::size_t> index = command::find_command(name);
  if (!index) throw std::logic_error("no such command: " + std::string(name));
  // Binding twice throws instead of silently replacing the first body.
  if (bodies_[*index]) throw std::logic_error("command bound twice: " + std::string(name));
  bodies_[*index] = std::move(body);
}

// Null means no body is bound. at() checks the range first, so the plain [] after it stays within
// bounds.
const CommandBody* CommandBodies::body(std::size_t index) const {
  return bodies_.at(index) ? &bodies_[index] : nullptr;
}

// For kCloud the code becomes "cloud_not_available".
CommandError not_available(command::Subsystem provider) {
  const SubsystemWords w = words(provider);
  return CommandError{std::string(w.prefix) + "_not_available",
                      std::string(w.feature) + "功能尚未提供，当前版本暂不可用", false};
}

CommandError worker_failed(command::Subsystem owner) {
  const SubsystemWords w = words(owner);
  return CommandError{std::string(w.prefix) + "_worker_failed", std::string(w.feature) + "后台任务异常结束，请重试",
                      true};
}

}  // namespace ovidra::app
