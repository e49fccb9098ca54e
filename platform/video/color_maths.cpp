/*
 * Converts between signal and light, reduces brightness range and changes primaries, one value or
 * one triple at a time. A Dolby Vision signal goes through its reshaping curves, a matrix, the PQ
 * decode and a second matrix to become linear light. ToneCurve then works on PQ signal, and a
 * gamut matrix and the display encode can finish the path. The only state is the set of constants
 * a ToneCurve derives once in its constructor, so its map calls can come in any order.
 */
#include "platform/video/color_maths.h"

#include <algorithm>
#include <cmath>

namespace ovidra::video::color {
namespace {

constexpr double kM1 = 2610.0 / 16384;
constexpr double kM2 = 2523.0 / 4096 * 128;
constexpr double kC1 = 3424.0 / 4096;
constexpr double kC2 = 2413.0 / 4096 * 32;
constexpr double kC3 = 2392.0 / 4096 * 32;

constexpr double kHlgA = 0.17883277;
constexpr double kHlgB = 1 - 4 * kHlgA;
const double kHlgC = 0.5 - kHlgA * std::log(4 * kHlgA);

struct Chromaticities {
  double rx, ry, gx, gy, bx, by, wx, wy;
};

Chromaticities chromaticities(Gamut gamut) {
  switch (gamut) {
    case Gamut::kBt2020:
      return {0.708, 0.292, 0.170, 0.797, 0.131, 0.046, 0.3127, 0.3290};
    case Gamut::kSmpteC:
      return {0.630, 0.340, 0.310, 0.595, 0.155, 0.070, 0.3127, 0.3290};
    case Gamut::kBt709:
      break;
  }
  return {0.640, 0.330, 0.300, 0.600, 0.150, 0.060, 0.3127, 0.3290};
}

// Adjugate over determinant, with no test for a singular matrix: the determinant must not be zero.
// The fixed primaries meet this, since the three never lie on one line.
Mat3 inverse(const Mat3& m) {
  const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
  const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  return {(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det,
          (f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det,
          (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det};
}

}  // namespace

double pq_to_nits(double signal) {
  const double e = std::pow(std::clamp(signal, 0.0, 1.0), 1 / kM2);
  // The max keeps a signal near 0 from giving pow a negative base. At signal 1 both numerator and
  // denominator are 0.1640625, so the result is exactly 10,000.
  return 10000 * std::pow(std::max(e - kC1, 0.0) / (kC2 - kC3 * e), 1 / kM1);
}

double nits_to_pq(double nits) {
  const double y = std::pow(std::clamp(nits / 10000, 0.0, 1.0), kM1);
  return std::pow((kC1 + kC2 * y) / (1 + kC3 * y), kM2);
}

double hlg_to_scene(double signal) {
  const double e = std::clamp(signal, 0.0, 1.0);
  // The two branches meet at signal 0.5, where 0.25 / 3 is 1/12, the scene value at which
  // scene_to_hlg switches.
  return e <= 0.5 ? e * e / 3 : (std::exp((e - kHlgC) / kHlgA) + kHlgB) / 12;
}

double scene_to_hlg(double scene) {
  const double e = std::clamp(scene, 0.0, 1.0);
  return e <= 1.0 / 12 ? std::sqrt(3 * e) : kHlgA * std::log(12 * e - kHlgB) + kHlgC;
}

Vec3 hlg_scene_to_display(const Vec3& scene, double peak) {
  const double gamma = 1.2 + 0.42 * std::log10(peak / 1000);
  const double ys = 0.2627 * scene[0] + 0.6780 * scene[1] + 0.0593 * scene[2];
  // Scaling all three components by one gain keeps their ratios, and so the hue. Scene white (1,
  // 1, 1) has ys 1 and comes out at peak; a ys of zero or less gives black rather than a pow on a
  // bad base.
  const double gain = ys > 0 ? peak * std::pow(ys, gamma - 1) : 0;
  return {scene[0] * gain, scene[1] * gain, scene[2] * gain};
}

ToneCurve::ToneCurve(double source_min, double source_peak, double target_min, double target_peak)
    : lo_(nits_to_pq(source_min)),
      span_(nits_to_pq(source_peak) - lo_),
      max_lum_(span_ > 0 ? (nits_to_pq(target_peak) - lo_) / span_ : 1),
      min_lum_(span_ > 0 ? (nits_to_pq(target_min) - lo_) / span_ : 0),
      knee_(1.5 * max_lum_ - 0.5),
      target_peak_(target_peak) {}

double ToneCurve::map(double nits) const {
  if (span_ <= 0) return std::min(nits, target_peak_);
  if (max_lum_ >= 1) return nits;  // the target holds the whole source
  return map_pq(nits_to_pq(nits));
}

double ToneCurve::map_pq(double signal) const {
  // An empty or reversed source range has no curve to normalise by, so levels are just cut off at
  // the target's peak.
  if (span_ <= 0) return std::min(pq_to_nits(signal), target_peak_);
  if (max_lum_ >= 1) return pq_to_nits(signal);
  const double e = std::clamp((signal - lo_) / span_, 0.0, 1.0);
  double mapped = e;
  if (e >= knee_) {
    // max_lum_ is below 1 here, which puts knee_ below 1 too, so the divisor is positive.
    const double t = (e - knee_) / (1 - knee_);
    const double t2 = t * t;
    const double t3 = t2 * t;
    // Hermite spline from knee_ at t = 0, with slope 1 to join the unchanged part smoothly, to
    // max_lum_ at t = 1, with slope 0.
    mapped = (2 * t3 - 3 * t2 + 1) * knee_ + (t3 - 2 * t2 + t) * (1 - knee_) + (-2 * t3 + 3 * t2) * max_lum_;
  }
  // Lifts black to the target's minimum: the full min_lum_ at 0, fading with the fourth power so
  // that bright levels hardly move.
  if (min_lum_ > 0) mapped += min_lum_ * std::pow(1 - mapped, 4);
  return pq_to_nits(mapped * span_ + lo_);
}

// The product applies b first, then a. The sums accumulate in out, which therefore has to start at
// zero.
Mat3 multiply(const Mat3& a, const Mat3& b) {
  Mat3 out{};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      for (int k = 0; k < 3; ++k) out[r * 3 + c] += a[r * 3 + k] * b[k * 3 + c];
    }
  }
  return out;
}

Vec3 mul(const Mat3& m, const Vec3& v) {
  return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
          m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

Mat3 rgb_to_xyz(Gamut gamut) {
  const Chromaticities c = chromaticities(gamut);
  const auto column = [](double x, double y) { return Vec3{x / y, 1, (1 - x - y) / y}; };
  const Vec3 r = column(c.rx, c.ry);
  const Vec3 g = column(c.gx, c.gy);
  const Vec3 b = column(c.bx, c.by);
  const Vec3 w = column(c.wx, c.wy);
  const Mat3 primaries{r[0], g[0], b[0], r[1], g[1], b[1], r[2], g[2], b[2]};
  // The primaries fix only the direction of each column. These scales make RGB (1, 1, 1) land on
  // the white point with luminance 1.
  const Vec3 s = mul(inverse(primaries), w);
  return {r[0] * s[0], g[0] * s[1], b[0] * s[2], r[1] * s[0], g[1] * s[1],
          b[1] * s[2], r[2] * s[0], g[2] * s[1], b[2] * s[2]};
}

// Goes through XYZ without chromatic adaptation. The three gamuts share one white point, so white
// stays (1, 1, 1).
Mat3 gamut_conversion(Gamut from, Gamut to) { return multiply(inverse(rgb_to_xyz(to)), rgb_to_xyz(from)); }

namespace {
// BT.1886's black term b^(1/2.4) of a display with white 1 and black kDisplayBlack.
const double kBlackRoot = std::pow(kDisplayBlack, 1 / 2.4);
}  // namespace

double display_encode(double relative) {
  // Relative light 1 gives signal 1; kDisplayBlack and anything darker give 0. Decoding 0
  // therefore returns 0.001, not 0.
  return std::clamp((std::pow(std::max(relative, 0.0), 1 / 2.4) - kBlackRoot) / (1 - kBlackRoot), 0.0, 1.0);
}

double display_decode(double signal) {
  return std::pow(std::clamp(signal, 0.0, 1.0) * (1 - kBlackRoot) + kBlackRoot, 2.4);
}

double reshape(const FfiDoviReshapingCurve& curve, const Vec3& signal, int component) {
  const double s = signal[static_cast<std::size_t>(component)];
  if (curve.num_pivots < 2) return s;
  const std::uint32_t pieces = std::min<std::uint32_t>(curve.num_pivots - 1, 8);
  // Finds the last piece whose lower pivot is not above s. With pivots 0, 0.5 and 1, an s of 0.5
  // falls in piece 1; values outside the pivots use the first or last piece.
  std::uint32_t piece = 0;
  while (piece + 1 < pieces && s >= curve.pivots[piece + 1]) ++piece;
  double out = 0;
  if (curve.mapping_method[piece] == 0) {
    const float* k = curve.poly_coef[piece];
    out = k[0] + k[1] * s + k[2] * s * s;
  } else {
    // Multivariate regression over the three components and their cross products.
    const double x = signal[0], y = signal[1], z = signal[2];
    const double terms[7] = {x, y, z, x * y, x * z, y * z, x * y * z};
    out = curve.mmr_constant[piece];
    double power[7] = {1, 1, 1, 1, 1, 1, 1};
    const std::uint32_t order = std::min<std::uint32_t>(curve.mmr_order[piece], 3);
    for (std::uint32_t o = 0; o < order; ++o) {
      for (int k = 0; k < 7; ++k) {
        // power holds each term raised to o + 1, so order 2 adds the terms and then their squares,
        // each with its own coefficients.
        power[k] *= terms[k];
        out += curve.mmr_coef[piece][o][k] * power[k];
      }
    }
  }
  return std::clamp(out, static_cast<double>(curve.first_pivot), static_cast<double>(curve.last_pivot));
}

Vec3 dolby_vision_to_light(const FfiVideoColorMetadata& block, const Vec3& signal) {
  Vec3 reshaped{};
  // Each curve reads the untouched signal, because a regression piece mixes all three components;
  // reshaping in place would feed it changed values.
  for (int c = 0; c < 3; ++c) reshaped[static_cast<std::size_t>(c)] = reshape(block.curves[c], signal, c);
  Mat3 ycc{};
  Mat3 lms{};
  for (std::size_t i = 0; i < 9; ++i) {
    ycc[i] = block.ycc_to_rgb[i];
    lms[i] = block.lms_to_rgb[i];
  }
  // The offset has to come off before the matrix, and the PQ decode sits between the two matrices
  // because the second one works on linear light.
  for (std::size_t c = 0; c < 3; ++c) reshaped[c] -= block.ycc_to_rgb_offset[c];
  const Vec3 lms_signal = mul(ycc, reshaped);
  const Vec3 lms_light{pq_to_nits(lms_signal[0]), pq_to_nits(lms_signal[1]), pq_to_nits(lms_signal[2])};
  const Vec3 rgb = mul(lms, lms_light);
  return {std::max(rgb[0], 0.0), std::max(rgb[1], 0.0), std::max(rgb[2], 0.0)};
}

}  // namespace ovidra::video::color
