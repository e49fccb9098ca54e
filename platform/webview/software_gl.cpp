/*
 * Looks for a GPU render node, copies the relevant variables into a GlEnvironment, and lets
 * software_gl_settings() turn that snapshot into a list which choose_drawing_for_software_gl()
 * writes to the process environment. The decision depends on its argument alone, so a test can
 * describe a machine without touching the real one.
 */
#include "platform/webview/software_gl.h"

#include <cstdlib>
#include <filesystem>

namespace ovidra::webview {
namespace {

constexpr const char* kCpuPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
constexpr const char* kGtkRenderer = "GSK_RENDERER";
constexpr const char* kShaderOptions = "GALLIVM_PERF";

// Unset and empty stay distinct here: an empty value still counts as a choice already made in
// software_gl_settings().
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// A missing or unreadable /dev/dri sets the error code and gives false instead of throwing. An
// entry named renderD128 counts, card0 does not.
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

std::vector<EnvironmentSetting> software_gl_settings(const GlEnvironment& environment) {
  std::vector<EnvironmentSetting> settings;
  if (environment.has_render_node && !says_software(environment.always_software)) return settings;
  if (!environment.cpu_painting) settings.push_back({kCpuPainting, "1"});
  if (!environment.gtk_renderer) settings.push_back({kGtkRenderer, "cairo"});
  // "nopt": no optimisation passes.
  if (!environment.shader_options) settings.push_back({kShaderOptions, "nopt"});
  return settings;
}

void choose_drawing_for_software_gl() {
  const GlEnvironment environment{has_render_node(), variable("LIBGL_ALWAYS_SOFTWARE"), variable(kCpuPainting),
                                  variable(kGtkRenderer), variable(kShaderOptions)};
  for (const EnvironmentSetting& setting : software_gl_settings(environment)) {
    // Overwrite is 0, so a value already in the environment stands even here.
    setenv(setting.name.c_str(), setting.value.c_str(), 0);
  }
}

}  // namespace ovidra::webview
