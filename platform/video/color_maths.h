// The colour maths of the player window's renderer: transfer functions, the BT.2390 tone curve,
// primaries conversion and the Dolby Vision reshaping of the core's colour block. Pure functions
// on doubles; light is in cd/m² unless a name says otherwise. Any thread.
//
// Rendering intent: the display is SDR, BT.709 primaries with a BT.1886 response (gamma 2.4,
// contrast 1,000:1). HDR10 (PQ) and HLG pictures are mapped with the BT.2390 curve in PQ space
// onto the display's range, whose white is the BT.2408 reference white of 203 cd/m², from the
// source's range (peak: MaxCLL first, then the mastering display's maximum; 10,000 cd/m² for PQ
// and 1,000 for HLG when neither is known), on the light's luminance (hue and saturation kept),
// and then taken from BT.2020 to BT.709 by a linear-light matrix with out-of-gamut values clipped. Dolby Vision pictures are rebuilt from the block first (reshaping,
// YCbCr-to-RGB with its offset, PQ, LMS-to-RGB), which gives BT.2020 light mapped like HDR10.
#pragma once

#include <array>

#include "core/include/ovidra_core_media.h"

namespace ovidra::video::color {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<double, 9>;  // row-major

inline constexpr double kReferenceWhite = 203.0;  // cd/m², BT.2408

// SMPTE ST 2084: signal 0..1 <-> light 0..10,000 cd/m².
double pq_to_nits(double signal);
double nits_to_pq(double nits);

// ARIB STD-B67 / BT.2100 HLG: signal 0..1 <-> scene light 0..1.
double hlg_to_scene(double signal);
double scene_to_hlg(double scene);
// The BT.2100 OOTF of a display of `peak` cd/m² (gamma 1.2 at 1,000 cd/m²) on BT.2020 scene light.
Vec3 hlg_scene_to_display(const Vec3& scene, double peak);

// BT.2390 EETF in PQ space: a source light level within [source_min, source_peak] to one within
// the target's [target_min, target_peak]; levels below the knee pass unchanged.
class ToneCurve {
 public:
  ToneCurve(double source_min, double source_peak, double target_min, double target_peak);
  double map(double nits) const;
  // The same for a level given as its PQ signal (0..1): the curve's own domain.
  double map_pq(double signal) const;

 private:
  double lo_;  // the source's range in PQ
  double span_;
  double max_lum_;  // the target's range in the source's normalised PQ
  double min_lum_;
  double knee_;
  double target_peak_;
};

Mat3 multiply(const Mat3& a, const Mat3& b);
Vec3 mul(const Mat3& m, const Vec3& v);
// Linear RGB of the given primaries (BT.709, BT.601-525/SMPTE C, BT.2020) to CIE XYZ.
enum class Gamut { kBt709, kSmpteC, kBt2020 };
Mat3 rgb_to_xyz(Gamut gamut);
Mat3 gamut_conversion(Gamut from, Gamut to);

// The display: BT.1886 (gamma 2.4) with a black of 1/1,000 of its white, light relative to white
// (1.0, which HDR puts at 203 cd/m²) to the signal 0..1, clipped, and back.
inline constexpr double kDisplayBlack = 0.001;
double display_encode(double relative);
double display_decode(double signal);

// Dolby Vision: the reshaped value of one component (0..1) from the base layer's three
// normalised components `signal`, by the block's curve for that component (identity with no
// pivots).
double reshape(const FfiDoviReshapingCurve& curve, const Vec3& signal, int component);
// The rebuilt picture: base-layer signal (0..1 per component) to BT.2020 linear light in cd/m².
Vec3 dolby_vision_to_light(const FfiVideoColorMetadata& block, const Vec3& signal);

}  // namespace ovidra::video::color
