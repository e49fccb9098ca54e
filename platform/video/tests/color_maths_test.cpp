#include "platform/video/color_maths.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ovidra::video::color {
namespace {

// Published points of the two HDR transfer functions.
TEST(ColorMaths, TransferFunctionsAtKnownPoints) {
  struct Case {
    double nits;
    double pq;
  };
  // SMPTE ST 2084 / BT.2100 tables (to 5 decimals).
  const Case pq[] = {{0, 0}, {100, 0.50808}, {203, 0.58069}, {1000, 0.75183}, {10000, 1}};
  for (const Case& c : pq) {
    EXPECT_NEAR(nits_to_pq(c.nits), c.pq, 5e-5) << c.nits;
    EXPECT_NEAR(pq_to_nits(c.pq), c.nits, c.nits * 2e-4 + 1e-4) << c.pq;
  }
  // HLG: the two segments meet at signal 0.5 = scene 1/12; the top of the range is 1.
  EXPECT_NEAR(hlg_to_scene(0.5), 1.0 / 12, 1e-12);
  EXPECT_NEAR(hlg_to_scene(1), 1, 1e-6);
  EXPECT_NEAR(scene_to_hlg(hlg_to_scene(0.3)), 0.3, 1e-12);
  EXPECT_NEAR(scene_to_hlg(hlg_to_scene(0.9)), 0.9, 1e-12);
  // BT.2408: HLG 75% grey is the 203 cd/m² reference white on a 1,000 cd/m² display.
  const double s = hlg_to_scene(0.75);
  EXPECT_NEAR(hlg_scene_to_display({s, s, s}, 1000)[1], 203, 1.5);
  EXPECT_NEAR(hlg_scene_to_display({1, 1, 1}, 1000)[0], 1000, 1e-9);
}

TEST(ColorMaths, Bt2390MapsTheSourcePeakToTheTargetAndKeepsTheShadows) {
  const ToneCurve curve{0, 1000, 0, kReferenceWhite};
  EXPECT_NEAR(curve.map(0), 0, 1e-9);
  EXPECT_NEAR(curve.map(1000), kReferenceWhite, 0.01);
  // Below the knee (1.5 x maxLum - 0.5 in PQ) the light is unchanged.
  EXPECT_NEAR(curve.map(5), 5, 1e-6);
  EXPECT_NEAR(curve.map(40), 40, 1e-6);
  // Reference white of a 1,000 cd/m² master is above the knee: it comes out dimmer, not clipped.
  const double white = curve.map(203);
  EXPECT_GT(white, 100);
  EXPECT_LT(white, 203);
  double last = 0;
  for (double nits = 0.5; nits <= 1000; nits *= 1.25) {
    EXPECT_GT(curve.map(nits), last) << nits;
    last = curve.map(nits);
  }
  // A source no brighter than the target passes whole.
  EXPECT_NEAR((ToneCurve{0, 150, 0, kReferenceWhite}.map(120)), 120, 1e-9);
}

TEST(ColorMaths, Bt2020ToBt709KeepsWhiteAndMatchesTheBt2087Matrix) {
  const Mat3 m = gamut_conversion(Gamut::kBt2020, Gamut::kBt709);
  const double expected[9] = {1.6605, -0.5876, -0.0728, -0.1246, 1.1329, -0.0083, -0.0182, -0.1006, 1.1187};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[static_cast<std::size_t>(i)], expected[i], 2e-4) << i;
  const Vec3 white = mul(m, {1, 1, 1});
  for (double v : white) EXPECT_NEAR(v, 1, 1e-9);
  // BT.1886 with a 1,000:1 contrast: signal 0 is the black of 1/1,000, 1 is white.
  EXPECT_NEAR(display_encode(display_decode(0.5)), 0.5, 1e-12);
  EXPECT_NEAR(display_decode(0), kDisplayBlack, 1e-12);
  EXPECT_NEAR(display_decode(1), 1, 1e-12);
  EXPECT_NEAR(display_encode(0.18),
              (std::pow(0.18, 1 / 2.4) - std::pow(0.001, 1 / 2.4)) / (1 - std::pow(0.001, 1 / 2.4)), 1e-12);
}

