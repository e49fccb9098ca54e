/*
 * Feeds made-up machines to software_gl_settings() and compares the whole list, order included.
 * Neither the real environment nor /dev/dri is touched, so results are the same on machines with
 * and without a GPU.
 */
#include "platform/webview/software_gl.h"

#include <gtest/gtest.h>

namespace ovidra::webview {
namespace {

TEST(SoftwareGl, WithoutAGpuTheProgramSetsEachDrawingChoiceTheUserLeftUnset) {
  const EnvironmentSetting cpu{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"};
  const EnvironmentSetting cairo{"GSK_RENDERER", "cairo"};
  const EnvironmentSetting shaders{"GALLIVM_PERF", "nopt"};
  const auto none = std::nullopt;
  struct Case {
    const char* what;
    GlEnvironment environment;
    std::vector<EnvironmentSetting> settings;
  };
  // The environment fields are positional: render node, LIBGL_ALWAYS_SOFTWARE, CPU painting, GTK
  // renderer, shader options. Each variable already held drops just its own setting, and an empty
  // string counts as held, as the shader options case shows.
  const Case cases[] = {
      {"a GPU", {true, none, none, none, none}, {}},
      {"no render node", {false, none, none, none, none}, {cpu, cairo, shaders}},
      {"software GL asked for beside a GPU", {true, "1", none, none, none}, {cpu, cairo, shaders}},
      {"software GL asked for by name", {true, "true", none, none, none}, {cpu, cairo, shaders}},
      {"software GL turned off", {true, "0", none, none, none}, {}},
      {"software GL set empty", {true, "", none, none, none}, {}},
      {"the user chose GL painting without a GPU", {false, none, "0", none, none}, {cairo, shaders}},
      {"the user chose GTK's renderer", {false, none, none, "gl", none}, {cpu, shaders}},
      {"the user chose the rasteriser's options", {false, none, none, none, ""}, {cpu, cairo}},
      {"the user chose all three", {false, "1", "1", "ngl", "nopt"}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(software_gl_settings(c.environment), c.settings) << c.what;
}

}  // namespace
}  // namespace ovidra::webview
