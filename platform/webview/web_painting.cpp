/*
 * Decides from the render node, LIBGL_ALWAYS_SOFTWARE and the engine's switch whether to turn CPU
 * painting on, then sets that one variable. The decision is kept apart from reading and writing
 * the environment so it can be tested alone.
 */
#include "platform/webview/web_painting.h"

#include <cstdlib>
#include <filesystem>

namespace ovidra::webview {
namespace {

constexpr const char* kCpuPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// If /dev/dri cannot be opened, the iterator equals the end and the machine counts as having no
// GPU.
bool has_render_node() {
  std::error_code error;
  for (std::filesystem::directory_iterator it("/dev/dri", error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

// Mesa reads the variable as a boolean: unset, empty, "0" and "false" leave the GPU in use.
bool says_software(const std::optional<std::string>& value) {
  return value && !value->empty() && *value != "0" && *value != "false";
}

}  // namespace

bool program_sets_cpu_painting(const PaintingEnvironment& environment) {
  // Being set is what matters, not the value: "0" stops the program here just as "1" does.
  if (environment.chosen) return false;
  return !environment.has_render_node || says_software(environment.always_software);
}

void choose_web_painting() {
  const PaintingEnvironment environment{has_render_node(), variable("LIBGL_ALWAYS_SOFTWARE"), variable(kCpuPainting)};
  if (program_sets_cpu_painting(environment)) setenv(kCpuPainting, "1", 0);
}

}  // namespace ovidra::webview