// A hand-written colour block: a luma curve of a polynomial piece and an MMR piece, a chroma curve
// with one polynomial piece, a second chroma channel with no curve.
FfiVideoColorMetadata hand_block() {
  FfiVideoColorMetadata b{};
  b.mode = OVRA_COLOR_MODE_DOLBY_VISION;
  FfiDoviReshapingCurve& luma = b.curves[0];
  luma.num_pivots = 3;
  luma.pivots[0] = 0;
  luma.pivots[1] = 0.5F;
  luma.pivots[2] = 1;
  luma.first_pivot = 0;
  luma.last_pivot = 1;
  luma.mapping_method[0] = 0;
  luma.poly_coef[0][0] = 0.1F;
  luma.poly_coef[0][1] = 0.5F;
  luma.poly_coef[0][2] = 0.25F;
  luma.mapping_method[1] = 1;
  luma.mmr_order[1] = 2;
  luma.mmr_constant[1] = 0.05F;
  for (int k = 0; k < 7; ++k) {
    luma.mmr_coef[1][0][k] = 0.1F * static_cast<float>(k + 1);
    luma.mmr_coef[1][1][k] = -0.01F * static_cast<float>(k + 1);
    luma.mmr_coef[1][2][k] = 100;  // beyond the order: not used
  }
  FfiDoviReshapingCurve& cb = b.curves[1];
  cb.num_pivots = 2;
  cb.pivots[1] = 1;
  cb.first_pivot = 0.2F;
  cb.last_pivot = 0.8F;
  cb.poly_coef[0][0] = 0.3F;
  cb.poly_coef[0][1] = 0.4F;
  for (int i = 0; i < 3; ++i) {
    b.ycc_to_rgb[i * 4] = 1;
    b.lms_to_rgb[i * 4] = 1;
  }
  return b;
}

TEST(ColorMaths, DolbyVisionReshapingFollowsTheBlock) {
  const FfiVideoColorMetadata b = hand_block();
  // Polynomial piece: 0.1 + 0.5 s + 0.25 s².
  EXPECT_NEAR(reshape(b.curves[0], {0.4, 0.5, 0.5}, 0), 0.1 + 0.2 + 0.04, 1e-6);
  // MMR piece (s >= 0.5), order 2 over x, y, z, xy, xz, yz, xyz.
  const double x = 0.6, y = 0.3, z = 0.7;
  const double t[7] = {x, y, z, x * y, x * z, y * z, x * y * z};
  double mmr = 0.05;
  for (int k = 0; k < 7; ++k) mmr += 0.1 * (k + 1) * t[k] - 0.01 * (k + 1) * t[k] * t[k];
  EXPECT_NEAR(reshape(b.curves[0], {x, y, z}, 0), std::min(mmr, 1.0), 1e-5);
  // Clamped to the curve's first and last pivots.
  EXPECT_NEAR(reshape(b.curves[1], {0.5, 0.5, 0.5}, 1), 0.5, 1e-6);
  EXPECT_NEAR(reshape(b.curves[1], {0.5, 0.0, 0.5}, 1), 0.3, 1e-6);
  EXPECT_NEAR(reshape(b.curves[1], {0.5, 0.0, 0.5}, 1), 0.3, 1e-6);
  EXPECT_NEAR(reshape(b.curves[1], {0.5, 1.0, 0.5}, 1), 0.7, 1e-6);
  EXPECT_NEAR(reshape(FfiDoviReshapingCurve{}, {0.2, 0.1, 0.9}, 2), 0.9, 1e-12) << "no pivots: as it is";
}

TEST(ColorMaths, DolbyVisionRebuildAppliesOffsetPqAndLmsMatrix) {
  FfiVideoColorMetadata b = hand_block();
  b.curves[0] = {};
  b.curves[1] = {};
  b.ycc_to_rgb_offset[1] = 0.25F;
  // LMS to RGB swaps the first two channels.
  for (float& v : b.lms_to_rgb) v = 0;
  b.lms_to_rgb[1] = 1;
  b.lms_to_rgb[3] = 1;
  b.lms_to_rgb[8] = 1;
  const Vec3 light = dolby_vision_to_light(b, {0.5, 0.75, 0.58069});
  EXPECT_NEAR(light[0], pq_to_nits(0.5), 1e-6);
  EXPECT_NEAR(light[1], pq_to_nits(0.5), 1e-6);
  EXPECT_NEAR(light[2], 203, 0.1);
}

}  // namespace
}  // namespace ovidra::video::color
