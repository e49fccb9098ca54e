/*
 * Runs independent threshold checks over one set of playback readings and collects a message for
 * each that fails, then derives the status from that list. A reading that is absent skips its own
 * check, and only a missing drift also holds back a pass. Remote sources get longer limits for the
 * first frame and for seeks.
 */
#include "host/quality_gate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ovidra::coreovra {

namespace {

constexpr std::uint64_t kPresentedFramesNeeded = 300;

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.*f", decimals, value);
  return text;
}

}  // namespace

QualityGateResult judge_quality(const QualityGateInputs& in) {
  QualityGateResult result;
  if (!in.timing_available) {
    result.status = "collecting";
    return result;
  }
  std::vector<std::string>& out = result.violations;
  if (in.renderer_failures > 0) out.push_back("原生渲染失败 " + std::to_string(in.renderer_failures) + " 次");
  // Too few frames silence only the drop-rate check; the others can already fail the window.
  const bool enough_frames = in.presented_frames >= kPresentedFramesNeeded;
  if (enough_frames && in.drop_rate > 0.02) out.push_back("宿主丢帧率 " + fixed(in.drop_rate * 100.0, 2) + "% 超过 2%");
  if (in.presented_fps) {
    // Presented frames are scaled back to normal speed: 48 fps at rate 2 counts as 24 and passes,
    // 40 counts as 20 and fails. A NaN or infinite rate counts as 1.
    const float rate = std::isfinite(in.rate) ? std::clamp(in.rate, 0.5f, 4.0f) : 1.0f;
    const double fps = *in.presented_fps / double(rate);
    if (fps < 22.8) out.push_back("呈现帧率 " + fixed(fps, 2) + "fps 低于 23fps");
  }
  if (in.drift_ms && std::fabs(*in.drift_ms) > 80.0)
    out.push_back("A/V drift " + fixed(*in.drift_ms, 1) + "ms 超过 80ms");
  const std::uint64_t first_frame_limit = in.remote ? 5000 : 1500;
  if (in.startup_first_video_ms && *in.startup_first_video_ms > first_frame_limit) {
    out.push_back("首帧 " + std::to_string(*in.startup_first_video_ms) + "ms 超过 " +
                  std::to_string(first_frame_limit) + "ms");
  }
  const std::uint64_t seek_limit = in.remote ? 2000 : 700;
  if (in.last_seek_latency_ms && *in.last_seek_latency_ms > seek_limit) {
    out.push_back("Seek 恢复 " + std::to_string(*in.last_seek_latency_ms) + "ms 超过 " + std::to_string(seek_limit) +
                  "ms");
  }
  if (!out.empty()) {
    result.status = "fail";
  } else if (!enough_frames || !in.drift_ms) {
    result.status = "collecting";
  } else {
    result.status = "pass";
  }
  return result;
}

}  // namespace ovidra::coreovra
