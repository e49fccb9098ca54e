/*
 * Checks the placement arithmetic against rectangles worked out by hand, and the replacement of
 * non-finite input.
 */
#include "platform/video/view_placement.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ovidra::video {
namespace {

TEST(ViewPlacement, PageRectangleInContainerCoordinates) {
  struct Case {
    const char* name;
    Rect page;
    Rect web_view;
    bool flipped;
    Rect expected;
  };
  const Rect unscaled{0, 0, 800, 600};
  // The last case joins scale and offset: 1600 / 800 and 1200 / 600 both give 2, so x is 20 + 100
  // * 2 = 220 and y is 10 + 50 * 2 = 110.
  const Case cases[] = {
      {"bottom-up container counts y from the bottom", {0, 0, 800, 450}, unscaled, false, {0, 150, 800, 450}},
      {"top-down container keeps y", {0, 0, 800, 450}, unscaled, true, {0, 0, 800, 450}},
      {"zero width is the zero rectangle", {10, 10, 0, 450}, unscaled, true, {}},
      {"scaled and offset web view", {100, 50, 200, 100}, {20, 10, 1600, 1200}, true, {220, 110, 400, 200}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(place_in_container(c.page, c.web_view, 800, 600, c.flipped), c.expected) << c.name;
  }
}

TEST(ViewPlacement, NonFiniteValuesBecomeZero) { EXPECT_EQ(finite_rect(NAN, 5, INFINITY, 7), (Rect{0, 5, 0, 7})); }

}  // namespace
}  // namespace ovidra::video
