// How the program draws on a machine whose GL is a software rasteriser: one without a GPU render
// node, or one whose LIBGL_ALWAYS_SOFTWARE says so. Through that GL every new kind of drawing
// compiles a shader in software and every frame is shaded on the CPU, so there
// - the web engine paints its pages on the CPU (painting through GL held the first home view back
//   1 s and doubled the web process's memory);
// - GTK draws the windows through cairo (its GL renderer took nearly twice the CPU to draw a
//   playing picture);
// - the rasteriser compiles new shaders without LLVM's optimisation passes: the engine's compositor
//   still draws through GL, and optimising its shaders held the first view back 60 to 130 ms.
// The processes read these from their environment as they start, so they are set before any
// thread of the program runs. A value the environment already holds stands.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ovidra::webview {

struct GlEnvironment {
  bool has_render_node = false;
  std::optional<std::string> always_software;  // LIBGL_ALWAYS_SOFTWARE
  std::optional<std::string> cpu_painting;     // the web engine's CPU-painting switch
  std::optional<std::string> gtk_renderer;     // GSK_RENDERER
  std::optional<std::string> shader_options;   // the rasteriser's GALLIVM_PERF
};

struct EnvironmentSetting {
  std::string name;
  std::string value;
  bool operator==(const EnvironmentSetting&) const = default;
};

// The variables the program sets: none beside a GPU, else each one the environment does not hold.
std::vector<EnvironmentSetting> software_gl_settings(const GlEnvironment& environment);

// Sets them in this process's environment; call before any thread starts.
void choose_drawing_for_software_gl();

}  // namespace ovidra::webview
