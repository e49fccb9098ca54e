// Colour differences of display pictures for the colour tests: CIE L*a*b* of a BT.709 / BT.1886
// display signal (D65) and CIEDE2000 (Sharma, Wu and Dalal's formulation).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace ovidra::video::testing {

using Lab = std::array<double, 3>;

inline Lab lab_of_display(const std::array<double, 3>& signal) {
  // BT.709 primaries, BT.1886 (2.4) response, D65.
  std::array<double, 3> linear{};
  // The clamp comes first because a negative signal raised to 2.4 would be NaN and spread through
  // the whole result.
  for (std::size_t k = 0; k < 3; ++k) linear[k] = std::pow(std::clamp(signal[k], 0.0, 1.0), 2.4);
  const double x = 0.4124 * linear[0] + 0.3576 * linear[1] + 0.1805 * linear[2];
  const double y = 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2];
  const double z = 0.0193 * linear[0] + 0.1192 * linear[1] + 0.9505 * linear[2];
  // Cube root with a straight line near black; both give 6/29 at the joint. At t = 0 the line
  // gives 16/116, which makes L* exactly 0.
  const auto f = [](double t) { return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116; };
  const double fx = f(x / 0.95047), fy = f(y), fz = f(z / 1.08883);
  return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

inline double ciede2000(const Lab& lab1, const Lab& lab2) {
  const double pi = 3.14159265358979323846;
  const auto rad = [pi](double d) { return d * pi / 180; };
  const auto deg = [pi](double r) { return r * 180 / pi; };
  const double c1 = std::hypot(lab1[1], lab1[2]), c2 = std::hypot(lab2[1], lab2[2]);
  const double cm = (c1 + c2) / 2;
  // Stretches a* for weak colours: g is 0.5 at zero chroma, about 0.15 at 25, and nears 0 for
  // strong colours.
  const double g = 0.5 * (1 - std::sqrt(std::pow(cm, 7) / (std::pow(cm, 7) + std::pow(25.0, 7))));
  const double a1 = (1 + g) * lab1[1], a2 = (1 + g) * lab2[1];
  const double cp1 = std::hypot(a1, lab1[2]), cp2 = std::hypot(a2, lab2[2]);
  const auto hue = [&](double b, double a) {
    if (a == 0 && b == 0) return 0.0;
    const double h = deg(std::atan2(b, a));
    return h < 0 ? h + 360 : h;
  };
  const double h1 = hue(lab1[2], a1), h2 = hue(lab2[2], a2);
  const double dl = lab2[0] - lab1[0];
  const double dc = cp2 - cp1;
  double dh = 0;
  if (cp1 * cp2 != 0) {
    dh = h2 - h1;
    // Takes the short way round the circle: from 350 to 10 degrees the difference is -340, which
    // becomes 20.
    if (dh > 180) dh -= 360;
    if (dh < -180) dh += 360;
  }
  const double dhh = 2 * std::sqrt(cp1 * cp2) * std::sin(rad(dh / 2));
  const double lm = (lab1[0] + lab2[0]) / 2;
  const double cpm = (cp1 + cp2) / 2;
  double hm = h1 + h2;
  // With a zero chroma the sum is already the other colour's hue, so it is not halved. Otherwise
  // the mean lies on the shorter arc: 10 and 300 give (310 + 360) / 2 = 335, not 155.
  if (cp1 * cp2 != 0) {
    if (std::fabs(h1 - h2) > 180) hm += h1 + h2 < 360 ? 360 : -360;
    hm /= 2;
  }
  const double t = 1 - 0.17 * std::cos(rad(hm - 30)) + 0.24 * std::cos(rad(2 * hm)) + 0.32 * std::cos(rad(3 * hm + 6)) -
                   0.20 * std::cos(rad(4 * hm - 63));
  const double sl = 1 + 0.015 * (lm - 50) * (lm - 50) / std::sqrt(20 + (lm - 50) * (lm - 50));
  const double sc = 1 + 0.045 * cpm;
  const double sh = 1 + 0.015 * cpm * t;
  // Rotation term, strongest for saturated blues near a hue of 275 degrees.
  const double rt = -2 * std::sqrt(std::pow(cpm, 7) / (std::pow(cpm, 7) + std::pow(25.0, 7))) *
                    std::sin(rad(60 * std::exp(-std::pow((hm - 275) / 25, 2))));
  return std::sqrt(std::pow(dl / sl, 2) + std::pow(dc / sc, 2) + std::pow(dhh / sh, 2) + rt * (dc / sc) * (dhh / sh));
}

// Sorts its own copy, so the caller's order survives. Four values average the middle two, an odd
// count uses the middle one twice, and an empty list gives 0.
inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : (values[(values.size() - 1) / 2] + values[values.size() / 2]) / 2;
}

}  // namespace ovidra::video::testing
