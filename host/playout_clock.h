// Where an audio play-out clock goes when a buffer comes back: the buffer's end when it agrees with
// the clock advanced by the buffer's duration, the advanced clock otherwise. The time heard is that
// clock less the device's delay, never back before the time heard last (a delay read a little late
// must not move the picture back). Header-only and pure, so the test host's play-out follows the
// same rules as the real output.
#pragma once

#include <algorithm>
#include <cmath>
#include <optional>

namespace ovidra::coreovra {

inline double advance_playout_clock(const std::optional<double>& clock, double end, double duration) {
  const double d = std::isfinite(duration) && duration > 0.0 ? duration : 0.0;
  if (!clock || !std::isfinite(*clock)) return end;
  const double advanced = *clock + d;
  if (!std::isfinite(end)) return advanced;
  const double tolerance = std::max(0.5 * d, 0.01);
  return std::fabs(end - advanced) <= tolerance ? end : advanced;
}

inline double heard_playout_clock(double clock, double unheard_seconds, const std::optional<double>& heard_before) {
  const double delay = std::isfinite(unheard_seconds) && unheard_seconds > 0.0 ? unheard_seconds : 0.0;
  const double heard = clock - delay;
  return heard_before && std::isfinite(*heard_before) && *heard_before > heard && *heard_before <= clock ? *heard_before
                                                                                                         : heard;
}

}  // namespace ovidra::coreovra
