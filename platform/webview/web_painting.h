// Where the web engine paints its pages. It paints through GL by default; on a machine without a
// GPU that GL is a software rasteriser, through which painting costs far more than painting on
// the CPU: each new kind of drawing compiles a shader program in software (the first home view
// came 1.5 s after the page instead of 0.5 s) and its buffers double the web process's memory.
// Such a machine has no render node, or says so in LIBGL_ALWAYS_SOFTWARE. The engine's processes
// read the choice from their environment as they start, so it is made before any thread of the
// program runs. A choice the environment already holds stands.
#pragma once

#include <optional>
#include <string>

namespace ovidra::webview {

struct PaintingEnvironment {
  bool has_render_node = false;
  std::optional<std::string> always_software;  // LIBGL_ALWAYS_SOFTWARE
  std::optional<std::string> chosen;           // the engine's own CPU-painting switch
};

// Whether the program turns CPU painting on: without a GPU, unless the switch is set already.
bool program_sets_cpu_painting(const PaintingEnvironment& environment);

// Sets the engine's switch in this process's environment where the pages paint on the CPU; call
// before any thread starts.
void choose_web_painting();

}  // namespace ovidra::webview
