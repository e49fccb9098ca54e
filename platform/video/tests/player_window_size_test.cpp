/*
 * Checks the arithmetic that sizes a player window, where an aspect ratio meets a 480 floor and a
 * cap of 86 % of the visible screen.
 */
#include "platform/video/player_window_size.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ovidra::video {
namespace {

const ContentSize kScreen{1920, 1080};

TEST(PlayerWindowSize, AspectRatioMustBeFiniteAndWithinAQuarterToFour) {
  EXPECT_DOUBLE_EQ(*player_window_aspect(3840, 1600), 2.4);
  EXPECT_DOUBLE_EQ(*player_window_aspect(100, 400), 0.25);
  EXPECT_FALSE(player_window_aspect(100, 500));
  EXPECT_FALSE(player_window_aspect(4100, 1000));
  EXPECT_FALSE(player_window_aspect(0, 1080));
  EXPECT_FALSE(player_window_aspect(NAN, 1080));
  EXPECT_FALSE(player_window_aspect(1920, INFINITY));
}

TEST(PlayerWindowSize, MinimumIs480OnTheLongSide) {
  EXPECT_EQ(minimum_content_size(2.0), (ContentSize{480, 240}));
  EXPECT_EQ(minimum_content_size(0.5), (ContentSize{240, 480}));
}

TEST(PlayerWindowSize, SizedToTheVideo) {
  struct Case {
    ContentSize video;
    ContentSize visible;
    ContentSize expected;
  };
  // In the last case 86 % of 500 is 430, but the 480 floor wins over the screen, and 480 / 0.5625
  // = 853.33.
  const Case cases[] = {
      {{3840, 1600}, kScreen, {1280, 533}},     // 1280 x 533.33
      {{1080, 1920}, kScreen, {506, 900}},      // 506.25 x 900
      {{640, 360}, kScreen, {960, 540}},        // small videos start at 960 wide
      {{1920, 1080}, {1920, 600}, {917, 516}},  // 516 tall at most, 86 % of 600
      {{1080, 1920}, {500, 1080}, {480, 853}},  // portrait wider than the screen allows
  };
  for (const Case& c : cases) {
    const double aspect = c.video.width / c.video.height;
    EXPECT_EQ(content_size_for_video(aspect, c.video, c.visible), c.expected) << c.video.width << "x" << c.video.height;
  }
}

TEST(PlayerWindowSize, AdaptedFromTheCurrentSize) {
  struct Case {
    double aspect;
    ContentSize current;
    ContentSize expected;
  };
  // A portrait window follows its height: 1200 is capped to 928.8 and half of that is 464, though
  // 400 wide would fit at 800 tall.
  const Case cases[] = {
      {16.0 / 9, {1000, 700}, {1000, 563}},  // 562.5 rounds away from zero
      {16.0 / 9, {300, 300}, {480, 270}},    // never below 480 wide
      {2.4, {3000, 1000}, {1651, 688}},      // 86 % of 1920
      {0.5, {400, 1200}, {464, 929}},        // 86 % of 1080 tall
  };
  for (const Case& c : cases) {
    EXPECT_EQ(content_size_adapted(c.aspect, c.current, kScreen), c.expected) << c.aspect;
  }
}

}  // namespace
}  // namespace ovidra::video
