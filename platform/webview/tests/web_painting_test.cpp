/*
 * Tests the CPU painting decision on made-up machines, without reading or changing the real
 * environment.
 */
#include "platform/webview/web_painting.h"

#include <gtest/gtest.h>

namespace ovidra::webview {
namespace {

TEST(WebPainting, CpuPaintingIsTurnedOnWhereGlIsSoftwareUnlessTheSwitchIsSetAlready) {
  struct Case {
    const char* what;
    PaintingEnvironment environment;
    bool cpu;
  };
  // The fields are render node, LIBGL_ALWAYS_SOFTWARE and the engine's switch. False means only
  // that the program sets nothing: in the last case the pages still paint on the CPU, by the
  // user's own setting.
  const Case cases[] = {
      {"a GPU", {true, std::nullopt, std::nullopt}, false},
      {"no render node", {false, std::nullopt, std::nullopt}, true},
      {"software GL asked for beside a GPU", {true, "1", std::nullopt}, true},
      {"software GL asked for by name", {true, "true", std::nullopt}, true},
      {"software GL turned off", {true, "0", std::nullopt}, false},
      {"software GL set empty", {true, "", std::nullopt}, false},
      {"the user chose GL painting without a GPU", {false, std::nullopt, "0"}, false},
      {"the user chose it already", {false, "1", "1"}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(program_sets_cpu_painting(c.environment), c.cpu) << c.what;
}

}  // namespace
}  // namespace ovidra::webview
